#pragma once
// What shows the recorder to its user once the single instance is held and the log and
// settings are loaded: the tray program with its windows, where there is a display. Where
// there is none, the recorder runs its headless loop instead.
#include <functional>
#include <mutex>

class CRecordManager;
class CSettings;

// The way to end the running recorder, from any thread (signals, a "stop" start, Exit).
// A request that comes before the front end has set its way is kept and acted on then.
class QuitHook
{
public:
    void Set(std::function<void()> quit)
    {
        std::lock_guard<std::mutex> g(lock_);
        quit_ = std::move(quit);
        if (requested_ && quit_)
            quit_();
    }
    void Request()
    {
        std::lock_guard<std::mutex> g(lock_);
        requested_ = true;
        if (quit_)
            quit_();
    }
    // What brings in an end asked for before now that is not heard yet (a signal sent that
    // its watcher has not taken): Requested() runs it first. Set before the front end runs.
    void SetCatchUp(std::function<void()> catchUp) { catchUp_ = std::move(catchUp); }
    // Whether an end has been asked for (it may not have reached the front end's loop yet).
    bool Requested()
    {
        if (catchUp_)
            catchUp_();
        std::lock_guard<std::mutex> g(lock_);
        return requested_;
    }

private:
    std::function<void()> catchUp_;
    std::mutex lock_;
    std::function<void()> quit_;
    bool requested_ = false;
};

class RecorderFrontEnd
{
public:
    virtual ~RecorderFrontEnd() = default;
    // False where there is no display. A tray that is not there (yet) is no reason: the windows
    // take it when it comes.
    virtual bool Available(const CSettings& settings) = 0;
    // The first-run question; false when the user declined it or quit was requested meanwhile
    // (nothing is saved).
    virtual bool ChooseDefaults(CSettings& settings, QuitHook& quit) = 0;
    // Runs the windows until the user exits or quit is requested; returns the exit code.
    // Where the windows cannot go on and the process ends without returning here (the
    // display went away), the front end closes its part and calls endInPlace, which ends
    // the recorder as after a return (the call in progress kept as at a session's end). The
    // process then ends with Qt's status; or, where an end had been asked for before the loss
    // (quit requested), once, as that end, with the status its return gives.
    virtual int Run(CRecordManager& manager, CSettings& settings, QuitHook& quit,
                    const std::function<void()>& endInPlace) = 0;
    // A second start of the recorder, from any thread: the windows come to the front (ignored
    // while Run is not running).
    virtual void Activate() {}
};
