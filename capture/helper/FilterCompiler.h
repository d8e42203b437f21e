#pragma once
// Compiles a filter text for the helper's open capture handle in a child process of its
// own. The filter compiler's optimiser takes time that grows much faster than the text, and
// a process inside it heeds no signal handler: in a child it is bounded (killed when its
// time is up) and the helper itself stays free to end at SIGTERM at any moment (the child is
// killed as soon as the stop flag is set).
#include <signal.h>

#include <pcap/pcap.h>

#include <string>

class FilterCompiler
{
public:
    // Filters the plug-in composes (a base expression and a few hundred call streams)
    // compile in well under a second; a text that needs more is refused.
    static constexpr int kLimitMs = 10000;

    explicit FilterCompiler(const volatile sig_atomic_t& stop, int limitMs = kLimitMs)
        : stop_(stop), limitMs_(limitMs)
    {
    }

    // True with `program` filled (release it with pcap_freecode); false with the reason in
    // `error`, or when the stop flag was set meanwhile (then stopped() is true).
    bool Compile(pcap_t* handle, const std::string& text, bpf_program& program, std::string& error);
    bool stopped() const { return stop_ != 0; }

private:
    bool Collect(int fd, std::string& answer, std::string& error);

    const volatile sig_atomic_t& stop_;
    int limitMs_;
};
