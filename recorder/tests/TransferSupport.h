#pragma once
// Recordings made byte by byte for the transfer, recovery, auto-delete and WAV tests, a
// transfer client that keeps what it is told, and a tiny tmpfs for full-disk cases.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/LegacyHeader.h"
#include "recorder/TransferFiles.h"
#include "tests/support/ChildBody.h"
#include "tests/support/ReadOnlyMount.h"
#include "tests/support/TempTree.h"

namespace transfertest {

inline std::string Recording(int format, size_t audioBytes, int duration = 0, const std::string& comment = "",
                             int32_t startTime = 1700000000, int important = 0, uint8_t fill = 0x55)
{
    LegacyHeader h;
    h.format = format;
    h.duration = duration;
    h.startTime = startTime;
    h.important = important;
    LegacyHeader::SetText(h.callerId, "5551234");
    LegacyHeader::SetText(h.comment, comment);
    const auto bytes = h.Serialize();
    std::string out(bytes.begin(), bytes.end());
    for (size_t i = 0; i < audioBytes; ++i) {
        const auto b = static_cast<uint8_t>(fill + i * 7);
        // GSM frames begin with their signature nibble, or the decoder refuses them.
        out += static_cast<char>(format == 49 && i % 33 == 0 ? 0xD0 | (b & 0x0F) : b);
    }
    return out;
}

inline LegacyHeader HeaderOf(const std::filesystem::path& p)
{
    const std::string b = TempTree::ReadAll(p);
    return LegacyHeader::Parse(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

class Client : public TransferClient
{
public:
    std::string current, last;
    std::string CurrentFile() override { return current; }
    std::string LastFile() override { return last; }
    std::vector<std::string> TakeKeptFiles() override
    {
        std::lock_guard<std::mutex> g(lock_);
        return std::exchange(kept_, {});
    }
    void Keep(std::vector<std::string> paths)
    {
        std::lock_guard<std::mutex> g(lock_);
        kept_.insert(kept_.end(), paths.begin(), paths.end());
    }
    void SavedFile(const std::string& path) override
    {
        std::lock_guard<std::mutex> g(lock_);
        saved_.push_back(path);
    }
    void TransferError() override
    {
        std::lock_guard<std::mutex> g(lock_);
        ++errors_;
    }
    std::vector<std::string> Saved()
    {
        std::lock_guard<std::mutex> g(lock_);
        return saved_;
    }
    int Errors()
    {
        std::lock_guard<std::mutex> g(lock_);
        return errors_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> saved_;
    std::vector<std::string> kept_;
    int errors_ = 0;
};

// Runs one whole pass on the transfer thread and waits for its end. A pass takes well under a
// second in a plain build; the bound only stops a pass that hangs, and leaves room for a
// thread-sanitized build on a loaded machine (over 1 s a pass there, many times that at worst).
inline bool RunPass(CTransferFiles& t)
{
    t.StartPass();
    for (int i = 0; i < 12000 && t.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool ended = !t.IsRunning();
    t.StopPass();
    return ended;
}

// A tmpfs of the given size mounted on a folder while the object lives; needs root.
class TinyDisk
{
public:
    TinyDisk(const std::filesystem::path& at, const char* size) : at_(at)
    {
        std::filesystem::create_directories(at);
        const std::string options = std::string("size=") + size;
        mounted_ = geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TinyDisk()
    {
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

constexpr int kNoTinyDisk = 77;

// Runs body in a child process that sees a tmpfs of the given size on folder, in a mount
// namespace of its own (as root; otherwise inside a user namespace where the kernel allows
// one); kNoTinyDisk when no such mount can be made.
inline int OnTinyDisk(const std::filesystem::path& folder, const std::string& size,
                      const std::function<int()>& body)
{
    std::filesystem::create_directories(folder);
    return childbody::Run(
        [&] {
            return romount::OwnMountNamespace() &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        },
        kNoTinyDisk, body);
}

// Fills the file system of folder with one file until no byte more fits.
inline void FillUp(const std::filesystem::path& folder)
{
    FILE* f = std::fopen((folder / "filler").c_str(), "wb");
    if (!f)
        return;
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    for (int i = 0; i < 4096 && std::fputc('f', f) != EOF && std::fflush(f) == 0; ++i) {
    }
    std::fclose(f);
}

} // namespace transfertest
