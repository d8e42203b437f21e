// zyr-live-probe ADAPTER ADDRESS PORT COUNT: captures on the adapter through the plug-in's
// capture wrapper (so through the capture helper of the installed tree that ZYR_PREFIX names),
// sends COUNT datagrams to ADDRESS:PORT itself (out of that adapter), and exits 0 once the
// capture delivered them all;
// 1 with the wrapper's errors on standard error when it did not within ten seconds.
// Run by the installed-tree test as users in and outside the group zyr.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "capture/sip/pcap_capture.h"

int main(int argc, char** argv)
{
    sockaddr_in to{};
    if (argc != 5 || inet_pton(AF_INET, argv[2], &to.sin_addr) != 1) {
        std::fprintf(stderr, "usage: zyr-live-probe ADAPTER ADDRESS PORT COUNT\n");
        return 2;
    }
    const int port = std::atoi(argv[3]), count = std::atoi(argv[4]);
    std::atomic<int> seen{0};
    std::mutex lock;
    std::string errors;
    qvn::net::pcap_capture capture;
    capture.set_packet_callback([&](const pcap_pkthdr&, const uint8_t*) { ++seen; });
    capture.set_error_callback([&](const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        errors += text + "\n";
    });
    if (capture.set_filter("udp dst port " + std::to_string(port)) < 0 || !capture.open(argv[1], false)) {
        std::fprintf(stderr, "%s", errors.c_str());
        return 1;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    const char payload[64] = "zyr live probe";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int sent = 0; seen < count && std::chrono::steady_clock::now() < end;) {
        if (sent < count) {
            sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            ++sent;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    close(fd);
    capture.stop();
    std::printf("%d of %d datagrams captured\n", seen.load(), count);
    std::lock_guard<std::mutex> hold(lock);
    std::fprintf(stderr, "%s", errors.c_str());
    return seen >= count ? 0 : 1;
}
