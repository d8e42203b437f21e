/* A third-party host of the capture plug-in, written in plain C: it loads the library by
 * path, binds the extern "C" names and serialises its callback with a plain (not recursive)
 * mutex. Inside the callback it takes the audio and, when a call ends, drains the port and
 * switches its audio monitor off, under that mutex.
 *
 *     LockingHost LIBRARY REPORT CALLS SECONDS
 *
 * Records CALLS calls, closes the plug-in and writes REPORT: one line per call state seen
 * ("state PORT VALUE"), per caller ("caller PORT TEXT") and per call ("audio CALL BYTES"),
 * after a line "stuck" when the callback still held the lock at the end, and the number of
 * callbacks made on the host's own thread, from inside one of its calls ("own-thread N").
 * Exit 0 when CALLS calls ended within SECONDS, 1 when not (the report holds what was seen,
 * and the plug-in is left open: its thread may be stuck in this host's callback), 2 on bad
 * arguments or a library that does not load. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef void (*EventCallback)(int port, int event, int value);

static struct
{
    void (*SetCallback)(EventCallback);
    void (*Open)(void);
    void (*Close)(void);
    int (*GetAudioData)(int, int, char*, char*, char*);
    void (*AudioMonitor)(int, int);
    const char* (*GetCallerID)(int);
} mp;

enum { kMaxLines = 256, kMaxCalls = 8, kChunk = 16384 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char lines[kMaxLines][96];
static int lineCount;
static long audio[kMaxCalls];
static int calls;             /* calls begun */
static int callPort;          /* the port of the call being recorded, 0 between calls */
static int audioPort;         /* the port whose audio goes to the last call begun */
static atomic_int callsEnded; /* read by main without the lock, which a stuck callback holds */
static int callsWanted;
static pthread_t hostThread;
static atomic_int ownThreadCalls;

static void Note(const char* format, int port, int value, const char* text)
{
    if (lineCount < kMaxLines) {
        if (text)
            snprintf(lines[lineCount], sizeof lines[0], format, port, text);
        else
            snprintf(lines[lineCount], sizeof lines[0], format, port, value);
        ++lineCount;
    }
}

static void Drain(int port)
{
    static char first[kChunk], second[kChunk];
    int n;
    while ((n = mp.GetAudioData(port, kChunk, first, second, NULL)) > 0)
        if (calls > 0)
            audio[calls - 1] += n;
}

static void OnEvent(int port, int event, int value)
{
    if (pthread_equal(pthread_self(), hostThread))
        atomic_fetch_add(&ownThreadCalls, 1);
    pthread_mutex_lock(&lock);
    if (event == 8 && callsEnded < callsWanted) {
        Note("state %d %d", port, value, NULL);
        if (value != 0 && callPort == 0 && calls < callsWanted) {
            callPort = audioPort = port;
            ++calls;
            mp.AudioMonitor(port, 1);
        } else if (value == 0 && port == callPort) {
            Drain(port);
            mp.AudioMonitor(port, 0);
            callPort = 0;
            ++callsEnded;
        }
    } else if (event == 9 && callsEnded < callsWanted) {
        const char* caller = mp.GetCallerID(port);
        if (caller && caller[0])
            Note("caller %d %s", port, 0, caller);
    } else if (event == 2 && port == audioPort) {
        /* also after the call's end: what the port kept of it comes this way */
        Drain(port);
    }
    pthread_mutex_unlock(&lock);
}

static int Bind(void* library)
{
    mp.SetCallback = (void (*)(EventCallback))dlsym(library, "MPC_SetCallback");
    mp.Open = (void (*)(void))dlsym(library, "MPC_Open");
    mp.Close = (void (*)(void))dlsym(library, "MPC_Close");
    mp.GetAudioData = (int (*)(int, int, char*, char*, char*))dlsym(library, "MPC_GetAudioData");
    mp.AudioMonitor = (void (*)(int, int))dlsym(library, "MPC_AudioMonitor");
    mp.GetCallerID = (const char* (*)(int))dlsym(library, "MPC_GetCallerID");
    return mp.SetCallback && mp.Open && mp.Close && mp.GetAudioData && mp.AudioMonitor && mp.GetCallerID;
}

/* Waits a while for the lock: a callback stuck with it holds still, and what it noted is
 * read all the same. */
static int WriteReport(const char* path)
{
    FILE* out = fopen(path, "w");
    struct timespec until;
    int i, locked;
    if (!out)
        return 0;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;
    locked = pthread_mutex_timedlock(&lock, &until) == 0;
    if (!locked)
        fprintf(out, "stuck\n");
    fprintf(out, "own-thread %d\n", atomic_load(&ownThreadCalls));
    for (i = 0; i < lineCount; ++i)
        fprintf(out, "%s\n", lines[i]);
    for (i = 0; i < calls; ++i)
        fprintf(out, "audio %d %ld\n", i, audio[i]);
    if (locked)
        pthread_mutex_unlock(&lock);
    return fclose(out) == 0;
}

int main(int argc, char** argv)
{
    void* library;
    time_t deadline;
    int done = 0;
    if (argc != 5 || atoi(argv[3]) < 1 || atoi(argv[3]) > kMaxCalls || atoi(argv[4]) < 1) {
        fprintf(stderr, "usage: LockingHost LIBRARY REPORT CALLS SECONDS\n");
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library || !Bind(library)) {
        fprintf(stderr, "LockingHost: %s\n", library ? "a name does not bind" : dlerror());
        return 2;
    }
    callsWanted = atoi(argv[3]);
    hostThread = pthread_self();
    deadline = time(NULL) + atoi(argv[4]);
    mp.SetCallback(OnEvent);
    mp.Open();
    while (!done && time(NULL) < deadline) {
        usleep(50000);
        done = atomic_load(&callsEnded) >= callsWanted;
    }
    if (!done) {
        WriteReport(argv[2]);
        _exit(1);
    }
    mp.Close();
    mp.SetCallback(NULL);
    if (!WriteReport(argv[2]))
        return 2;
    dlclose(library);
    return 0;
}
