#pragma once
// The capture helper (zyr-capture, <prefix>/lib/zyr/) as the plug-in runs it for a live
// adapter: started with posix_spawn by its absolute path, with no environment and no shell,
// its standard output a pipe that carries a classic capture file, its standard error a
// second pipe that carries its reasons when it fails. The plug-in itself holds no
// capability; the helper is the one program that does, and only the group it belongs to
// may run it.
// A move-only owner of the child and both pipes: destroying it ends the child (SIGTERM)
// and collects it.
// Threading: one owner; terminate() may be called from another thread while a reader
// blocks on the output.
#include <sys/types.h>

#include <string>

namespace qvn::net {

class capture_helper
{
public:
    // <prefix>/lib/zyr/zyr-capture, the prefix from platform::InstallPrefix().
    static std::string path();

    capture_helper() = default;
    ~capture_helper();
    capture_helper(capture_helper&& other) noexcept;
    capture_helper& operator=(capture_helper&& other) noexcept;
    capture_helper(const capture_helper&) = delete;
    capture_helper& operator=(const capture_helper&) = delete;

    // Starts the helper on the adapter; false with the reason in `error` when it cannot
    // even be started (missing, not ours to run).
    bool start(const std::string& adapter, std::string& error);
    // The read end of its output; the caller takes it over (and closes it).
    int take_output();
    // Asks it to end (SIGTERM); its output then ends.
    void terminate();
    // Waits for it to end and tells why it ended: its own words from standard error, or
    // its exit status when it said nothing. Empty when it ended as asked.
    std::string finish();

private:
    void close_all();

    pid_t pid_ = -1;
    int output_ = -1;
    int errors_ = -1;
    bool asked_to_end_ = false;
};

} // namespace qvn::net
