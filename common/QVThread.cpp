#include "common/QVThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "common/QVLogger.h"

uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

CQVThread::CQVThread(std::string name, CQVLogger* log) : name_(std::move(name)), log_(log) {}

CQVThread::~CQVThread()
{
    SignalStop();
    CQVThread::Stop();
    if (thread_.joinable()) { // only when the last Stop ran on the thread itself
        if (IsCurrentThread())
            shared_->destroyedOnThread.store(true);
        thread_.detach();
    }
}

CQVLogger& CQVThread::Log() const
{
    return log_ ? *log_ : AppLog();
}

bool CQVThread::Start(int /*priority*/)
{
    if (IsCurrentThread())
        return false; // a body cannot restart its own thread
    if (thread_.joinable())
        Stop();
    shared_->stop.Reset();
    shared_->resumed.store(false);
    try {
        thread_ = std::thread(&CQVThread::Procedure, this);
        shared_->resumed.store(true);
        shared_->resumed.notify_all();
    } catch (const std::system_error& e) {
        Log().Printf("Thread: *** ERROR *** Cannot create thread '%s': %s\n", name_.c_str(), e.what());
        shared_->stop.Set();
        return false;
    }
    return true;
}

void CQVThread::Procedure()
{
    shared_->resumed.wait(false); // a body that destroys its object must find the handle held
    const uint32_t id = CurrentThreadId();
    threadId_.store(id);
    runningId_.store(std::this_thread::get_id());
    // Copies of all the thread needs after Run: the body may have destroyed this object.
    const std::shared_ptr<Shared> shared = shared_;
    const std::string name = name_;
    CQVLogger& log = Log();
    log.Printf("Thread: Entered thread:%s id:0x%04x.\n", name.c_str(), id);
    const int result = Run();
    log.Printf("Thread: Exiting thread: %s id:0x%04x. result:%d\n", name.c_str(), id, result);
    if (shared->destroyedOnThread.load())
        shared->stop.Set();
    else
        SignalStop();
}

bool CQVThread::IsCurrentThread() const
{
    return runningId_.load() == std::this_thread::get_id();
}

void CQVThread::Stop()
{
    Log().Printf("Thread: Thread 0x%04X is waiting for thread '%s' (0x%04X)\n", CurrentThreadId(),
                 name_.c_str(), threadId_.load());
    if (IsCurrentThread()) {
        SignalStop(); // the thread cannot wait for itself; the owner joins later
    } else if (thread_.joinable()) {
        SignalStop();
        thread_.join();
        runningId_.store(std::thread::id());
    }
    Log().Printf("Thread: Thread 0x%04X is done waiting for thread '%s' (0x%04X)\n", CurrentThreadId(),
                 name_.c_str(), threadId_.load());
}

int CQVThread::TestAndClearFlag()
{
    return flag_.exchange(0) ? 1 : 0;
}

bool CQVThread::IsRunning() const
{
    return !shared_->stop.IsSet();
}

bool CQVThread::SignalStop()
{
    shared_->stop.Set();
    return true;
}
