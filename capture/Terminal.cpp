/*
 * Keeps a phone's address and the traces of its current call, and takes the caller's number from
 * its display: ParseDisplayText gathers a screen's text lines, and once a screen is complete,
 * ScanCompleteLines pulls the number out of them.
 */
#include "capture/Terminal.h"

void Terminal::SetAddress(const IPAddressHolder& a, uint16_t p, bool v4)
{
    address = a;
    port = p;
    ipv4 = v4;
    configured = true;
}

std::string Terminal::CallName() const
{
    if (!name.empty())
        return name;
    return CQVIP::AddressToText(address, false, ipv4 ? CQVIP::kIPv4Family : CQVIP::kIPv6Family);
}

bool Terminal::HasCallUnderWay() const
{
    return !callId.empty() || direction_ != -1 || !displayCallerId.empty() || !dialledDigits.empty() ||
           !displayLines_.empty();
}

void Terminal::AppendDialledDigit(const std::string& digit)
{
    dialledDigits += digit;
    if (dialledDigits.size() > kMaxDialledDigits)
        dialledDigits.erase(0, dialledDigits.size() - kMaxDialledDigits);
}

void Terminal::ParseDisplayText(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return;
    size_t at = 0;
    auto first = static_cast<int8_t>(bytes[0]);
    if (first != 0 && first < 0x20) { // a control byte starts a new screen
        displayLines_.assign(1, std::string());
        linesComplete_ = false;
        at = 1;
    }
    // Until a screen start has been seen, chunks are ignored.
    if (displayLines_.empty())
        return;
    for (; at < bytes.size(); ++at) {
        uint8_t b = bytes[at];
        if (b == 0) {
            displayLines_.emplace_back();
            // A zero byte ends a line. The screen counts as complete only when the chunk is under
            // 13 bytes and ends on that zero; bytes outside 0x20-0x7F are dropped.
            linesComplete_ = bytes.size() < 13 && at + 1 == bytes.size();
        } else if (b >= 0x20 && b <= 0x7F) {
            displayLines_.back() += static_cast<char>(b);
        }
    }
    if (linesComplete_)
        ScanCompleteLines();
}

void Terminal::ScanCompleteLines()
{
    for (const std::string& line : displayLines_) {
        if (line.find("Last") != std::string::npos)
            continue;
        if (line.find("Call:") == std::string::npos && line.find("Conn") == std::string::npos)
            continue;
        size_t from = line.find_first_of("0123456789");
        if (from == std::string::npos)
            continue;
        // Example: "Call: 5551234" gives the span "5551234", while "Call: 555-1234" is skipped
        // because its span holds a dash; only a span longer than the stored one replaces
        // displayCallerId and clears the lines.
        std::string span = line.substr(from, line.find_last_of("0123456789") - from + 1);
        if (span.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (span.size() > displayCallerId.size()) {
            displayCallerId = span;
            displayLines_.clear();
            return;
        }
    }
}
