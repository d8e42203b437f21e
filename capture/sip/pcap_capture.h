#pragma once
// A capture on a live adapter or a capture file, run on its own capture thread: packets are
// filtered in user space with a compiled filter program, capture files are replayed at
// their recorded pace (gaps clamped to 0..2 s) and over and over, every accepted packet goes
// to the packet callback and every failure to the error callback. A replay releases every
// packet that is due in one go and sleeps until the next one is due, but wakes no more
// often than every kReplayHandOverMs (100 ms, as late as a live adapter's frame may come), or
// when a host stopping in the middle of a call asks for what is due (hand_over_due); the batch
// callback marks the end of each such run of packets. A live adapter's packets come as the
// helper hands them over, within 120 ms, and hand_over_due asks the helper for what it holds.
// Only Ethernet captures are accepted; another link type fails the open with a clear text.
// Classic capture files are read by pcap_file_reader, records handed on in place; other
// files (pcapng and the like) through the library. A live adapter is opened by the capture
// helper (capture_helper.h), which holds the capture capabilities so that no host of the
// plug-in needs them; its classic capture stream is read by the same reader. The helper runs
// the filter in the kernel (it is started with the filter set by then and given each change),
// so a busy adapter's other traffic never leaves the kernel; the program applies here as well,
// as it does to files. Where the helper is missing or may not be run, opening the adapter
// fails with a text that says so.
// Threading: both callbacks run on the capture thread (the error callback also on the
// opener's thread for open failures and warnings; the drop callback on the capture thread).
// set_filter and stop may be called from any thread; stop from inside a callback does not
// wait for itself. Stop returns within a second whatever the capture is doing, or within
// capture_helper::kEndBound and a moment when a live adapter's helper does not end as asked
// (it is then ended by force, which the log says); set_filter
// on a live adapter waits at most a second for the helper to take the change.
#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/sip/capture_helper.h"
#include "capture/sip/pcap_file_reader.h"
#include "capture/sip/progress_wait.h"

namespace qvn::net {

class pcap_capture
{
public:
    using packet_callback = std::function<void(const pcap_pkthdr& header, const uint8_t* bytes)>;
    using error_callback = std::function<void(const std::string& text)>;
    // Called when the packets delivered so far are all there is for now: before a replay
    // waits for its next packet's time, at the end of each pass, and after each buffer of
    // a live capture. A receiver can hand them on in one go instead of one by one.
    using batch_callback = std::function<void()>;
    // Called on the capture thread when the kernel has dropped more of a live adapter's
    // packets (its buffer was full), with the total since the capture began.
    using drop_callback = std::function<void(uint64_t total)>;
    // A filter text longer than this is refused like one that does not compile (the plug-in
    // composes a few tens of KB at most).
    static constexpr size_t kMaxFilterText = size_t(64) << 10;
    // A replay hands its due packets over at most this often, so a packet is late by no more
    // than a live adapter's frame may be (the kernel's blocks of 50 ms and the helper's batch
    // of 20 ms: within 120 ms). A call's end and the next call's start a moment later still
    // reach the host apart and in order (each change goes with the port as it was then).
    // Every wake costs a timer's expiry and the device's worker a fresh look at each stream
    // it decodes: at 160 calls a wake every 20 ms made the path a third dearer.
    static constexpr int kReplayHandOverMs = 100;

    // Throws std::runtime_error("error loading pcap dynamic library") without the library.
    pcap_capture();
    ~pcap_capture();
    pcap_capture(const pcap_capture&) = delete;
    pcap_capture& operator=(const pcap_capture&) = delete;

    void set_packet_callback(packet_callback callback) { packet_ = std::move(callback); }
    void set_error_callback(error_callback callback) { error_ = std::move(callback); }
    void set_batch_callback(batch_callback callback) { batch_ = std::move(callback); }
    void set_drop_callback(drop_callback callback) { drop_ = std::move(callback); }

    bool open(const std::string& name, bool from_file);
    void stop();
    // Compiles the text and installs it (in a live adapter's helper too); negative when it
    // does not compile, takes longer than FilterCompiler::kLimitMs to compile (then
    // kFilterTooSlow, and said in the log), or `abandoned` tells (looked at while it compiles)
    // that the caller is stopping.
    int set_filter(const std::string& text, const std::function<bool()>& abandoned = {});
    static constexpr int kFilterTooSlow = -1000;
    bool start_dump(const std::string& path);
    bool stop_dump();

    // A replay hands on at once every packet due by now instead of at its next wake (up to
    // kReplayHandOverMs later), as a host stopping in the middle of a call needs: true once
    // the capture thread has handed them to the packet and batch callbacks, false after a
    // stop or when the wait gives up. A live adapter's helper is asked for every frame the
    // adapter has received by now (it and the kernel hold them up to 120 ms), and true comes
    // once the capture thread has handed those on the same way. The wait lasts while the
    // capture hands packets on; it gives up once nothing has moved for `silence` (a stopped
    // helper), and at `most` whatever moves.
    bool hand_over_due(std::chrono::milliseconds silence, std::chrono::milliseconds most);
    // What keeps a live adapter's helper from answering, as far as the system tells: "stopped"
    // (SIGSTOP, a debugger), "gone", or empty.
    std::string helper_condition();

