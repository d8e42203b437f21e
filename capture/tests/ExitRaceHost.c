/* A third-party host of the capture plug-in, written in plain C, whose two threads meet in
 * an open or a close of the plug-in while one of them calls exit().
 *
 *     ExitRaceHost LIBRARY WAY SECONDS
 *
 * WAY:
 *   callback-closes-and-exits   the callback closes at the first call's start and then calls
 *                               exit(); the main thread opens as soon as the close begins
 *                               (the open waits for that close).
 *   main-exits-during-close     the callback closes at the first status; the main thread
 *                               calls exit() as soon as that close begins.
 *   callback-exits-during-close the main thread closes; the callback, with the first audio,
 *                               waits for that close to begin, opens (which is refused) and
 *                               calls exit().
 *   main-exits-beside-opens-and-closes
 *                               a second thread closes and opens the plug-in back to back;
 *                               the main thread calls exit() once it has begun.
 * The host's own status is 3, from every exit() it makes. 4 when the process was still there
 * SECONDS after the exit() should have ended it, 5 when the callback never acted, 2 on bad
 * arguments or a library that does not load. */
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef void (*EventCallback)(int port, int event, int value);

enum { kHostStatus = 3 };

static struct
{
    void (*SetCallback)(EventCallback);
    void (*Open)(void);
    void (*Close)(void);
    void (*AudioMonitor)(int, int);
    int (*DeviceCtrl)(int, int, const char*);
} mp;

static const char* way;
static atomic_int fired;
static atomic_int closeBegun;  /* the callback acted */
static atomic_int mainClosing; /* the main thread's close is about to begin */

static long NowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

static int Is(const char* name)
{
    return strcmp(way, name) == 0;
}

static int Matches(int event, int value)
{
    if (Is("main-exits-beside-opens-and-closes"))
        return 0;
    if (Is("callback-closes-and-exits"))
        return event == 8 && value != 0; /* a call state other than idle */
    if (Is("main-exits-during-close"))
        return event == 1;
    return event == 2 && value > 0;
}

static void OnEvent(int port, int event, int value)
{
    int expected = 0;
    if (event == 8 && value != 0)
        mp.AudioMonitor(port, 1);
    if (!Matches(event, value) || !atomic_compare_exchange_strong(&fired, &expected, 1))
        return;
    atomic_store(&closeBegun, 1);
    if (Is("callback-exits-during-close")) {
        while (!atomic_load(&mainClosing))
            sched_yield();
        usleep(1);
        mp.Open();
        exit(kHostStatus);
    }
    mp.Close();
    if (Is("callback-closes-and-exits"))
        exit(kHostStatus);
}

static void* OpensAndCloses(void* unused)
{
    (void)unused;
    for (;;) {
        mp.Close();
        atomic_store(&closeBegun, 1);
        mp.Open();
    }
    return NULL;
}

static int WaitFlag(atomic_int* flag, int seconds)
{
    long end = NowNs() + seconds * 1000000000L;
    while (!atomic_load(flag)) {
        if (NowNs() > end)
            return 0;
        usleep(200);
    }
    return 1;
}

static int Bind(void* library)
{
    mp.SetCallback = (void (*)(EventCallback))dlsym(library, "MPC_SetCallback");
    mp.Open = (void (*)(void))dlsym(library, "MPC_Open");
    mp.Close = (void (*)(void))dlsym(library, "MPC_Close");
    mp.AudioMonitor = (void (*)(int, int))dlsym(library, "MPC_AudioMonitor");
    mp.DeviceCtrl = (int (*)(int, int, const char*))dlsym(library, "MPC_DeviceCtrl");
    return mp.SetCallback && mp.Open && mp.Close && mp.AudioMonitor && mp.DeviceCtrl;
}

int main(int argc, char** argv)
{
    void* library;
    int seconds;
    if (argc != 4) {
        fprintf(stderr, "usage: ExitRaceHost LIBRARY WAY SECONDS\n");
        return 2;
    }
    way = argv[2];
    seconds = atoi(argv[3]);
    if (!Is("callback-closes-and-exits") && !Is("main-exits-during-close") &&
        !Is("callback-exits-during-close") && !Is("main-exits-beside-opens-and-closes")) {
        fprintf(stderr, "ExitRaceHost: no way %s\n", way);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library || !Bind(library)) {
        fprintf(stderr, "ExitRaceHost: %s\n", library ? "a name does not bind" : dlerror());
        return 2;
    }
    mp.DeviceCtrl(0, 6, "true");
    mp.SetCallback(OnEvent);
    mp.Open();
    if (Is("main-exits-beside-opens-and-closes")) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, OpensAndCloses, NULL) != 0)
            return 2;
    }
    if (!WaitFlag(&closeBegun, seconds)) {
        fprintf(stderr, "ExitRaceHost: the callback never acted\n");
        _exit(5);
    }
    if (Is("main-exits-during-close") || Is("main-exits-beside-opens-and-closes"))
        exit(kHostStatus);
    if (Is("callback-closes-and-exits")) {
        mp.Open();
    } else {
        atomic_store(&mainClosing, 1);
        mp.Close();
    }
    /* The callback's exit() ends the process, with this thread anywhere. */
    sleep((unsigned)seconds);
    fprintf(stderr, "ExitRaceHost: the process did not end\n");
    _exit(4);
}
