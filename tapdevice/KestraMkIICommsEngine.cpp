// The model's identity, images, clock and SD card; the configuration and filter handlers are
// in KestraMkIICommsEngineConfig.cpp.
#include "tapdevice/KestraMkIICommsEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/HexDump.h"
#include "common/LittleEndian.h"
#include "tapdevice/TapLog.h"
#include "tapdevice/Tq4MkIIMessage.h"

namespace Tq4MkII {

// Every byte of each IPv4 and IPv6 filter record, address and prefix alike, starts as 0xFF, as do
// the MAC filters and the SIP port and VLAN filters; the RTP and RTCP port filters start at zero
// from their member initialisers.
EngineConfiguration::EngineConfiguration()
{
    dChannelStatus.fill(5);
    bChannelStatus.fill(7);
    for (auto& f : macAddressFilters)
        f.fill(0xFF);
    sipPortFilters.fill(0xFFFF);
    vlanFilters.fill(0xFFFF);
    IPv4Record v4;
    std::memset(&v4, 0xFF, sizeof v4);
    IPv6Record v6;
    std::memset(&v6, 0xFF, sizeof v6);
    sipIPv4Filters.fill(v4);
    rtpIPv4Filters.fill(v4);
    sipIPv6Filters.fill(v6);
    rtpIPv6Filters.fill(v6);
    ipProtocolFilters.fill(3);
}

KestraMkIICommsEngine::KestraMkIICommsEngine(TapLog& log) : log_(log) {}

// Returns SendMessage's result. When the answer's class and subtype equal the request being
// decoded, the request's set flag replaces the one given, so the host can match the reply. A
// payload longer than kMaxLength - kHeaderSize is cut to that length.
bool KestraMkIICommsEngine::Answer(int messageClass, int subtype, int setFlag,
                                   std::span<const uint8_t> payload)
{
    uint8_t buffer[kMaxLength];
    if (messageClass == Request().cls && subtype == Request().sub)
        setFlag = Request().flag;
    const int n = static_cast<int>(std::min<size_t>(payload.size(), kMaxLength - kHeaderSize));
    EncodeHeader(messageClass, subtype, setFlag, buffer, n + kHeaderSize);
    if (n)
        std::memcpy(buffer + kHeaderSize, payload.data(), static_cast<size_t>(n));
    return SendMessage(buffer, n + kHeaderSize);
}

// A nonzero width pads with spaces or cuts the text to exactly that many bytes: "04.00" at width 5
// is sent unchanged, and a 12-character serial number at width 10 loses its last two. A width of 0
// sends the text as it is.
bool KestraMkIICommsEngine::AnswerText(int messageClass, int subtype, const std::string& text, size_t width)
{
    std::string field = text;
    if (width)
        field.resize(width, ' ');
    return Answer(messageClass, subtype, 0,
                  std::span(reinterpret_cast<const uint8_t*>(field.data()), field.size()));
}

// Returns ok, not whether the send succeeded, so the decoder reports the set's outcome.
bool KestraMkIICommsEngine::SetReply(int subtype, bool ok)
{
    const uint8_t status = ok ? 1 : 0;
    Answer(1, subtype, 1, std::span(&status, 1));
    return ok;
}

bool KestraMkIICommsEngine::FilterSetReply(int subtype, uint8_t index, bool ok)
{
    const uint8_t reply[2] = {index, static_cast<uint8_t>(ok ? 1 : 0)};
    Answer(1, subtype, 1, reply);
    return ok;
}

bool KestraMkIICommsEngine::GotInitialize()
{
    // Seven bytes: the reboot reason, the boot loader version padded or cut to 5 characters, and
    // the boot mode.
    uint8_t reply[7] = {identity_.rebootReason};
    std::string version = identity_.bootLoaderVersion;
    version.resize(5, ' ');
    std::memcpy(reply + 1, version.data(), 5);
    reply[6] = identity_.bootMode;
    Answer(0, 0, 0, reply);
    return true;
}

bool KestraMkIICommsEngine::GotQueryFwVersion()
{
    // The comma operator discards AnswerText's result, so the query always reports success.
    // GotQueryFPGAHwType instead returns whether the send succeeded.
    return AnswerText(1, 0, identity_.firmwareVersion, 5), true;
}
bool KestraMkIICommsEngine::GotQueryFPGAHwType()
{
    return AnswerText(1, 1, "A3P400");
}
bool KestraMkIICommsEngine::GotQueryFPGAProgVersion()
{
    return AnswerText(1, 2, "04.00", 5), true;
}
bool KestraMkIICommsEngine::GotQueryFPGAProgType()
{
    return AnswerText(1, 3, "BRIUK", 5), true;
}
bool KestraMkIICommsEngine::GotQuerySerialNumber()
{
    return AnswerText(1, 4, identity_.serialNumber, 10), true;
}

bool KestraMkIICommsEngine::GotQueryDaughterCards()
{
    const uint8_t cards[4] = {};
    Answer(1, 5, 0, cards);
    return true;
}

bool KestraMkIICommsEngine::GotQueryChannels()
{
    Answer(1, 20, 0, std::span(&identity_.channelCount, 1));
    return true;
}

bool KestraMkIICommsEngine::GotQueryEthernetStatus(uint8_t port)
{
    log_.Printf("KestraMkIICommsEngine::GotQueryEthernetStatus (] port=%d\n", port);
    // A port other than 0 or 1 gets no answer but still counts as handled, and ethernetState is
    // never indexed past its two entries.
    if (port > 1)
        return true;
    const uint8_t reply[2] = {port, identity_.ethernetState[port]};
    Answer(1, 40, 0, reply);
    return true;
}

bool KestraMkIICommsEngine::GotKeepAlive()
{
    return true;
}

// Images: the announced size is allocated at the init; each block is copied in, never past
// the size; the block that reaches the size completes the image.
bool KestraMkIICommsEngine::ReceiveBlock(std::vector<uint8_t>& image, uint32_t size, uint32_t offset,
                                         const uint8_t* data, int count)
{
    // A block is refused when no image is pending or when its offset is at or past the size.
    // Offsets need not arrive in order, and overlapping blocks overwrite each other.
    if (image.empty() || offset >= size)
        return false;
    // Clamps the copy to the room left: with size 1000, offset 992 and count 16, only 8 bytes are
    // copied.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), size - offset);
    std::memcpy(image.data() + offset, data, n);
    return true;
}

bool KestraMkIICommsEngine::GotSendFirmwareInit(const FirmwareInit& init)
{
    // A refused size empties the image and clears firmwareReceiving, so every later block is
    // answered with status 0 until a new init arrives. The addresses and check value in init are
    // not used.
    const bool ok = init.size > 0 && init.size <= kMaxImageSize;
    config_.firmwareImageSize = ok ? init.size : 0;
    config_.firmwareImage.assign(config_.firmwareImageSize, 0);
    config_.firmwareReceiving = ok;
    const uint8_t status = ok ? 1 : 0;
    Answer(2, 0, 0, std::span(&status, 1));
    return ok;
}

bool KestraMkIICommsEngine::GotSendFirmwareBlock(uint32_t offset, const uint8_t* data, int count)
{
    auto& c = config_;
    const bool taken =
        c.firmwareReceiving && ReceiveBlock(c.firmwareImage, c.firmwareImageSize, offset, data, count);
    const uint8_t status = taken ? 1 : 0;
    Answer(2, 1, 0, std::span(&status, 1));
    // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap. With size 1000, a block
    // at 992 of 16 bytes completes the image. The check value is computed and the hook called
    // before the image is cleared.
    if (taken && static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) >= c.firmwareImageSize) {
        lastFirmwareCheck_ = CRC16X25(c.firmwareImage.data(), static_cast<int>(c.firmwareImage.size()));
        lastFirmwareSize_ = c.firmwareImageSize;
        OnFirmwareImage(c.firmwareImage);
        c.firmwareImage.clear();
        c.firmwareReceiving = false;
    }
    return true;
}

