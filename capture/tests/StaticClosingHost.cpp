// A third-party host of the capture plug-in in C++, built against the API's header and
// linked with the library, that closes the plug-in from the destructor of a static object
// it made before MP_Open: a global object, or a function's local static. exit() runs such a
// destructor after the plug-in's own exit handler (registered later, at the open) has closed
// the plug-in and the plug-in's static objects are gone.
//
//     StaticClosingHost REPORT global|local main|callback SECONDS
//
// It switches the port's audio monitor on at the first call's start. Once a second of that
// call's audio has come, it ends with the plug-in open: main returns 3 ("main"), or the
// callback that brought the audio calls exit(3) ("callback"). The destructor closes the
// plug-in three times (MP_Close, MPC_Close, MP_Close) and then writes "audio BYTES" and
// "closed-in-destructor" to REPORT. Exit 3; 1 when no second of audio came within SECONDS
// (the plug-in is closed first); 2 on bad arguments.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "capture/MultiZyR.h"

namespace {

constexpr long kSecondOfAudio = 8000;

// Plain data: nothing of it is destroyed before the destructors that use it.
char g_report[4096];
std::atomic<long> g_audio{0};
std::atomic<int> g_port{0};
std::atomic<bool> g_exitFromCallback{false};
std::atomic<bool> g_exitAsked{false};

struct Closer
{
    Closer() = default;
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer()
    {
        MP_Close();
        MPC_Close();
        MP_Close();
        if (FILE* out = std::fopen(g_report, "a")) {
            std::fprintf(out, "audio %ld\nclosed-in-destructor\n", g_audio.load());
            std::fclose(out);
        }
    }
};

// Made before main, so destroyed after everything made later; emplaced when it is the closer.
std::optional<Closer> g_globalCloser;

void MakeLocalCloser()
{
    static Closer closer;
}

void OnEvent(int port, int event, int value)
{
    if (event == EVENT_CALL_STATE && value != CALL_IDLE && g_port.load() == 0) {
        g_port.store(port);
        MP_AudioMonitor(port, 1);
    } else if (event == EVENT_AUDIO && port == g_port.load()) {
        static char first[16384];
        int n;
        while ((n = MP_GetAudioData(port, sizeof first, first, nullptr, nullptr)) > 0)
            g_audio.fetch_add(n);
        if (g_exitFromCallback.load() && g_audio.load() >= kSecondOfAudio && !g_exitAsked.exchange(true))
            std::exit(3);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[2], "global") && std::strcmp(argv[2], "local")) ||
        (std::strcmp(argv[3], "main") && std::strcmp(argv[3], "callback")) || std::atoi(argv[4]) < 1 ||
        std::strlen(argv[1]) >= sizeof g_report) {
        std::fprintf(stderr, "usage: StaticClosingHost REPORT global|local main|callback SECONDS\n");
        return 2;
    }
    std::strcpy(g_report, argv[1]);
    if (std::strcmp(argv[2], "global") == 0)
        g_globalCloser.emplace();
    else
        MakeLocalCloser();
    g_exitFromCallback.store(std::strcmp(argv[3], "callback") == 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
    MP_SetCallback(OnEvent);
    MP_Open();
    while (g_audio.load() < kSecondOfAudio && std::chrono::steady_clock::now() < deadline)
        usleep(5000);
    if (g_audio.load() < kSecondOfAudio) {
        MP_Close();
        return 1;
    }
    if (!g_exitFromCallback.load())
        return 3;
    for (;;) // the callback ends the process
        usleep(100000);
}
