// Preloaded into a program under test: holds the program's main thread (its event loop) from
// the moment the program writes a text (a log line) until the test lets it go, as a loaded
// machine may leave the loop unscheduled right after that line while other threads run on:
//   ZYR_LOOP_HOLD_AFTER    the text; the first write that holds it arms the hold;
//   ZYR_LOOP_HOLD_MARK     a file made once the main thread is held;
//   ZYR_LOOP_HOLD_RELEASE  a file whose appearance lets the main thread go on.
// The main thread is held where it waits for its next events (poll or ppoll): as it begins
// the wait or as it returns from it, before it acts on what woke it. It holds no lock of the
// program's there.
//   ZYR_SIGNAL_WATCH_HOLD  a file that, while it is there, holds each other thread that waits
//                          for signals (on a signal descriptor, or in sigtimedwait with a
//                          timeout: a signal watcher left unscheduled) before it waits: a
//                          signal sent meanwhile stays pending.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static atomic_int armed;
static atomic_int held;

static int OnMainThread(void)
{
    return (pid_t)syscall(SYS_gettid) == getpid();
}

// Once armed, the main thread's first pass here holds it until the release file appears.
static void HoldIfArmed(void)
{
    if (!atomic_load(&armed) || !OnMainThread() || atomic_exchange(&held, 1))
        return;
    const char* mark = getenv("ZYR_LOOP_HOLD_MARK");
    const char* release = getenv("ZYR_LOOP_HOLD_RELEASE");
    if (mark) {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    const struct timespec step = {0, 5 * 1000 * 1000};
    while (release && access(release, F_OK) != 0)
        nanosleep(&step, NULL);
}

// While the file named by ZYR_SIGNAL_WATCH_HOLD is there, a thread other than the main one
// that waits for signals (on a signal descriptor, or in sigtimedwait below) is held first.
static void HoldSignalWatch(void)
{
    const char* hold = getenv("ZYR_SIGNAL_WATCH_HOLD");
    const struct timespec step = {0, 5 * 1000 * 1000};
    if (hold && !OnMainThread())
        while (access(hold, F_OK) == 0)
            nanosleep(&step, NULL);
}

static void HoldWatcher(const struct pollfd* fds, nfds_t n)
{
    char path[64], target[64];
    if (n != 1 || !getenv("ZYR_SIGNAL_WATCH_HOLD") || OnMainThread())
        return;
    snprintf(path, sizeof path, "/proc/self/fd/%d", fds[0].fd);
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length > 0) {
        target[length] = 0;
        if (strstr(target, "signalfd"))
            HoldSignalWatch();
    }
}

ssize_t write(int fd, const void* data, size_t count)
{
    typedef ssize_t (*Next)(int, const void*, size_t);
    static Next next;
    if (!next)
        next = (Next)dlsym(RTLD_NEXT, "write");
    const char* text = getenv("ZYR_LOOP_HOLD_AFTER");
    if (text && *text && !atomic_load(&armed) && memmem(data, count, text, strlen(text)))
        atomic_store(&armed, 1);
    return next(fd, data, count);
}

int poll(struct pollfd* fds, nfds_t n, int timeout)
{
    typedef int (*Next)(struct pollfd*, nfds_t, int);
    static Next next;
    if (!next)
        next = (Next)dlsym(RTLD_NEXT, "poll");
    HoldWatcher(fds, n);
    HoldIfArmed();
    const int result = next(fds, n, timeout);
    HoldIfArmed();
    return result;
}

int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask)
{
    typedef int (*Next)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
    static Next next;
    if (!next)
        next = (Next)dlsym(RTLD_NEXT, "ppoll");
    HoldIfArmed();
    const int result = next(fds, n, timeout, mask);
    HoldIfArmed();
    return result;
}

int sigtimedwait(const sigset_t* set, siginfo_t* info, const struct timespec* timeout)
{
    typedef int (*Next)(const sigset_t*, siginfo_t*, const struct timespec*);
    static Next next;
    if (!next)
        next = (Next)dlsym(RTLD_NEXT, "sigtimedwait");
    if (timeout && (timeout->tv_sec || timeout->tv_nsec))
        HoldSignalWatch();
    return next(set, info, timeout);
}
