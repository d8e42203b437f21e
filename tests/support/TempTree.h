#pragma once
// A temporary folder tree that the folder functions use in place of the real ones: points
// HOME, XDG_* (XDG_RUNTIME_DIR and XDG_CACHE_HOME too) and ZYR_COMMON_APPDATA into it and
// restores them.
//
// Trees may end in any order (a fixture replaced by a new one ends after its successor began):
// each variable goes back to what it was before the oldest live tree that set it, never to
// a tree that has ended, whose folders a later write would make anew outside every tree.
//
// The tree is named zyr-case-XXXXXX and holds a lock on itself while it lives: the lock goes
// with the process, so a tree whose lock is free is one whose case was killed before it could
// remove it (at CTest's time-out), and scripts/test.sh removes it after the run. The name is
// the lock's: trees of builds that took none were named zyr-test-XXXXXX, and are never taken.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TempTree
{
public:
    TempTree()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zyr-case-XXXXXX").string();
        root_ = mkdtemp(tmpl.data()) ? std::filesystem::path(tmpl) : std::filesystem::path();
        lock_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_ >= 0)
            flock(lock_, LOCK_EX);
        Point("HOME", "home");
        Point("XDG_CONFIG_HOME", "home/.config");
        Point("XDG_DATA_HOME", "home/.local/share");
        // The lasting runtime folder lies in the cache folder: tests that run at once each
        // hold their programs' single instances in their own.
        Point("XDG_CACHE_HOME", "home/.cache");
        Point("XDG_DOCUMENTS_DIR", "home/Documents");
        Point("ZYR_COMMON_APPDATA", "common");
        Point("XDG_RUNTIME_DIR", "run");
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        std::lock_guard<std::mutex> hold(LiveLock());
        Live().push_back(this);
    }
    ~TempTree()
    {
        {
            std::lock_guard<std::mutex> hold(LiveLock());
            auto& live = Live();
            const auto self = std::find(live.begin(), live.end(), this);
            for (auto& [name, value] : saved_) {
                if (TempTree* younger = YoungerPointing(self, live.end(), name))
                    younger->saved_[name] = value;
                else if (value.first)
                    setenv(name.c_str(), value.second.c_str(), 1);
                else
                    unsetenv(name.c_str());
            }
            if (self != live.end())
                live.erase(self);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        if (lock_ >= 0)
            close(lock_);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path operator/(const std::string& rel) const { return root_ / rel; }

    static std::string ReadAll(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void WriteAll(const std::filesystem::path& p, const std::string& text)
    {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << text;
    }

private:
    static std::vector<TempTree*>& Live()
    {
        static std::vector<TempTree*> live; // oldest first
        return live;
    }
    static std::mutex& LiveLock()
    {
        static std::mutex lock;
        return lock;
    }
    // The nearest younger live tree that saved this tree's value of the variable: it takes
    // over what this tree would have put back.
    TempTree* YoungerPointing(std::vector<TempTree*>::iterator self, std::vector<TempTree*>::iterator end,
                              const std::string& name) const
    {
        const auto mine = set_.find(name);
        if (self == end || mine == set_.end())
            return nullptr;
        for (auto it = self + 1; it != end; ++it) {
            const auto theirs = (*it)->saved_.find(name);
            if (theirs != (*it)->saved_.end() && theirs->second.first &&
                theirs->second.second == mine->second)
                return *it;
        }
        return nullptr;
    }

    void Point(const std::string& name, const std::string& rel)
    {
        const char* old = getenv(name.c_str());
        if (!saved_.count(name))
            saved_[name] = {old != nullptr, old ? old : ""};
        std::filesystem::create_directories(root_ / rel);
        setenv(name.c_str(), (root_ / rel).c_str(), 1);
        set_[name] = (root_ / rel).string();
    }

    std::filesystem::path root_;
    int lock_ = -1;
    std::map<std::string, std::pair<bool, std::string>> saved_;
    std::map<std::string, std::string> set_; // what this tree pointed each variable at
};
