/* A third-party host of the capture plug-in, written in plain C from its API alone, that writes
 * down every status it learns of the ports of one device, to be counted.
 *
 *     StatusCountingHost LIBRARY REPORT MODE FIRST COUNT [SLOW_MS [SLOW_STATUS]]
 *
 * MODE "callback": it hears statuses through its callback and writes "status PORT VALUE" for
 * each status event of ports FIRST to FIRST+COUNT-1; with SLOW_MS, the callback takes that long
 * over each SLOW_STATUS (by default "not initialised", -6) it hears, as a host busy in its
 * callback does. SLOW_MS -1: the callback closes the plug-in at that status instead, written
 * "closed in callback"; -2: it exits the program there (exit code 0), written "exiting"; -3: it
 * closes the plug-in and opens it again there, the first time only, written "opened again in
 * callback".
 * MODE "poll": no callback; it asks each port's status (MPC_GetStatus) every 20 ms, or every
 * SLOW_MS when given, and writes "polled PORT VALUE" at each change.
 * SIGUSR1 closes the plug-in and opens it again (on the host's own thread), written "reopened";
 * SIGTERM closes it and ends the program. Exit 0, or 2 on bad arguments or a library that does
 * not load. */
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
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
    int (*GetStatus)(int);
} mp;

static FILE* report;
static int first, count, slowMs, slowStatus = -6, callbackMode, openedAgain;
static int wake[2];

static void Open(void);
static void Close(void);

static void Sleep(int ms)
{
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0)
        ;
}

static void OnEvent(int port, int event, int value)
{
    if (event != 1 || port < first || port >= first + count)
        return;
    if (value == slowStatus && slowMs > 0)
        Sleep(slowMs);
    fprintf(report, "status %d %d\n", port, value);
    fflush(report);
    if (value == slowStatus && slowMs == -1) {
        mp.Close();
        fprintf(report, "closed in callback\n");
        fflush(report);
    } else if (value == slowStatus && slowMs == -2) {
        fprintf(report, "exiting\n");
        fflush(report);
        exit(0);
    } else if (value == slowStatus && slowMs == -3 && !openedAgain) {
        openedAgain = 1;
        Close();
        Open();
        fprintf(report, "opened again in callback\n");
        fflush(report);
    }
}

static void OnSignal(int signal)
{
    const char c = signal == SIGTERM ? 2 : 1;
    (void)!write(wake[1], &c, 1);
}

static void Open(void)
{
    mp.Open();
    if (callbackMode)
        mp.SetCallback(OnEvent);
}

static void Close(void)
{
    if (callbackMode)
        mp.SetCallback(NULL);
    mp.Close();
}

int main(int argc, char** argv)
{
    void* library;
    int polled[64];
    int i;
    if (argc < 6 || argc > 8 || pipe(wake) != 0) {
        fprintf(
            stderr,
            "usage: StatusCountingHost LIBRARY REPORT callback|poll FIRST COUNT [SLOW_MS [SLOW_STATUS]]\n");
        return 2;
    }
    callbackMode = strcmp(argv[3], "callback") == 0;
    first = atoi(argv[4]);
    count = atoi(argv[5]);
    slowMs = argc >= 7 ? atoi(argv[6]) : 0;
    if (argc == 8)
        slowStatus = atoi(argv[7]);
    if (count < 1 || count > 64 || (!callbackMode && strcmp(argv[3], "poll") != 0))
        return 2;
    report = fopen(argv[2], "w");
    library = report ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : NULL;
    if (!library)
        return 2;
    mp.SetCallback = (void (*)(EventCallback))dlsym(library, "MPC_SetCallback");
    mp.Open = (void (*)(void))dlsym(library, "MPC_Open");
    mp.Close = (void (*)(void))dlsym(library, "MPC_Close");
    mp.GetStatus = (int (*)(int))dlsym(library, "MPC_GetStatus");
    if (!mp.SetCallback || !mp.Open || !mp.Close || !mp.GetStatus)
        return 2;
    for (i = 0; i < count; ++i)
        polled[i] = 1; /* no status yet: every first read is a change */
    signal(SIGTERM, OnSignal);
    signal(SIGUSR1, OnSignal);
    Open();
    for (;;) {
        char c = 0;
        struct pollfd ready = {wake[0], POLLIN, 0};
        if (poll(&ready, 1, callbackMode ? 1000 : (slowMs > 0 ? slowMs : 20)) != 1) {
            if (callbackMode)
                continue;
            for (i = 0; i < count; ++i) {
                const int status = mp.GetStatus(first + i);
                if (status != polled[i]) {
                    polled[i] = status;
                    fprintf(report, "polled %d %d\n", first + i, status);
                    fflush(report);
                }
            }
            continue;
        }
        if (read(wake[0], &c, 1) != 1)
            continue;
        if (c == 2)
            break;
        Close();
        Open();
        fprintf(report, "reopened\n");
        fflush(report);
    }
    Close();
    fclose(report);
    return 0;
}
