/*
 * Writes captured frames to a pcap file. Constructing the object loads the capture library and
 * logs its version and interfaces. OpenFile truncates the file and writes the global header.
 * WritePacket appends one record per frame, stamped with the time since the file was opened. Close
 * flushes and closes the stream; the destructor and every reopen close any earlier file first.
 */
#include "capture/QVPcap.h"

#include <fcntl.h>
#include <unistd.h>

#include "capture/PluginLog.h"
#include "capture/QVIP.h"
#include "capture/sip/pcap_interface_list.h"
#include "capture/sip/pcap_library.h"
#include "platform/UniqueFd.h"

namespace {

constexpr uint32_t kMagic = 0xA1B2C3D4;
constexpr uint32_t kSnapLength = 65535;
constexpr uint32_t kLinkTypeEthernet = 1;

void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Splits a clock time into whole seconds since the epoch and the millisecond remainder; for
// example, 12345 ms gives 12 and 345.
void SplitTime(std::chrono::system_clock::time_point t, int64_t& seconds, int& millis)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    seconds = ms / 1000;
    millis = static_cast<int>(ms % 1000);
}

} // namespace

CQVPcap::CQVPcap()
{
    LoadPcapLoaded();
}

CQVPcap::CQVPcap(const std::string& path)
{
    LoadPcapLoaded();
    OpenFile(path);
}

CQVPcap::~CQVPcap()
{
    CloseQuiet();
}

void CQVPcap::LoadPcapLoaded()
{
    // bound_ gates LibVersion. An error while listing the interfaces is only logged, so
    // construction goes on.
    bound_ = qvn::net::LoadPcapLibrary();
    if (!bound_) {
        PluginLog().Printf("CQVPcap::CQVPcap(): Failed to LoadLibrary wpcap.dll - DLL not installed\n");
        return;
    }
    const char* version = qvn::net::Pcap().pcap_lib_version();
    PluginLog().Printf("CQVPcap::LoadPcapLoaded WinPcap version %s.\n", version ? version : "(null)");
    try {
        auto list = qvn::net::pcap_interface_list::create();
        PluginLog().Printf("CQVPcap::LoadPcap%d IPv4 Capture devices detected: \n", list->size());
        int number = 0;
        for (const pcap_if_t& entry : *list)
            PluginLog().Printf("CQVPcap::LoadPcap\t%d: %s '%s'\n", number++,
                               entry.description ? entry.description : "", entry.name);
    } catch (const std::exception& e) {
        PluginLog().Printf("CQVPcap::LoadPcap *** ERROR *** %s\n", e.what());
    }
}

std::string CQVPcap::LibVersion() const
{
    if (!bound_)
        return {};
    // Read on the first call and then kept for the process, whichever instance asks.
    static const std::string version = [] {
        const char* text = qvn::net::Pcap().pcap_lib_version();
        return std::string(text ? text : "");
    }();
    return version;
}

bool CQVPcap::OpenFile(const std::string& path)
{
    PluginLog().Printf("CQVPcap::OpenFile(): Writing to '%s'\n", path.c_str());
    // Any earlier file is closed and the time base cleared, so a failed open leaves no file and
    // WritePacket refuses.
    CloseQuiet();
    baseSeconds_ = 0;
    baseMillis_ = 0;
    file_.reset(platform::FdOpen(
        platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640)),
        "wb"));
    if (!file_)
        return false;
    // The standard 24-byte pcap global header, little-endian: magic, format version 2.4, zero time
    // zone and accuracy, the snap length and the Ethernet link type.
    uint8_t header[24];
    PutLe32(header, kMagic);
    PutLe16(header + 4, 2);
    PutLe16(header + 6, 4);
    PutLe32(header + 8, 0);
    PutLe32(header + 12, 0);
    PutLe32(header + 16, kSnapLength);
    PutLe32(header + 20, kLinkTypeEthernet);
    Write(header, sizeof header);
    std::fflush(file_.get());
    SplitTime(Now(), baseSeconds_, baseMillis_);
    return true;
}

bool CQVPcap::Write(const void* data, size_t size)
{
    return std::fwrite(data, 1, size, file_.get()) == size;
}

bool CQVPcap::WritePacket(const CQVIP& packet)
{
    if (!file_ || packet.Length() == 0)
        return false;
    int64_t seconds;
    int millis;
    SplitTime(Now(), seconds, millis);
    // Borrowing carries a negative millisecond difference. For example, now 10.200 s against base
    // 5.700 s gives 5 s and -500 ms, then 4 s and 500 ms.
    seconds -= baseSeconds_;
    millis -= baseMillis_;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    uint8_t record[16];
    PutLe32(record, static_cast<uint32_t>(seconds));
    // The microsecond field holds milliseconds times 1000, so record times step by a millisecond.
    PutLe32(record + 4, static_cast<uint32_t>(millis * 1000));
    PutLe32(record + 8, packet.Length());
    PutLe32(record + 12, packet.Length());
    Write(record, sizeof record);
    const bool written = Write(packet.RawData(), packet.Length());
    std::fflush(file_.get());
    return written;
}

int CQVPcap::Close()
{
    if (!file_)
        return 0;
    std::fflush(file_.get());
    // release hands the stream to fclose so the holder never closes it again; the result is
    // fclose's.
    return std::fclose(file_.release());
}

void CQVPcap::CloseQuiet()
{
    if (file_)
        Close();
}
