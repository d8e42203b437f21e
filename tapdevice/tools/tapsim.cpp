// tapsim: the tap model on a UDP port, for trying the Tq4MkII UDP client by hand.
//   tapsim [--listen ADDR:PORT]     (default 127.0.0.1:0; numeric addresses only)
// Prints "listening on PORT" once the socket is bound; log lines go to standard error.
// Ends on SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "tapdevice/Endpoint.h"
#include "tapdevice/TapLog.h"
#include "tapdevice/UDPTapModel.h"

int main(int argc, char** argv)
{
    std::string listen = "127.0.0.1:0";
    if (argc == 3 && std::strcmp(argv[1], "--listen") == 0) {
        listen = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: tapsim [--listen ADDR:PORT]\n");
        return 2;
    }
    auto endpoint = Tq4MkII::ParseEndpoint(listen);
    if (!endpoint) {
        std::fprintf(stderr, "tapsim: not a numeric ADDR:PORT: %s\n", listen.c_str());
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    StreamTapLog log(stderr);
    try {
        Tq4MkII::UDPTapModel model(log, *endpoint);
        std::printf("listening on %u\n", static_cast<unsigned>(model.Port()));
        std::fflush(stdout);
        std::thread server([&model] { model.Run(); });
        int signal = 0;
        sigwait(&signals, &signal);
        model.Stop();
        server.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tapsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
