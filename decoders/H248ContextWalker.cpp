// Hands the media of a parsed H.248 reply on to the packet's decode record: the Local text
// of a reply's stream is the gateway's own SDP for that stream.
#include "decoders/DecodeRecord.h"
#include "decoders/H248Command.h"

// Each Local text replaces the whole session media, so the record ends with the last one in
// walk order (contexts, then terminations, then streams, each by key). The wildcard and
// choose terminations name no single termination and are passed over.
bool H248Command::UpdateSessionMedia(DecodeRecord& record) const
{
    if (type != kReply)
        return false;
    for (const auto& [contextId, context] : contexts) {
        for (const auto& [terminationId, termination] : context->terminations) {
            if (terminationId == "*" || terminationId == "$")
                continue;
            for (const auto& [streamId, stream] : termination->streams) {
                if (!stream->local.empty())
                    record.media.FromSDP(stream->local);
            }
        }
    }
    return false;
}