bool KestraMkIICommsEngine::GotRequestFwChecksum()
{
    uint8_t value[4];
    // The 16-bit check value goes out as four little-endian bytes, so the upper two are zero; it
    // stays 0 until the first whole image arrives.
    le::Put32(value, lastFirmwareCheck_);
    Answer(2, 3, 0, value);
    return true;
}

bool KestraMkIICommsEngine::GotSendFPGAInit(uint32_t size)
{
    // Unlike the firmware init, this sends no answer; only the decoder sees the result.
    const bool ok = size > 0 && size <= kMaxImageSize;
    config_.fpgaImageSize = ok ? size : 0;
    config_.fpgaImage.assign(config_.fpgaImageSize, 0);
    config_.fpgaReceiving = ok;
    return ok;
}

bool KestraMkIICommsEngine::GotSendFPGABlock(uint32_t offset, const uint8_t* data)
{
    auto& c = config_;
    // FPGA blocks are always 512 bytes long. A completed FPGA image is discarded without any hook
    // being called.
    const bool taken = c.fpgaReceiving && ReceiveBlock(c.fpgaImage, c.fpgaImageSize, offset, data, 512);
    const uint8_t status = taken ? 1 : 0;
    Answer(2, 5, 0, std::span(&status, 1));
    if (taken && static_cast<uint64_t>(offset) + 512 >= c.fpgaImageSize) {
        c.fpgaImage.clear();
        c.fpgaReceiving = false;
    }
    return true;
}

