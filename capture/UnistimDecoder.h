#pragma once
// Decoding of UNISTIM over its reliable-UDP layer, from the UDP payload alone (no capture,
// no ports), so that it is testable and fuzzable on bytes. Every command is logged in
// readable form to the plug-in's log; only the few that matter for call tracking fill the
// record and report true.
// Error style: the reader is bounded; a header or command that does not fit ends the
// decoding of the packet (logged), never a read past the payload, never an exception.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "capture/UnistimPacket.h"

// A cursor over the bytes of one packet that cannot read past them.
class ByteReader
{
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t Remaining() const { return bytes_.size() - pos_; }
    bool Empty() const { return Remaining() == 0; }
    // Byte i ahead of the cursor; 0 past the end (callers check Remaining first).
    uint8_t Peek(size_t i) const { return i < Remaining() ? bytes_[pos_ + i] : 0; }
    std::span<const uint8_t> Slice(size_t n) const { return bytes_.subspan(pos_, n); }
    void Skip(size_t n) { pos_ += n < Remaining() ? n : Remaining(); }
    void SkipAll() { pos_ = bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// Logs the packet line and the reliable-UDP header, then the payload type. False (the
// cursor on the type byte) for an unknown payload type or a header that does not fit:
// 6 bytes, 10 with a terminal id.
bool UnistimDecodeHeader(UnistimPacket& record, ByteReader& in, bool rudpPresent = true);

// Decodes and logs one command at the cursor and moves past it. True when the call logic
// acts on it. A length below 3 or past the payload ends the packet (the cursor goes to the
// end); a command too short for its parameters is logged and not acted on.
bool UnistimDecodeCommand(UnistimPacket& record, ByteReader& in);

// Whether dialled digits and DTMF keys are kept out of the log: while ProcessDTMF is not
// 0 they are what that setting keeps out of the recordings.
bool UnistimDigitMasking();

// A text from the wire, safe to log: control characters become \xNN.
std::string EscapeForLog(std::span<const uint8_t> text);
std::string EscapeForLog(const std::string& text);
