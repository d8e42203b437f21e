/*
 * Returns the logind watch when the system bus can be reached; otherwise it returns a watch that
 * only keeps the reason and reports no sleep.
 */
#include "platform/LoginWatch.h"

#include "platform/LoginWatchLogind.h"

namespace platform {

namespace {

// Without a bus: nothing is ever announced.
class NoLoginWatch : public LoginWatch
{
public:
    explicit NoLoginWatch(std::string problem) : problem_(std::move(problem)) {}
    std::string Problem() const override { return problem_; }
    void DelaySleep(bool) override {}
    bool WaitForSleepState(int) override { return false; }

private:
    std::string problem_;
};

} // namespace

std::unique_ptr<LoginWatch> WatchLogin(LoginHandlers handlers)
{
    std::string problem;
    // This is copied first because the handlers are moved into WatchLogind, which may return none.
    const auto tell = handlers.problem;
    if (auto watch = WatchLogind(std::move(handlers), problem))
        return watch;
    if (tell)
        tell(problem);
    return std::make_unique<NoLoginWatch>(problem);
}

} // namespace platform
