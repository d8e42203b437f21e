#pragma once
// Compiles a filter text for a capture handle in a child process of its own. The filter
// compiler's optimiser takes time that grows much faster than the text (a few hundred host
// terms take it minutes), and a process inside it heeds no signal handler and a thread no
// stop: in a child it is bounded (killed when its time is up) and the caller itself stays
// free to end at any moment (the child is killed as soon as the caller's stop is asked).
// The capture helper compiles for its open adapter with the library it links; the plug-in,
// which loads the library itself, for a handle of no adapter with the functions it loaded.
#include <signal.h>

#include <pcap/pcap.h>

#include <functional>
#include <string>
#include <utility>

class FilterCompiler
{
public:
    // Filters the plug-in composes (a base expression and a few hundred call streams)
    // compile in well under a second; a text that needs more is refused.
    static constexpr int kLimitMs = 10000;

    // The capture library's functions the child calls.
    struct Library
    {
        int (*compile)(pcap_t*, bpf_program*, const char*, int, bpf_u_int32);
        char* (*geterr)(pcap_t*);
    };
    // Whether the caller is asked to stop (looked at every 100 ms while the child compiles).
    using Stop = std::function<bool()>;

    FilterCompiler(Library library, Stop stop, int limitMs = kLimitMs)
        : library_(library), stop_(std::move(stop)), limitMs_(limitMs)
    {
    }

    // True with `program` filled (release it with pcap_freecode); false with the reason in
    // `error`, or when the stop was asked meanwhile (then stopped() is true). A text that took
    // longer than the bound is refused too (then tooSlow() is true until the next Compile).
    bool Compile(pcap_t* handle, const std::string& text, bpf_program& program, std::string& error);
    bool stopped() const { return stop_ && stop_(); }
    bool tooSlow() const { return tooSlow_; }
    int limitMs() const { return limitMs_; }
    // The reason a too slow text is refused with.
    static std::string TooSlowReason(int limitMs);

private:
    bool Collect(int fd, std::string& answer, std::string& error);

    Library library_;
    Stop stop_;
    int limitMs_;
    bool tooSlow_ = false;
};
