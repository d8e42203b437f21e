#pragma once
// The filter changes the plug-in hands to a running helper: one filter text a line on the
// helper's standard input. Each whole line is compiled (FilterCompiler) and installed in
// the kernel in place of the previous filter; a line that does not compile leaves the
// previous filter in place and is reported. The end of the input ends nothing: a helper
// run by hand with no input keeps capturing.
#include <pcap/pcap.h>

#include <functional>
#include <string>
#include <utility>

#include "FilterCompiler.h"
#include "PacketRing.h"

class FilterInput
{
public:
    // A line longer than this is no filter the plug-in sends; it is refused whole.
    static constexpr size_t kMaxLine = size_t(256) << 10;
    using Report = std::function<void(const std::string& text)>;

    FilterInput(int fd, FilterCompiler& compiler, Report refused)
        : fd_(fd), compiler_(compiler), refused_(std::move(refused))
    {
    }

    // The descriptor to wait on, or -1 once the input has ended.
    int fd() const { return fd_; }
    // Reads what is there (the descriptor is readable) and installs every whole line in
    // `ring`, compiled for the adapter's handle.
    void Serve(pcap_t* handle, PacketRing& ring);
    // Filters installed so far.
    unsigned installed() const { return installed_; }

private:
    void Install(pcap_t* handle, PacketRing& ring, const std::string& text);

    int fd_;
    FilterCompiler& compiler_;
    Report refused_;
    std::string pending_;
    bool discarding_ = false; // the rest of a line that grew too long
    unsigned installed_ = 0;
};
