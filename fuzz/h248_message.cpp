// The H.248 message reader on arbitrary text: whatever it accepts forms a consistent model
// (each node under its own key, kinds, types and modes in range), the reader's current
// objects are all released when a message ends, a second read of the same text gives the
// same items, and the context walk over each item stays inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decoders/DecodeRecord.h"
#include "decoders/H248TextParser.h"
#include "fuzz/FuzzLog.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckTermination(const H248Command::Termination& t)
{
    Check(t.kind >= H248Command::kNone && t.kind <= H248Command::kServiceChange);
    for (const auto& [id, s] : t.streams) {
        Check(s && static_cast<uint16_t>(s->id) == id);
        Check(s->mode >= H248Command::kNoMode && s->mode <= H248Command::kLoopback);
    }
    for (const auto& [id, e] : t.events) {
        Check(e && e->name == id);
        for (const auto& [name, item] : e->items)
            Check(item && item->name == name);
    }
    for (const auto& [name, s] : t.signals) {
        Check(s && s->name == name);
        for (const auto& [pname, param] : s->parameters)
            Check(param && param->name == pname);
    }
}

size_t CheckCommand(const H248Command& c)
{
    Check(c.type >= H248Command::kRequest && c.type <= H248Command::kPending);
    Check(c.type != H248Command::kResponseAck || c.transactionId == 0);
    size_t nodes = 0;
    for (const auto& [cid, ctx] : c.contexts) {
        Check(ctx && ctx->id == cid);
        for (const auto& [tid, t] : ctx->terminations) {
            Check(t && t->id == tid);
            CheckTermination(*t);
            ++nodes;
        }
        ++nodes;
    }
    return nodes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WithLogOffAndOn(size, [&] {
        const char* text = reinterpret_cast<const char*>(data);
        H248TextParser p;
        const bool ok = p.Parse(text, static_cast<int>(size));
        Check(p.cursor <= p.length && p.length == size);
        Check(!p.currentCommand && !p.currentContext && !p.currentTermination && !p.currentStream &&
              !p.currentEvent && !p.currentSignal);
        size_t nodes = 0;
        DecodeRecord record;
        for (const auto& c : p.commands) {
            Check(c != nullptr);
            nodes += CheckCommand(*c);
            Check(!c->UpdateSessionMedia(record));
        }
        const auto first = p.TakeCommands();
        Check(p.commands.empty());
        Check(p.Parse(text, static_cast<int>(size)) == ok);
        Check(p.commands.size() == first.size());
        size_t again = 0;
        for (const auto& c : p.commands)
            again += CheckCommand(*c);
        Check(again == nodes);
    });
    return 0;
}
