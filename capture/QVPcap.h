#pragma once
// Writes captured frames into a classic libpcap file (link type Ethernet), so the traffic
// of a tap can be read by any capture viewer or replayed as a capture file. Record times
// count from the moment the file was opened, in whole milliseconds. Every record is flushed
// at once, so the file stays readable up to its last packet if the process ends abruptly.
// Files are created with mode 0640 and never through a symbolic link.
// Threading: one writer is used by one thread at a time; it holds no lock of its own.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CQVIP;

class CQVPcap
{
public:
    CQVPcap();
    explicit CQVPcap(const std::string& path);
    virtual ~CQVPcap();
    CQVPcap(const CQVPcap&) = delete;
    CQVPcap& operator=(const CQVPcap&) = delete;

    bool OpenFile(const std::string& path);
    bool WritePacket(const CQVIP& packet);
    int Close();
    void CloseQuiet();
    bool IsLibraryBound() const { return bound_; }
    // The library's version text, empty while it is not bound.
    std::string LibVersion() const;

protected:
    // The wall clock the record times are taken from.
    virtual std::chrono::system_clock::time_point Now() const { return std::chrono::system_clock::now(); }

private:
    struct FileCloser
    {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    void LoadPcapLoaded();
    bool Write(const void* data, size_t size);

    bool bound_ = false;
    std::unique_ptr<FILE, FileCloser> file_;
    int64_t baseSeconds_ = 0;
    int baseMillis_ = 0;
};
