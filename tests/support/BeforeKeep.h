#pragma once
// A test's own act run right before the program gives an unfinished recording (".zyr.tmp") its
// final name (".zyr"): a user's act landing at exactly that moment, after the recording's last
// write. Takes effect in a test program one of whose source files includes NoReplaceRefusal.h,
// whose no-replace rename calls Run.
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

namespace beforekeep {

class Act
{
public:
    // act(from) runs before each of the next `times` such renames, while the object lives.
    explicit Act(std::function<void(const std::string& from)> act, int times = 1)
    {
        std::lock_guard<std::mutex> g(Lock());
        act_ = std::move(act);
        left_ = times;
        Active() = this;
    }
    ~Act()
    {
        std::lock_guard<std::mutex> g(Lock());
        Active() = nullptr;
    }
    Act(const Act&) = delete;
    Act& operator=(const Act&) = delete;

    // How many times the act has run.
    int Done()
    {
        std::lock_guard<std::mutex> g(Lock());
        return done_;
    }

    static void Run(const char* from, const char* to)
    {
        if (!EndsWith(from, ".zyr.tmp") || !EndsWith(to, ".zyr"))
            return;
        std::function<void(const std::string&)> act;
        {
            std::lock_guard<std::mutex> g(Lock());
            Act* active = Active();
            if (!active || active->left_ <= 0)
                return;
            --active->left_;
            ++active->done_;
            act = active->act_;
        }
        act(from);
    }

private:
    static bool EndsWith(const char* text, const char* end)
    {
        const size_t n = std::strlen(text), m = std::strlen(end);
        return n >= m && std::strcmp(text + n - m, end) == 0;
    }
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static Act*& Active()
    {
        static Act* active = nullptr;
        return active;
    }

    std::function<void(const std::string&)> act_;
    int left_ = 0;
    int done_ = 0;
};

} // namespace beforekeep
