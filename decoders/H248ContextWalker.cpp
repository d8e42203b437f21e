// Hands the media of a parsed H.248 reply on to the packet's decode record: the Local text
// of a reply's stream is the gateway's own SDP for that stream.
#include "decoders/DecodeRecord.h"
#include "decoders/H248Command.h"

// A Local text with an audio port replaces the whole session media, so the record ends with
// the last such text in walk order (contexts, then terminations, then streams, each by key).
// A video stream, or a TDM side whose Local holds "m=audio 0", describes no audio of this call
// and leaves the port already found. The wildcard and choose terminations name no single
// termination and are passed over.
bool H248Command::UpdateSessionMedia(DecodeRecord& record) const
{
    if (type != kReply)
        return false;
    for (const auto& [contextId, context] : contexts) {
        for (const auto& [terminationId, termination] : context->terminations) {
            if (terminationId == "*" || terminationId == "$")
                continue;
            for (const auto& [streamId, stream] : termination->streams) {
                if (stream->local.empty())
                    continue;
                SessionMedia media;
                media.FromSDP(stream->local);
                if (media.port != 0)
                    record.media = media;
            }
        }
    }
    return false;
}
