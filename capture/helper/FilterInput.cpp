/*
 * Reads filter lines from a descriptor and installs each one in a packet ring. Serve splits the
 * bytes it reads on newlines and carries an unfinished line over in pending_ between calls.
 * Install compiles a line and hands the program to the ring, reporting any refusal.
 */
#include "FilterInput.h"

#include <errno.h>
#include <unistd.h>

void FilterInput::Serve(pcap_t* handle, PacketRing& ring)
{
    char buffer[16384];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // Setting fd_ to -1 tells the caller through fd() to stop waiting on this descriptor. The
        // descriptor itself is not closed here.
        fd_ = -1; // ended, or no input to read at all
        return;
    }
    // A stop request ends the loop, and the rest of this read is dropped.
    for (ssize_t i = 0; i < n && !compiler_.stopped(); ++i) {
        const char c = buffer[i];
        if (c != '\n') {
            if (!discarding_)
                pending_.push_back(c);
            // The oversized line's bytes are dropped until its newline, so it yields one refusal
            // rather than a cut-short filter.
            if (pending_.size() > kMaxLine) {
                pending_.clear();
                discarding_ = true;
            }
            continue;
        }
        if (discarding_)
            refused_("a filter line longer than " + std::to_string(kMaxLine) + " bytes");
        else
            Install(handle, ring, pending_);
        pending_.clear();
        discarding_ = false;
    }
}

void FilterInput::Install(pcap_t* handle, PacketRing& ring, const std::string& text)
{
    bpf_program program = {};
    std::string why;
    if (!compiler_.Compile(handle, text, program, why)) {
        // A compile that the stop request ended is not reported.
        if (!compiler_.stopped())
            refused_(why);
        return;
    }
    const bool set = ring.SetFilter(program);
    // Freed whether or not the ring accepted it.
    pcap_freecode(&program);
    if (!set)
        refused_(ring.error());
    else
        ++installed_;
}
