/* A third-party host of the capture plug-in, written in plain C, that recovers from a device
 * error as the tray recorder does: at the first error of an outage (status -1 to -5, -7 or
 * -8 of the port it follows) it closes the plug-in, unloads it, loads it again and opens it,
 * on its own thread, never inside a callback; a ready status (0) ends the outage. It follows
 * the first port it hears of, and the lowest.
 *
 *     ReloadingHost LIBRARY REPORT
 *
 * It also asks for the followed port's status (MPC_GetStatus) every 20 ms, as hosts that poll
 * do, and takes a device error read there as one heard.
 *
 * Writes to REPORT, a line each as it happens: "status PORT VALUE", "state PORT VALUE",
 * "caller PORT TEXT" (each caller ID heard), "polled PORT VALUE" (each change of the status
 * read) and "reload". Runs until SIGTERM, then closes the plug-in. Exit 0, or 2 on bad
 * arguments or a library that does not load. */
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef void (*EventCallback)(int port, int event, int value);

static struct
{
    void (*SetCallback)(EventCallback);
    void (*Open)(void);
    void (*Close)(void);
    const char* (*GetCallerID)(int);
    int (*GetStatus)(int);
} mp;

static FILE* report;
static atomic_int followed; /* the port followed, 0 for none yet */
static atomic_int armed = 1;
static int wake[2];    /* the callback asks the host's thread for a reload (1), SIGTERM to end (2) */
static int polled = 0; /* the status last read by asking */

static void Note(const char* what, int port, int value)
{
    fprintf(report, "%s %d %d\n", what, port, value);
    fflush(report);
}

static int IsDeviceError(int status)
{
    return (status <= -1 && status >= -5) || status == -7 || status == -8;
}

static void OnEvent(int port, int event, int value)
{
    int active = atomic_load(&followed);
    if (active == 0 || port < active) {
        atomic_store(&followed, port);
        active = port;
    }
    if (port != active)
        return;
    if (event == 1) {
        Note("status", port, value);
        if (value == 0)
            atomic_store(&armed, 1);
        if (IsDeviceError(value) && atomic_exchange(&armed, 0)) {
            const char one = 1;
            (void)!write(wake[1], &one, 1);
        }
    } else if (event == 8) {
        Note("state", port, value);
    } else if (event == 9 && mp.GetCallerID(port)[0]) {
        fprintf(report, "caller %d %s\n", port, mp.GetCallerID(port));
        fflush(report);
    }
}

static void OnTerm(int signal)
{
    const char two = 2;
    (void)signal;
    (void)!write(wake[1], &two, 1);
}

static void* Load(const char* path)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return NULL;
    mp.SetCallback = (void (*)(EventCallback))dlsym(library, "MPC_SetCallback");
    mp.Open = (void (*)(void))dlsym(library, "MPC_Open");
    mp.Close = (void (*)(void))dlsym(library, "MPC_Close");
    mp.GetCallerID = (const char* (*)(int))dlsym(library, "MPC_GetCallerID");
    mp.GetStatus = (int (*)(int))dlsym(library, "MPC_GetStatus");
    if (!mp.SetCallback || !mp.Open || !mp.Close || !mp.GetCallerID || !mp.GetStatus) {
        dlclose(library);
        return NULL;
    }
    mp.Open();
    mp.SetCallback(OnEvent);
    return library;
}

static void Unload(void* library)
{
    mp.SetCallback(NULL);
    mp.Close();
    dlclose(library);
}

int main(int argc, char** argv)
{
    void* library;
    if (argc != 3 || pipe(wake) != 0) {
        fprintf(stderr, "usage: ReloadingHost LIBRARY REPORT\n");
        return 2;
    }
    report = fopen(argv[2], "w");
    library = report ? Load(argv[1]) : NULL;
    if (!library) {
        fprintf(stderr, "ReloadingHost: %s\n", report ? "the library does not load" : "no report");
        return 2;
    }
    signal(SIGTERM, OnTerm);
    for (;;) {
        char c = 0;
        struct pollfd ready = {wake[0], POLLIN, 0};
        if (poll(&ready, 1, 20) != 1) {
            const int port = atomic_load(&followed);
            const int status = port ? mp.GetStatus(port) : polled;
            if (status != polled) {
                polled = status;
                Note("polled", port, status);
                if (IsDeviceError(status) && atomic_exchange(&armed, 0))
                    c = 1;
            }
            if (c != 1)
                continue;
        } else if (read(wake[0], &c, 1) != 1) {
            continue;
        }
        if (c == 2)
            break;
        fprintf(report, "reload\n");
        fflush(report);
        Unload(library);
        atomic_store(&followed, 0);
        polled = 0;
        library = Load(argv[1]);
        if (!library)
            return 2;
    }
    Unload(library);
    fclose(report);
    return 0;
}
