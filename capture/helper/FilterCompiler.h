#pragma once
// Compiles a filter text for a capture handle in a child process of its own. The filter
// compiler's optimiser takes time that grows much faster than the text (a few hundred host
// terms take it minutes), and a process inside it heeds no signal handler and a thread no
// stop: in a child it is bounded (killed when its time is up) and the caller itself stays
// free to end at any moment (the child is killed as soon as the caller's stop is asked).
// The capture helper compiles for its open adapter with the library it links, in a forked copy
// of itself (it has one thread). The plug-in compiles in its host's process, which has many
// threads: a forked copy of it may find a lock that another thread held at the fork (the
// allocator's, or any the compiler's path takes) locked for ever, so it compiles in the helper
// program started afresh (StartAfresh), and in a forked copy only where that cannot start.
#include <signal.h>
#include <sys/resource.h>

#include <pcap/pcap.h>

#include <functional>
#include <string>
#include <utility>

class FilterCompiler
{
public:
    // Filters the plug-in composes (a base expression and a few hundred call streams)
    // compile in well under a second; a text that needs more is refused.
    static constexpr int kLimitMs = 10000;

    // The capture library's functions the compiling process calls.
    struct Library
    {
        int (*compile)(pcap_t*, bpf_program*, const char*, int, bpf_u_int32);
        char* (*geterr)(pcap_t*);
        void (*freecode)(bpf_program*);
    };
    // Whether the caller is asked to stop (looked at every 100 ms while the child compiles).
    using Stop = std::function<bool()>;

    FilterCompiler(Library library, Stop stop, int limitMs = kLimitMs)
        : library_(library), stop_(std::move(stop)), limitMs_(limitMs)
    {
    }

    // The first argument of the helper's compile-only mode: PROGRAM kCompileOnly LINKTYPE
    // SNAPLENGTH PARENT reads the filter text on standard input and answers on standard output
    // (Answer), for a handle of no adapter of that link type and snapshot length. Longer than
    // any adapter's name can be.
    static constexpr const char* kCompileOnly = "--compile-filter";
    // Compiles in `program` started afresh in that mode, for handles of `linkType` and
    // `snapLength` (the handle given to Compile is used only where it cannot start).
    void StartAfresh(std::string program, int linkType, int snapLength);

    // True with `program` filled (release it with pcap_freecode); false with the reason in
    // `error`, or when the stop was asked meanwhile (then stopped() is true). A text that took
    // longer than the bound is refused too (then tooSlow() is true until the next Compile).
    bool Compile(pcap_t* handle, const std::string& text, bpf_program& program, std::string& error);
    bool stopped() const { return stop_ && stop_(); }
    bool tooSlow() const { return tooSlow_; }
    int limitMs() const { return limitMs_; }
    // The reason a too slow text is refused with.
    static std::string TooSlowReason(int limitMs);

    // What the compiling process does: bounds its own memory (`held` being what it held
    // before), compiles and writes to `fd` a status byte, then the instructions or the
    // compiler's reason.
    static void Answer(int fd, pcap_t* handle, const std::string& text, const Library& library, rlim_t held);
    // The addresses the process holds now.
    static rlim_t AddressSpace();

private:
    // The compiling process, its answer's end and the text still to give it on its input.
    struct Child
    {
        pid_t pid = -1;
        int answer = -1;
        int input = -1;
        std::string text;
    };
    bool Fork(pcap_t* handle, const std::string& text, Child& child, std::string& error);
    // False where the program could not be started (`error` says why).
    bool Spawn(const std::string& text, Child& child, std::string& error);
    bool Collect(Child& child, std::string& answer, std::string& error);

    Library library_;
    Stop stop_;
    int limitMs_;
    bool tooSlow_ = false;
    std::string program_;
    int linkType_ = 0;
    int snapLength_ = 0;
};