bool KestraMkIICommsEngine::GotRequestFPGAChecksum()
{
    return true;
}

bool KestraMkIICommsEngine::GotRestart()
{
    OnRestart();
    return true;
}

std::string KestraMkIICommsEngine::TimeText(int year, int month, int day, int hour, int minute, int second)
{
    char text[64];
    // %2d pads with a space, not a zero, so month 3 becomes " 3". substr keeps 14 characters even
    // when a year has more than four digits.
    std::snprintf(text, sizeof text, "%4d%2d%2d%2d%2d%2d", year, month, day, hour, minute, second);
    return std::string(text).substr(0, 14);
}

bool KestraMkIICommsEngine::GotQueryRTC()
{
    std::string text = "19700101000000";
    const time_t now = std::time(nullptr);
    std::tm tm{};
    // If localtime_r fails, the fixed fallback text is answered instead.
    if (localtime_r(&now, &tm))
        text = TimeText(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    AnswerText(1, 6, text, 14);
    return true;
}

bool KestraMkIICommsEngine::GotSetRTC(const char* time)
{
    int f[6];
    // The model keeps no clock: the time is read back and not stored.
    const bool ok = std::sscanf(time, "%4d%2d%2d%2d%2d%2d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) == 6;
    // The status is 1 only when all six numeric fields parse. The handler returns true either way.
    SetReply(6, ok);
    return true;
}

bool KestraMkIICommsEngine::GotCopyFileToSDCard(const char* name)
{
    // Names are kept to at most 259 characters. This step and the two that follow always answer
    // status 1, and block data is neither stored nor checked.
    config_.writeFileName = std::string(name).substr(0, 259);
    const uint8_t status = 1;
    Answer(7, 0, 0, std::span(&status, 1));
    return true;
}

bool KestraMkIICommsEngine::GotCopyFileToSDCardLen(uint32_t first, uint32_t second)
{
    config_.writeFileLength = {first, second};
    const uint8_t status = 1;
    Answer(7, 1, 0, std::span(&status, 1));
    return true;
}

bool KestraMkIICommsEngine::GotCopyFileToSDCardBlock(uint32_t, uint32_t, const uint8_t*)
{
    const uint8_t status = 1;
    Answer(7, 2, 0, std::span(&status, 1));
    return true;
}

bool KestraMkIICommsEngine::GotCopyFileFromSDCard(const char* name)
{
    config_.readFileName = std::string(name).substr(0, 259);
    // The read side reports a fixed size of 1045 bytes. The reply is the status 1, that size as 32
    // little-endian bits, then four zero bytes.
    config_.readFileSize = 1045;
    config_.readPosition = 0;
    uint8_t reply[9] = {1};
    le::Put32(reply + 1, static_cast<uint32_t>(config_.readFileSize));
    Answer(7, 4, 0, reply);
    return true;
}

bool KestraMkIICommsEngine::GotCopyFileFromSDCardBlock(uint8_t advance)
{
    // Only an advance of exactly 1 moves on by 512, so other values repeat the current block.
    // Positions run 0, 512, 1024; the next advance reaches 1536, which is at or past 1045, and the
    // handler returns false without answering.
    if (advance == 1)
        config_.readPosition += 512;
    if (config_.readPosition >= config_.readFileSize)
        return false;
    // Each reply is the position, the size and then 512 zero bytes.
    uint8_t reply[520] = {};
    le::Put32(reply, static_cast<uint32_t>(config_.readPosition));
    le::Put32(reply + 4, static_cast<uint32_t>(config_.readFileSize));
    Answer(7, 5, 0, reply);
    return true;
}

bool KestraMkIICommsEngine::GotDeleteFileFromSDCard(const char*)
{
    const uint8_t status = 1;
    Answer(7, 6, 0, std::span(&status, 1));
    return true;
}

bool KestraMkIICommsEngine::GotIsSDCardInserted()
{
    const uint8_t inserted = 1;
    Answer(7, 7, 0, std::span(&inserted, 1));
    return true;
}

bool KestraMkIICommsEngine::GotQuerySDCardFreeSpace()
{
    // Reports zero free space as eight zero bytes.
    const uint8_t space[8] = {};
    Answer(7, 8, 0, space);
    return true;
}

} // namespace Tq4MkII
