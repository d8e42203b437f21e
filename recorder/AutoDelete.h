#pragma once
// The auto-delete thread: keeps the recordings folder from filling the disk by deleting
// recordings that are not marked important, either older than a number of days or, oldest
// first, while the folder's recordings take more than a number of megabytes. It makes a
// pass each time its rules change. A pass works on a copy of the rules, so configuring
// never waits for it; a new configuration ends the pass in progress and starts another.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/QVThread.h"
#include "platform/Event.h"

struct CAutoDeleteEntry
{
    std::string folder;
    int type = 0;  // 1 by size, 2 by age
    int value = 0; // megabytes or days
};

class CAutoDelete : public CQVThread
{
public:
    enum : int { kBySize = 1, kByAge = 2 };
    // The options' ranges; a limit outside them is refused (a typed 0 never deletes all).
    static constexpr int kMinMegabytes = 10, kMaxMegabytes = 999999;
    static constexpr int kMinDays = 1, kMaxDays = 9999;

    struct FILEENTRY
    {
        std::string path;
        uint64_t sizeKiB = 0;
        int64_t time = 0;
    };

    CAutoDelete();
    ~CAutoDelete() override;

    static std::shared_ptr<CAutoDelete> Instance();
    static void Destroy();

    // Adds, changes or (type 0) removes the folder's rule and wakes the thread.
    void Configure(const std::string& folder, int type, int value);
    // Starts the thread unless it runs; from the user-interface thread.
    void StartIfIdle();
    std::vector<CAutoDeleteEntry> Rules() const;
    // Passes the thread has finished (whole or ended by a new configuration).
    int PassesDone() const { return passes_.load(); }

    // One folder's pass; public for the tests, which run them without the thread.
    void DeleteByAge(const std::string& folder, int days, int64_t now = 0); // 0: the clock
    void DeleteBySize(const std::string& folder, int megabytes);
    // What the size pass would consider, oldest first (equal times in listing order).
    static std::vector<FILEENTRY> Candidates(const std::string& folder);

protected:
    int Run() override;
    // Deletes one recording; a subclass may watch the deletions.
    virtual void Remove(const std::string& path);

private:
    bool GoOn() const;
    void Pass();

    mutable std::mutex lock_;
    platform::Event wake_{false, false};
    std::vector<CAutoDeleteEntry> rules_;
    std::atomic<int> changed_{0};
    std::atomic<int> passes_{0};
};
