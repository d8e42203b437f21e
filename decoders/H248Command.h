#pragma once
// What one H.248 (MEGACO) text message says, as a tree: one H248Command per
// transaction-level item (request, reply, pending notice, response acknowledgement), its
// contexts, in each context the terminations that commands acted on, and under each
// termination its streams, events and signals. The text parser builds the tree; after that
// nothing in it changes. Every node is held through shared pointers, so a reader may keep
// any part of it alive after the command itself is gone.
// Maps keyed by text order their keys byte-wise ("10" before "9").
// Threading: no locks; one thread builds a tree, after which any thread may read it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct DecodeRecord;

class H248Command
{
public:
    // Kinds of transaction-level item (the value of `type`).
    enum Type { kRequest = 1, kReply = 2, kResponseAck = 3, kPending = 4 };
    // The command that acted on a termination (the value of Termination::kind).
    enum Kind { kNone = 0, kAdd = 1, kSubtract = 2, kMove = 3, kModify = 4, kNotify = 5, kServiceChange = 6 };
    // Stream modes (the value of Stream::mode); 0 when none was given or it is unknown.
    enum Mode {
        kNoMode = 0,
        kSendReceive = 1,
        kReceiveOnly = 2,
        kSendOnly = 3,
        kInactive = 4,
        kLoopback = 5
    };

    class Signal
    {
    public:
        class Parameter
        {
        public:
            Parameter(std::string name, int relation, std::string value);
            std::string name;
            int relation;      // '=', or the inequality sign '<', '>' or '#'
            std::string value; // a list of values joined by ","
        };

        explicit Signal(std::string name);
        // A later parameter of the same name replaces the earlier one.
        void AddParameter(const std::string& name, int relation, const std::string& value);

        std::string name; // package '/' signal (or event)
        std::map<std::string, std::shared_ptr<Parameter>> parameters;
    };

    class Event
    {
    public:
        explicit Event(std::string name);
        std::shared_ptr<Signal> FindItem(const std::string& itemName) const;
        void AddItem(const std::shared_ptr<Signal>& item);

        std::string name;                                     // the RequestID of the descriptor
        std::map<std::string, std::shared_ptr<Signal>> items; // observed events only
    };

    class Stream
    {
    public:
        class Property
        {
        public:
            Property(std::string name, std::string value);
            std::string name; // package '/' property
            std::string value;
        };

        explicit Stream(int id);
        // Properties are kept in the order written, duplicates included.
        void AddProperty(const std::string& name, const std::string& value);

        int id;
        int mode = kNoMode;
        bool reserveValue = false;
        bool reserveGroup = false;
        std::string local;  // usually SDP text
        std::string remote; // likewise
        std::vector<std::shared_ptr<Property>> properties;
    };

    class Termination
    {
    public:
        explicit Termination(std::string id);
        std::shared_ptr<Stream> FindStream(uint16_t streamId) const;
        std::shared_ptr<Event> FindEvent(const std::string& requestId) const;
        std::shared_ptr<Signal> FindSignal(const std::string& signalName) const;
        void AddStream(const std::shared_ptr<Stream>& stream);
        void AddEvent(const std::shared_ptr<Event>& event);
        void AddSignal(const std::shared_ptr<Signal>& signal);

        std::string id; // "ROOT", "$", "*" or a path name
        int kind = kNone;
        // The Error descriptor the command's reply or notification gave for this
        // termination: its code (0 when none) and text.
        int errorCode = 0;
        std::string errorText;
        std::map<uint16_t, std::shared_ptr<Stream>> streams;
        std::map<std::string, std::shared_ptr<Event>> events;
        std::map<std::string, std::shared_ptr<Signal>> signals;
    };

    class Context
    {
    public:
        explicit Context(std::string id);
        std::shared_ptr<Termination> FindTermination(const std::string& terminationId) const;
        void AddTermination(const std::shared_ptr<Termination>& termination);

        std::string id; // decimal digits, or "*", "-", "$"
        std::map<std::string, std::shared_ptr<Termination>> terminations;
    };

    H248Command(int type, uint32_t transactionId);
    std::shared_ptr<Context> FindContext(const std::string& contextId) const;
    void AddContext(const std::shared_ptr<Context>& context);
    // Hands the gateway's SDP of a reply (the Local text of each stream) on to the record's
    // session media; always false.
    bool UpdateSessionMedia(DecodeRecord& record) const;

    int type;
    uint32_t transactionId; // 0 for a response acknowledgement
    std::map<std::string, std::shared_ptr<Context>> contexts;
};
