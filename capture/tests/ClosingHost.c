/* A third-party host of the capture plug-in, written in plain C, that closes the plug-in from
 * inside one of its callbacks, as a host does that stops when it hears of something. It
 * registers the event callback and the text callback (MPC_SetCallback2) and switches a
 * port's audio monitor on when a call begins there.
 *
 *     ClosingHost LIBRARY REPORT WHERE SECONDS
 *
 * WHERE names the callback that closes: "caller-id" (the text callback with the first
 * caller ID), "call-state" (the event callback with the first call's start) or "audio" (the
 * event callback with the first audio). After the close it waits a moment for callbacks
 * that still come, unloads the library and writes REPORT: "threads N" (how many threads
 * the callbacks came on), "own-thread N" (callbacks on the host's own thread),
 * "after-close N" (callbacks after the close returned) and "closed-in EVENT".
 * Exit 0 when it closed within SECONDS, 1 when not, 2 on bad arguments or a library that
 * does not load. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef void (*EventCallback)(int port, int event, int value);
typedef int (*TextCallback)(int port, int event, int zero, const char* text);

static struct
{
    void (*SetCallback)(EventCallback);
    void (*SetCallback2)(TextCallback);
    void (*Open)(void);
    void (*Close)(void);
    void (*AudioMonitor)(int, int);
} mp;

enum { kMaxThreads = 8 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_t threads[kMaxThreads];
static int threadCount;
static pthread_t hostThread;
static atomic_int ownThreadCalls;
static atomic_int closing;    /* the close has begun */
static atomic_int closed;     /* the close has returned */
static atomic_int afterClose; /* callbacks made after that */
static atomic_int closedIn;   /* the event whose callback closed */
static const char* where;

/* Notes the callback's thread; 0 when the host is closing and the callback must do nothing. */
static int Enter(void)
{
    pthread_t self = pthread_self();
    int i, known = 0;
    if (atomic_load(&closed))
        atomic_fetch_add(&afterClose, 1);
    if (pthread_equal(self, hostThread))
        atomic_fetch_add(&ownThreadCalls, 1);
    pthread_mutex_lock(&lock);
    for (i = 0; i < threadCount; ++i)
        known = known || pthread_equal(threads[i], self);
    if (!known && threadCount < kMaxThreads)
        threads[threadCount++] = self;
    pthread_mutex_unlock(&lock);
    return !atomic_load(&closing);
}

static void CloseFrom(int event)
{
    int expected = 0;
    if (!atomic_compare_exchange_strong(&closing, &expected, 1))
        return;
    atomic_store(&closedIn, event);
    mp.Close();
    atomic_store(&closed, 1);
}

static void OnEvent(int port, int event, int value)
{
    if (!Enter())
        return;
    if (event == 8 && value != 0) {
        mp.AudioMonitor(port, 1);
        if (strcmp(where, "call-state") == 0)
            CloseFrom(event);
    } else if (event == 2 && value > 0 && strcmp(where, "audio") == 0) {
        CloseFrom(event);
    }
}

static int OnText(int port, int event, int zero, const char* text)
{
    (void)port;
    (void)zero;
    if (!Enter())
        return 1;
    if (event == 9 && text && text[0] && strcmp(where, "caller-id") == 0)
        CloseFrom(event);
    return 1;
}

static int Bind(void* library)
{
    mp.SetCallback = (void (*)(EventCallback))dlsym(library, "MPC_SetCallback");
    mp.SetCallback2 = (void (*)(TextCallback))dlsym(library, "MPC_SetCallback2");
    mp.Open = (void (*)(void))dlsym(library, "MPC_Open");
    mp.Close = (void (*)(void))dlsym(library, "MPC_Close");
    mp.AudioMonitor = (void (*)(int, int))dlsym(library, "MPC_AudioMonitor");
    return mp.SetCallback && mp.SetCallback2 && mp.Open && mp.Close && mp.AudioMonitor;
}

static int WriteReport(const char* path)
{
    FILE* out = fopen(path, "w");
    if (!out)
        return 0;
    pthread_mutex_lock(&lock);
    fprintf(out, "threads %d\n", threadCount);
    pthread_mutex_unlock(&lock);
    fprintf(out, "own-thread %d\n", atomic_load(&ownThreadCalls));
    fprintf(out, "after-close %d\n", atomic_load(&afterClose));
    fprintf(out, "closed-in %d\n", atomic_load(&closedIn));
    return fclose(out) == 0;
}

int main(int argc, char** argv)
{
    void* library;
    time_t deadline;
    if (argc != 5 || atoi(argv[4]) < 1 ||
        (strcmp(argv[3], "caller-id") && strcmp(argv[3], "call-state") && strcmp(argv[3], "audio"))) {
        fprintf(stderr, "usage: ClosingHost LIBRARY REPORT caller-id|call-state|audio SECONDS\n");
        return 2;
    }
    where = argv[3];
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library || !Bind(library)) {
        fprintf(stderr, "ClosingHost: %s\n", library ? "a name does not bind" : dlerror());
        return 2;
    }
    hostThread = pthread_self();
    deadline = time(NULL) + atoi(argv[4]);
    mp.SetCallback(OnEvent);
    mp.SetCallback2(OnText);
    mp.Open();
    while (!atomic_load(&closed) && time(NULL) < deadline)
        usleep(20000);
    if (!atomic_load(&closed)) {
        WriteReport(argv[2]);
        _exit(1);
    }
    usleep(500000); /* callbacks that still come after the close */
    mp.SetCallback2(NULL);
    mp.SetCallback(NULL);
    dlclose(library);
    return WriteReport(argv[2]) ? 0 : 2;
}
