#include "recorder/AutoDelete.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <filesystem>

#include "common/QVLogger.h"
#include "common/Singleton.h"
#include "common/ZyRFile.h"
#include "recorder/TransferCopy.h"

namespace fs = std::filesystem;

namespace {

SingletonEndsAtExit<CAutoDelete> g_autoDeleteEndsAtExit;

bool IsRecordingName(const std::string& name)
{
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".zyr") == 0;
}

bool SameFolder(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

struct RecordingFacts
{
    bool important = false;
    int64_t time = 0;
};

// Opens the recording for its header; false for one that does not open (damaged, held
// by another program, not a recording). A header without a time takes the file's
// modification time, so that it is not taken for the oldest of all.
bool ReadFacts(const fs::path& path, const struct stat& st, RecordingFacts& facts)
{
    if (IsRecordingHeld(path.string()))
        return false; // the recorder's own lock: a dialog or a transfer has it
    ZyRFile file;
    if (!file.Open(path.string()))
        return false;
    // One the user may only read cannot be deleted here either: it stays out of the pass, as
    // it did when such files did not open at all, so it makes no other recording go.
    if (file.IsReadOnly())
        return false;
    facts.important = file.GetHeaderInt(std::string(ZyRFile::kAttr) + "important") != 0;
    facts.time = file.GetHeaderInt64(std::string(ZyRFile::kAttr) + "time");
    file.Close(false);
    if (facts.time <= 0)
        facts.time = st.st_mtim.tv_sec;
    return true;
}

// The folder's recordings in listing order: regular files only, never through a link.
std::vector<std::pair<fs::path, struct stat>> RecordingsIn(const std::string& folder)
{
    std::vector<std::pair<fs::path, struct stat>> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        struct stat st;
        if (!IsRecordingName(entry.path().filename().string()) || lstat(entry.path().c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        out.emplace_back(entry.path(), st);
    }
    return out;
}

bool InRange(int type, int value)
{
    if (type == CAutoDelete::kBySize)
        return value >= CAutoDelete::kMinMegabytes && value <= CAutoDelete::kMaxMegabytes;
    if (type == CAutoDelete::kByAge)
        return value >= CAutoDelete::kMinDays && value <= CAutoDelete::kMaxDays;
    return true;
}

} // namespace

CAutoDelete::CAutoDelete() : CQVThread("AutoDelete") {}

CAutoDelete::~CAutoDelete()
{
    Stop();
}

std::shared_ptr<CAutoDelete> CAutoDelete::Instance()
{
    return Singleton<CAutoDelete>::Shared();
}

void CAutoDelete::Destroy()
{
    if (auto old = Singleton<CAutoDelete>::Release())
        old->Stop();
}

void CAutoDelete::Configure(const std::string& folder, int type, int value)
{
    if (folder.empty())
        return;
    if (!InRange(type, value)) {
        AppLog().Printf("AutoDelete: limit %d is out of range for %s; the rule stays as it was.\n", value,
                        type == kBySize ? "a size in MB" : "an age in days");
        return;
    }
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(rules_.begin(), rules_.end(),
                           [&](const CAutoDeleteEntry& r) { return SameFolder(r.folder, folder); });
    if (it != rules_.end() && type == 0)
        rules_.erase(it);
    else if (it != rules_.end() && (it->type != type || it->value != value))
        *it = {folder, type, value};
    else if (it == rules_.end())
        rules_.push_back({folder, type, value});
    else
        return;
    changed_ = 1;
    wake_.Set();
}

void CAutoDelete::StartIfIdle()
{
    if (!IsRunning())
        Start();
}

std::vector<CAutoDeleteEntry> CAutoDelete::Rules() const
{
    std::lock_guard<std::mutex> g(lock_);
    return rules_;
}

int CAutoDelete::Run()
{
    for (;;) {
        std::array<platform::Event*, 2> events{&StopEvent(), &wake_};
        const int which = platform::WaitForAny(events, -1);
        if (which == 0)
            return 0;
        if (which != 1) {
            AppLog().Printf("AutoDelete: *** ERROR *** WaitForMultipleObjects returns %d.\n", which);
            return 0;
        }
        while (changed_ == 1 && IsRunning())
            Pass();
    }
}

void CAutoDelete::Pass()
{
    std::vector<CAutoDeleteEntry> rules;
    {
        std::lock_guard<std::mutex> g(lock_);
        changed_ = 0;
        rules = rules_;
    }
    for (const CAutoDeleteEntry& rule : rules) {
        if (rule.type == kBySize)
            DeleteBySize(rule.folder, rule.value);
        else if (rule.type == kByAge)
            DeleteByAge(rule.folder, rule.value);
        if (changed_ == 1)
            break;
    }
    ++passes_;
}

// Deleted only while both kinds of lock are ours, so that a recording another program (or
// this one) has opened since its header was read stays: the player's exclusive open (an OFD
// lock) and the recorder's own hold (flock).
void CAutoDelete::Remove(const std::string& path)
{
    RecordingHold hold;
    if (hold.Take(path, true) != 0)
        return;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(hold.Fd(), F_OFD_SETLK, &fl) != 0) {
        AppLog().Printf("AutoDelete: %s is in use; it stays.\n", path.c_str());
        return;
    }
    unlink(path.c_str());
}

bool CAutoDelete::GoOn() const
{
    // Tests call the passes without the thread: the stop event then counts only once set
    // by a real stop, which cannot happen before a start.
    return changed_ == 0 && (IsRunning() || !IsCurrentThread());
}

void CAutoDelete::DeleteByAge(const std::string& folder, int days, int64_t now)
{
    if (!InRange(kByAge, days))
        return;
    if (now == 0)
        now = std::time(nullptr);
    const int64_t limit = static_cast<int64_t>(days) * 86400;
    for (const auto& [path, st] : RecordingsIn(folder)) {
        if (!GoOn())
            return;
        RecordingFacts facts;
        if (!ReadFacts(path, st, facts) || facts.important)
            continue;
        if (now - facts.time > limit)
            Remove(path.string());
    }
}

std::vector<CAutoDelete::FILEENTRY> CAutoDelete::Candidates(const std::string& folder)
{
    std::vector<FILEENTRY> list;
    for (const auto& [path, st] : RecordingsIn(folder)) {
        RecordingFacts facts;
        if (!ReadFacts(path, st, facts) || facts.important)
            continue;
        FILEENTRY e{path.string(), static_cast<uint64_t>(st.st_size) / 1024 + 1, facts.time};
        // After every entry of the same or an earlier time: equal times keep listing order.
        auto at = std::upper_bound(list.begin(), list.end(), e.time,
                                   [](int64_t t, const FILEENTRY& x) { return t < x.time; });
        list.insert(at, std::move(e));
    }
    return list;
}

void CAutoDelete::DeleteBySize(const std::string& folder, int megabytes)
{
    if (!InRange(kBySize, megabytes))
        return;
    const uint64_t limit = static_cast<uint64_t>(megabytes) * 1024;
    std::vector<FILEENTRY> list = Candidates(folder);
    uint64_t total = 0;
    for (const FILEENTRY& e : list)
        total += e.sizeKiB;
    for (const FILEENTRY& e : list) {
        if (!GoOn() || total <= limit)
            return;
        Remove(e.path); // a failed deletion still counts, so the pass ends
        total -= e.sizeKiB;
    }
}
