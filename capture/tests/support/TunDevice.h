#pragma once
// A tun device of a chosen hardware type (and so of a chosen capture link type) in the
// calling thread's network namespace, up while the object lives; IP packets written into it
// arrive on the device as if from the tunnel's far end. Needs CAP_NET_ADMIN.
// Before the kernel's headers, which then leave its names alone.
#include <net/if.h>

#include <fcntl.h>
#include <linux/if_arp.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testtun {

// A tun device of the given hardware type, up, while the object lives.
class Tun
{
public:
    Tun(const char* name, int hardwareType) : fd_(open("/dev/net/tun", O_RDWR | O_CLOEXEC))
    {
        ifreq request{};
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        ok_ = fd_ >= 0 && ioctl(fd_, TUNSETIFF, &request) == 0 &&
              (hardwareType == ARPHRD_NONE || ioctl(fd_, TUNSETLINK, hardwareType) == 0) &&
              std::system((std::string("ip link set ") + name + " up >/dev/null 2>&1").c_str()) == 0;
    }
    ~Tun()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ok() const { return ok_; }
    // An IPv4 or IPv6 packet, as it stands; false unless all of it went in.
    bool Write(const std::vector<uint8_t>& packet) const
    {
        return write(fd_, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
    }

private:
    int fd_;
    bool ok_ = false;
};

} // namespace testtun
