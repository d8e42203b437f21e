#pragma once
// The capture helper (zyr-capture, <prefix>/lib/zyr/) as the plug-in runs it for a live
// adapter: started with posix_spawn by its absolute path, with no environment and no shell,
// its standard output a pipe that carries a classic capture file, its standard error a
// second pipe that carries its reasons when it fails. The plug-in itself holds no
// capability; the helper is the one program that does, and only the group it belongs to
// may run it. The helper filters in the kernel: it is started with the filter, and each
// change goes to it as a line on its standard input (a socket). While it captures it says
// on standard error how many packets the kernel dropped; read_notes takes that in. Asked to
// hand over (SIGUSR1) it writes what the adapter has received and says how far its output
// reaches then; read_notes takes that in too.
// A move-only owner of the child and both pipes: destroying it ends the child (SIGTERM)
// and collects it. A helper that has not ended kEndBound after SIGTERM (stopped, or stuck in
// a driver) is ended by force (SIGKILL), and the plug-in's log says so: a host that closes
// the plug-in is never kept waiting for it.
// Threading: one owner; terminate() and send_filter() may be called from another thread
// while a reader blocks on the output (the owner keeps them apart from finish).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace qvn::net {

class capture_helper
{
public:
    // <prefix>/lib/zyr/zyr-capture, the prefix from platform::InstallPrefix().
    static std::string path();
    // How long a helper asked to end (SIGTERM) may take before it is ended by force.
    static constexpr std::chrono::milliseconds kEndBound{2000};

    capture_helper() = default;
    ~capture_helper();
    capture_helper(capture_helper&& other) noexcept;
    capture_helper& operator=(capture_helper&& other) noexcept;
    capture_helper(const capture_helper&) = delete;
    capture_helper& operator=(const capture_helper&) = delete;

    // Starts the helper on the adapter with the filter (none when empty); false with the
    // reason in `error` when it cannot even be started (missing, not ours to run).
    bool start(const std::string& adapter, const std::string& filter, std::string& error);
    // Hands the running helper a new filter (one line; line ends become spaces). False when
    // it did not take it within a second or has gone. Any thread but the reader's.
    bool send_filter(const std::string& text);
    // What the helper said meanwhile, without waiting: the kernel's drop count so far (0
    // until it says one); anything else it says is kept for finish. Reader's thread.
    uint64_t read_notes();
    // Asks the helper for every frame the adapter has received by now; once it has written
    // them, handed_over() reaches the length of its output up to there (read_notes takes the
    // answer in). Any thread, under the owner's lock with the reader.
    void ask_hand_over();
    // Bytes of output the helper last said it had written at a hand-over (0 before any), and
    // how many hand-overs it has said it made.
    uint64_t handed_over() const { return handed_over_; }
    uint64_t hand_overs() const { return hand_overs_; }
    // The read end of its output; the caller takes it over (and closes it).
    int take_output();
    // Asks it to end (SIGTERM); its output then ends.
    void terminate();
    // Ends it by force (SIGKILL) when it has not ended kEndBound after terminate(), and logs
    // that; its output then ends. True when it was ended so. Any thread, like terminate().
    bool end_overdue();
    // "stopped" while the helper is stopped (SIGSTOP, a debugger: it answers nothing until
    // it is continued), "gone" once it has ended, empty otherwise. Any thread.
    std::string condition() const;
    // Waits for it to end (ending it by force as above when asked to end before) and tells
    // why it ended: its own words from standard error, or its exit status when it said
    // nothing. Empty when it ended as asked.
    std::string finish();
    // Whether it ended because its adapter was set down and stayed down (after finish).
    bool set_down() const { return set_down_; }
    // Its exit status for that.
    static constexpr int kSetDownExit = 3;

private:
    void close_all();
    void take_notes(const char* bytes, size_t size);
    void end_by_force();

    pid_t pid_ = -1;
    std::string adapter_;
    std::chrono::steady_clock::time_point asked_at_{}; // when terminate() asked it to end
    bool forced_ = false;
    int output_ = -1;
    int errors_ = -1;
    int input_ = -1;
    bool asked_to_end_ = false;
    bool set_down_ = false;
    std::string notes_; // a line not ended yet
    std::string said_;  // what it said that was no note, for finish
    uint64_t dropped_ = 0;
    uint64_t handed_over_ = 0;
    uint64_t hand_overs_ = 0;
};

} // namespace qvn::net
