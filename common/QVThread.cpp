#include "common/QVThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "common/QVLogger.h"

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

CQVThread::CQVThread(std::string name) : name_(std::move(name)) {}

CQVThread::~CQVThread()
{
    SignalStop();
    CQVThread::Stop();
    if (thread_.joinable()) thread_.detach();  // only when the last Stop ran on the thread itself
}

bool CQVThread::Start(int /*priority*/)
{
    if (IsCurrentThread()) return false;  // a body cannot restart its own thread
    if (thread_.joinable()) Stop();
    stop_.Reset();
    try {
        thread_ = std::thread(&CQVThread::Procedure, this);
    } catch (const std::system_error& e) {
        AppLog().Printf("Thread: *** ERROR *** Cannot create thread '%s': %s\n", name_.c_str(), e.what());
        stop_.Set();
        return false;
    }
    return true;
}

void CQVThread::Procedure()
{
    threadId_.store(CurrentThreadId());
    runningId_.store(std::this_thread::get_id());
    std::string name = name_;
    AppLog().Printf("Thread: Entered thread:%s id:0x%04x.\n", name.c_str(), threadId_.load());
    int result = Run();
    AppLog().Printf("Thread: Exiting thread: %s id:0x%04x. result:%d\n", name.c_str(), threadId_.load(), result);
    SignalStop();
}

bool CQVThread::IsCurrentThread() const { return runningId_.load() == std::this_thread::get_id(); }

void CQVThread::Stop()
{
    AppLog().Printf("Thread: Thread 0x%04X is waiting for thread '%s' (0x%04X)\n", CurrentThreadId(),
                    name_.c_str(), threadId_.load());
    if (IsCurrentThread()) {
        SignalStop();  // the thread cannot wait for itself; the owner joins later
    } else if (thread_.joinable()) {
        SignalStop();
        thread_.join();
        runningId_.store(std::thread::id());
    }
    AppLog().Printf("Thread: Thread 0x%04X is done waiting for thread '%s' (0x%04X)\n", CurrentThreadId(),
                    name_.c_str(), threadId_.load());
}

int CQVThread::TestAndClearFlag() { return flag_.exchange(0) ? 1 : 0; }

bool CQVThread::IsRunning() const { return !stop_.IsSet(); }

bool CQVThread::SignalStop()
{
    stop_.Set();
    return true;
}