    bool running() const { return running_.load(); }
    // Whether a live capture ended because its adapter was set down and stayed down (the
    // helper's word); told before the error callback hears of the end.
    bool adapter_set_down() const { return set_down_.load(); }
    uint64_t examined() const { return examined_.load(std::memory_order_relaxed); }
    uint64_t delivered() const { return delivered_.load(std::memory_order_relaxed); }
    // Times a replay slept for its next packets (a capture thread's wake-ups).
    uint64_t replay_waits() const { return replay_waits_.load(std::memory_order_relaxed); }

private:
    struct HandleCloser
    {
        void operator()(pcap_t* handle) const;
    };
    using Handle = std::unique_ptr<pcap_t, HandleCloser>;
    using Clock = std::chrono::steady_clock;

    static void handler(u_char* self, const pcap_pkthdr* header, const u_char* bytes);
    Handle open_handle(std::string& error);
    pcap_t* open_file(char* error);
    void run();
    int run_passes();
    int read_file();
    int read_live();
    bool open_live(std::string& error);
    bool hand_over_live(std::chrono::milliseconds silence, std::chrono::milliseconds most);
    uint64_t moved();
    template <class Done> bool wait_moving(progress_wait& patience, Done done);
    bool ask_helper(uint64_t& answers);
    bool helper_answered(uint64_t answers, uint64_t& length);
    void note_handed_on();
    std::string finish_helper();
    void end_batch();
    void read_helper_notes();
    void hand_filter_to_helper(const std::string& started_with);
    bool reopen();
    void on_packet(const pcap_pkthdr& header, const uint8_t* bytes);
    bool pace(const pcap_pkthdr& header);
    bool filter_accepts(const pcap_pkthdr& header, const uint8_t* bytes);
    void report(const std::string& text) const;
    void join_thread();
    void end_helper_in_time();

    std::string name_;
    bool from_file_ = false;
    packet_callback packet_;
    error_callback error_;
    batch_callback batch_;
    drop_callback drop_;

    // Classic capture files are read by the own reader (reading_), anything else through the
    // library's handle; set by open and by each reopening of a replayed file.
    pcap_file_reader reader_;
    bool reading_ = false;
    // The library's read buffer for a capture file: it outlives every handle (each closes its file).
    std::unique_ptr<char[]> file_buffer_;
    // The handle is swapped by the capture thread (replay passes) and interrupted by stop.
    std::mutex handle_lock_;
    Handle handle_;
    // A live adapter's helper, ended by stop and collected by the capture thread (handle_lock_).
    std::unique_ptr<capture_helper> helper_;
    std::string live_error_; // why a live capture ended by itself, capture thread only
    std::atomic<bool> set_down_{false};
    uint64_t kernel_dropped_ = 0;    // as the helper last said, capture thread only
    Clock::time_point notes_read_{}; // capture thread only
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::atomic<std::thread::id> capture_thread_{};

    // Replay pacing, capture thread only; the wait wakes early for stop.
    bool first_packet_ = true;
    uint64_t pass_packets_ = 0;
    timeval previous_{};
    Clock::time_point base_{};
    int64_t offset_us_ = 0;
    Clock::time_point last_wake_{}; // the replay's last wake after a wait
    Clock::time_point now_{};       // the replay's last reading of the clock
    std::mutex pace_lock_;
    std::condition_variable pace_wake_;
    // Hand-overs asked for and done (under pace_lock_); pace_done_ tells the ones who asked.
    uint64_t handover_asked_ = 0;
    uint64_t handover_done_ = 0;
    std::condition_variable pace_done_;
    // A live capture's stream handed on so far (bytes, under pace_lock_), as the capture
    // thread last said; one live hand-over at a time.
    uint64_t handed_on_ = 0;
    uint64_t said_handed_on_ = 0; // capture thread only
    std::mutex live_handover_lock_;

    std::mutex filter_lock_;
    std::shared_ptr<bpf_program> program_;
    std::string filter_text_;                 // the installed program's text
    std::atomic<uint64_t> filter_changes_{0}; // programs installed; written under filter_lock_
    // The capture thread's: the program it filters with and the installs it has seen.
    std::shared_ptr<bpf_program> running_program_;
    uint64_t seen_changes_ = 0;
    // Written by the capture thread alone (a plain add, no locked operation), read by any.
    std::atomic<uint64_t> examined_{0};
    std::atomic<uint64_t> delivered_{0};
    static void Count(std::atomic<uint64_t>& counter)
    {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    std::atomic<uint64_t> replay_waits_{0};

    std::atomic<bool> dump_enabled_{false};
    std::mutex dump_lock_;
    std::string dump_name_;
};

} // namespace qvn::net
