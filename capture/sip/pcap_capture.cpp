#include "capture/sip/pcap_capture.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "capture/PluginLog.h"
#include "capture/helper/FilterCompiler.h"
#include "capture/sip/pcap_library.h"

namespace qvn::net {

namespace {
constexpr int kSnapLength = 65535;
constexpr int64_t kMaxGapUs = 2'000'000;
constexpr size_t kFileBuffer = size_t(1) << 20;
} // namespace

void pcap_capture::HandleCloser::operator()(pcap_t* handle) const
{
    Pcap().pcap_close(handle);
}

pcap_capture::pcap_capture()
{
    if (!LoadPcapLibrary())
        throw std::runtime_error("error loading pcap dynamic library");
}

pcap_capture::~pcap_capture()
{
    stop();
    join_thread();
}

void pcap_capture::report(const std::string& text) const
{
    if (error_)
        error_(text);
}

// The library reads a capture file a record at a time through the file's buffer: with the
// default buffer that is a system call every 4 KiB, with this one every MiB.
pcap_t* pcap_capture::open_file(char* error)
{
    if (!Pcap().pcap_fopen_offline)
        return Pcap().pcap_open_offline(name_.c_str(), error);
    FILE* file = std::fopen(name_.c_str(), "rb");
    if (!file)
        return Pcap().pcap_open_offline(name_.c_str(), error); // its own text for the failure
    if (!file_buffer_)
        file_buffer_ = std::make_unique<char[]>(kFileBuffer);
    std::setvbuf(file, file_buffer_.get(), _IOFBF, kFileBuffer);
    pcap_t* handle = Pcap().pcap_fopen_offline(file, error);
    if (!handle)
        std::fclose(file);
    return handle;
}

namespace {

std::string ForeignLinkType(const std::string& name, int type)
{
    const char* typeName = Pcap().pcap_datalink_val_to_name(type);
    return "'" + name + "' has link type " + (typeName ? typeName : std::to_string(type)) +
           "; only Ethernet captures are decoded";
}

} // namespace

pcap_capture::Handle pcap_capture::open_handle(std::string& error)
{
    char buffer[PCAP_ERRBUF_SIZE] = {};
    Handle handle(open_file(buffer));
    error = buffer;
    if (handle && Pcap().pcap_datalink(handle.get()) != DLT_EN10MB) {
        error = ForeignLinkType(name_, Pcap().pcap_datalink(handle.get()));
        handle.reset();
    }
    return handle;
}

// Starts the helper on the adapter and reads its stream's header: the helper writes it once
// the adapter is open, or ends with its reason.
bool pcap_capture::open_live(std::string& error)
{
    std::string filter;
    {
        std::lock_guard<std::mutex> guard(filter_lock_);
        filter = filter_text_;
    }
    auto helper = std::make_unique<capture_helper>();
    if (!helper->start(name_, filter, error))
        return false;
    const bool ok = reader_.open_fd(helper->take_output());
    if (!ok) {
        helper->terminate();
        const std::string said = helper->finish();
        error = reader_.link_type() >= 0 ? ForeignLinkType(name_, static_cast<int>(reader_.link_type()))
                : said.empty()           ? "the capture helper " + capture_helper::path() + " sent no capture"
                                         : said;
        reader_.close();
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(handle_lock_);
        helper_ = std::move(helper);
    }
    kernel_dropped_ = 0;
    notes_read_ = Clock::now();
    said_handed_on_ = 0;
    {
        std::lock_guard<std::mutex> guard(pace_lock_);
        handed_on_ = 0;
    }
    hand_filter_to_helper(filter);
    return true;
}

// A filter set while the helper was starting reaches it now (set_filter found no helper yet).
void pcap_capture::hand_filter_to_helper(const std::string& started_with)
{
    std::string filter;
    {
        std::lock_guard<std::mutex> guard(filter_lock_);
        filter = filter_text_;
    }
    if (filter == started_with)
        return;
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (helper_)
        helper_->send_filter(filter);
}

// The helper's drop count, looked at a few times a second while packets flow.
void pcap_capture::read_helper_notes()
{
    const auto now = Clock::now();
    if (now - notes_read_ < std::chrono::milliseconds(250))
        return;
    notes_read_ = now;
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(handle_lock_);
        if (!helper_)
            return;
        dropped = helper_->read_notes();
    }
    if (dropped > kernel_dropped_) {
        kernel_dropped_ = dropped;
        if (drop_)
            drop_(dropped);
    }
}

std::string pcap_capture::finish_helper()
{
    std::unique_ptr<capture_helper> helper;
    {
        std::lock_guard<std::mutex> guard(handle_lock_);
        helper = std::move(helper_);
    }
    if (!helper)
        return {};
    std::string said = helper->finish();
    set_down_ = helper->set_down();
    return said;
}

bool pcap_capture::open(const std::string& name, bool from_file)
{
    stop();
    join_thread();
    name_ = name;
    from_file_ = from_file;
    first_packet_ = true;
    last_wake_ = {};
    stopping_ = false;
    live_error_.clear();
    set_down_ = false;
    if (!from_file_) {
        std::string error;
        if (!open_live(error)) {
            report(error);
            return false;
        }
        reading_ = true;
        running_ = true;
        thread_ = std::thread(&pcap_capture::run, this);
        return true;
    }
    reading_ = reader_.open(name);
    if (!reading_) {
        std::string error;
        Handle handle = open_handle(error);
        // A warning beside a valid handle is reported too; the capture still starts.
        if (!handle || !error.empty())
            report(error.empty() ? "could not open '" + name + "'" : error);
        if (!handle)
            return false;
        std::lock_guard<std::mutex> guard(handle_lock_);
        handle_ = std::move(handle);
    }
    running_ = true;
    thread_ = std::thread(&pcap_capture::run, this);
    return true;
}

void pcap_capture::run()
{
    capture_thread_ = std::this_thread::get_id();
    try {
        run_passes();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("PCap engine - unexpected exception");
    }
    stop_dump();
    {
        std::lock_guard<std::mutex> guard(handle_lock_);
        handle_.reset();
        if (helper_)
            helper_->terminate();
    }
    reader_.close();
    finish_helper();
    capture_thread_ = std::thread::id();
    std::lock_guard<std::mutex> guard(pace_lock_);
    running_ = false;
    pace_done_.notify_all(); // a hand-over asked for now has nothing left to wait for
}

int pcap_capture::run_passes()
{
    for (;;) {
        pcap_t* handle = handle_.get(); // only this thread replaces it
        if (stopping_ || (!handle && !reading_))
            return -2;
        pass_packets_ = 0;
        const int r = !from_file_ ? read_live()
                      : reading_  ? read_file()
                                  : Pcap().pcap_loop(handle, -1, &pcap_capture::handler,
                                                     reinterpret_cast<u_char*>(this));
        end_batch();
        if (r < 0 && r != PCAP_ERROR_BREAK) {
            report(!from_file_ ? live_error_ : reading_ ? reader_.error() : Pcap().pcap_geterr(handle));
            return r;
        }
        if (!from_file_ || r != 0 || stopping_)
            return r;
        if (pass_packets_ == 0) {
            // An empty file would otherwise be reopened at full speed for ever.
            report("capture file has no packets: '" + name_ + "'");
            return -1;
        }
        if (!reopen())
            return -1;
    }
}

// A live capture comes from the helper's stream; what it has handed over so far is one
// batch, ended before the reader waits for more. The stream ends when stop ends the helper,
// or when the helper fails (its reason is the error).
int pcap_capture::read_live()
{
    pcap_pkthdr header;
    const uint8_t* bytes = nullptr;
    for (;;) {
        if (stopping_.load(std::memory_order_relaxed))
            return PCAP_ERROR_BREAK;
        if (!reader_.record_buffered()) {
            read_helper_notes();
            end_batch();
            note_handed_on();
        }
        const int r = reader_.next(header, bytes);
        if (r == 1) {
            on_packet(header, bytes);
            continue;
        }
        if (stopping_)
            return PCAP_ERROR_BREAK;
        const std::string said = finish_helper();
        live_error_ = r < 0 ? reader_.error() + (said.empty() ? "" : " (" + said + ")")
                            : (said.empty() ? "the capture helper ended" : said);
        return -1;
    }
}

// A pass over a file that the own reader reads: a stop ends it before the next record, as
// the library's loop ends at its break.
int pcap_capture::read_file()
{
    pcap_pkthdr header;
    const uint8_t* bytes = nullptr;
    for (;;) {
        if (stopping_.load(std::memory_order_relaxed))
            return PCAP_ERROR_BREAK;
        const int r = reader_.next(header, bytes);
        if (r <= 0)
            return r;
        on_packet(header, bytes);
    }
}

void pcap_capture::end_batch()
{
    if (batch_)
        batch_();
}

bool pcap_capture::reopen()
{
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (stopping_)
        return false;
    handle_.reset();
    // The file may have been replaced by one the own reader does not read.
    reading_ = reader_.open(name_);
    if (!reading_) {
        std::string error;
        handle_ = open_handle(error);
        if (!handle_) {
            report(error);
            return false;
        }
    }
    first_packet_ = true;
    return true;
}

void pcap_capture::handler(u_char* self, const pcap_pkthdr* header, const u_char* bytes)
{
    reinterpret_cast<pcap_capture*>(self)->on_packet(*header, bytes);
}

void pcap_capture::on_packet(const pcap_pkthdr& header, const uint8_t* bytes)
{
    ++pass_packets_;
    if (from_file_ && !pace(header))
        return;
    if (!filter_accepts(header, bytes))
        return;
    Count(delivered_);
    if (packet_)
        packet_(header, bytes);
}

// Waits until the packet's place in the recorded schedule; false when stop came first.
// A replay wakes no more often than every kReplayHandOverMs and each wake releases every
// packet due by then, so a file costs a few wake-ups a second (not one per moment of the
// recording) and a packet is late by at most that, as a live adapter's frame may be.
bool pcap_capture::pace(const pcap_pkthdr& header)
{
    if (first_packet_) {
        first_packet_ = false;
        // The moment the first packet goes on, to the log's millisecond: where the replay's
        // schedule is anchored, as a capture begins on the wire. Logged before the anchor is
        // taken, so that the line's writing (milliseconds on a loaded machine) delays the
        // first packet no more than the rest.
        PluginLog().Printf("pcap_capture: the replay of '%s' begins with its first packet.\n", name_.c_str());
        previous_ = header.ts;
        base_ = now_ = Clock::now();
        offset_us_ = 0;
        if (last_wake_ == Clock::time_point{})
            last_wake_ = base_; // the replay's start
    }
    const int64_t gap =
        (int64_t(header.ts.tv_sec) - previous_.tv_sec) * 1'000'000 + header.ts.tv_usec - previous_.tv_usec;
    offset_us_ += std::clamp<int64_t>(gap, 0, kMaxGapUs);
    previous_ = header.ts;
    const auto due = base_ + std::chrono::microseconds(offset_us_);
    for (;;) {
        // Behind the schedule: no wait at all. The clock is read only when the last reading
        // does not show the packet due already (a clock read per packet was a tenth of a
        // replay's cost).
        if (due <= now_ || (now_ = Clock::now()) >= due)
            return !stopping_.load();
        end_batch(); // what is due now goes on before the wait
        replay_waits_.fetch_add(1, std::memory_order_relaxed);
        const auto wake = std::max(due, last_wake_ + std::chrono::milliseconds(kReplayHandOverMs));
        std::unique_lock<std::mutex> lock(pace_lock_);
        if (handover_done_ != handover_asked_) {
            handover_done_ = handover_asked_; // every packet due by the ask is handed on
            pace_done_.notify_all();
        }
        const bool woken = pace_wake_.wait_until(
            lock, wake, [this] { return stopping_.load() || handover_done_ != handover_asked_; });
        now_ = Clock::now();
        if (stopping_.load())
            return false;
        if (!woken) {
            last_wake_ = now_;
            return true;
        }
        // Asked to hand over: the packets due by now go on, the rest keep their time.
    }
}

// Tells a live hand-over waiting how far the stream has gone to the callbacks.
void pcap_capture::note_handed_on()
{
    const uint64_t consumed = reader_.consumed();
    if (consumed == said_handed_on_)
        return;
    said_handed_on_ = consumed;
    std::lock_guard<std::mutex> guard(pace_lock_);
    handed_on_ = consumed;
    pace_done_.notify_all();
}

// The helper's hand-overs said so far, then the ask; false without a helper.
bool pcap_capture::ask_helper(uint64_t& answers)
{
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (!helper_)
        return false;
    helper_->read_notes();
    answers = helper_->hand_overs();
    helper_->ask_hand_over();
    return true;
}

// Whether the helper has answered since `answers`, with the stream's length at its answer.
bool pcap_capture::helper_answered(uint64_t answers, uint64_t& length)
{
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (!helper_)
        return false;
    helper_->read_notes();
    length = helper_->handed_over();
    return helper_->hand_overs() > answers;
}

// What a hand-over's wait sees move: packets handed to the callbacks, the helper's stream
// read (a live capture's frames that the filter drops move only the stream).
uint64_t pcap_capture::moved()
{
    std::lock_guard<std::mutex> guard(pace_lock_);
    return delivered_.load(std::memory_order_relaxed) + handed_on_ + handover_done_;
}

bool pcap_capture::hand_over_live(std::chrono::milliseconds silence, std::chrono::milliseconds most)
{
    progress_wait patience(silence, most, moved());
    std::lock_guard<std::mutex> one(live_handover_lock_);
    uint64_t answers = 0, length = 0;
    if (!ask_helper(answers))
        return !running_.load();
    // Its answer comes on standard error, which the capture thread reads only between batches.
    while (!helper_answered(answers, length)) {
        if (!patience.lasts(moved()) || stopping_.load() || !running_.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return wait_moving(patience, [&] { return handed_on_ >= length; });
}

// Waits, under pace_lock_, until `done` or a stop, while the capture moves; true when done.
// A replay's packets move without a word to pace_done_: the wait looks again every 20 ms.
template <class Done> bool pcap_capture::wait_moving(progress_wait& patience, Done done)
{
    std::unique_lock<std::mutex> lock(pace_lock_);
    for (;;) {
        if (done())
            return true;
        if (stopping_.load() || !running_.load() ||
            !patience.lasts(delivered_.load(std::memory_order_relaxed) + handed_on_ + handover_done_))
            return false;
        pace_done_.wait_until(lock,
                              std::min(patience.next_look(), Clock::now() + std::chrono::milliseconds(20)));
    }
}

bool pcap_capture::hand_over_due(std::chrono::milliseconds silence, std::chrono::milliseconds most)
{
    if (!running_.load())
        return true;
    if (!from_file_)
        return hand_over_live(silence, most);
    progress_wait patience(silence, most, moved());
    uint64_t asked = 0;
    {
        std::lock_guard<std::mutex> guard(pace_lock_);
        asked = ++handover_asked_;
        pace_wake_.notify_all();
    }
    return wait_moving(patience, [&] { return handover_done_ >= asked; });
}

std::string pcap_capture::helper_condition()
{
    std::lock_guard<std::mutex> guard(handle_lock_);
    return helper_ ? helper_->condition() : std::string();
}

// The capture thread keeps its own share of the installed program and takes the lock only
// when set_filter has installed another since (two locked operations a packet were a tenth
// of the thread's own work); the program it ran last is released by the thread itself.
bool pcap_capture::filter_accepts(const pcap_pkthdr& header, const uint8_t* bytes)
{
    if (filter_changes_.load(std::memory_order_acquire) != seen_changes_) {
        std::lock_guard<std::mutex> guard(filter_lock_);
        running_program_ = program_;
        seen_changes_ = filter_changes_.load(std::memory_order_relaxed);
    }
    if (!running_program_)
        return true;
    Count(examined_);
    return Pcap().pcap_offline_filter(running_program_.get(), &header, bytes) != 0;
}

// Compiled in a process of its own with a bound on its time (FilterCompiler.h), as the helper
// compiles it: the compiler's optimiser takes minutes over some texts (a few hundred host
// terms), and the thread that sets the filter must stay free to stop. That process is the
// helper program started afresh, not a forked copy of the host (whose other threads may hold
// a lock at the fork that the copy then waits on for ever). A text too slow to compile is
// refused and said as such; the filter before it stays.
int pcap_capture::set_filter(const std::string& text, const std::function<bool()>& abandoned)
{
    if (text.size() > kMaxFilterText)
        return -1;
    std::shared_ptr<bpf_program> program(new bpf_program{}, [](bpf_program* p) {
        Pcap().pcap_freecode(p);
        delete p;
    });
    pcap_t* dead = Pcap().pcap_open_dead(DLT_EN10MB, kSnapLength);
    if (!dead)
        return -1;
    FilterCompiler compiler({Pcap().pcap_compile, Pcap().pcap_geterr, Pcap().pcap_freecode}, abandoned);
    compiler.StartAfresh(capture_helper::path(), DLT_EN10MB, kSnapLength);
    std::string error;
    const bool compiled = compiler.Compile(dead, text, *program, error);
    Pcap().pcap_close(dead);
    if (!compiled) {
        if (!compiler.tooSlow()) {
            // The reason, unless the compile was given up for a stop: the caller logs only the text.
            if (!error.empty() && !(abandoned && abandoned()))
                PluginLog().Printf("pcap_capture: *** ERROR *** The filter does not compile: %s\n",
                                   error.c_str());
            return -1;
        }
        PluginLog().Printf("pcap_capture: *** ERROR *** The filter is %s; it is not used.\n", error.c_str());
        return kFilterTooSlow;
    }
    {
        std::lock_guard<std::mutex> guard(filter_lock_);
        program_.swap(program); // the old program is released outside the packet path's use
        filter_text_ = text;
        filter_changes_.fetch_add(1, std::memory_order_release);
    }
    // A live adapter's helper filters in the kernel with the same text.
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (helper_)
        helper_->send_filter(text);
    return 0;
}

void pcap_capture::stop()
{
    {
        std::lock_guard<std::mutex> guard(handle_lock_);
        stopping_ = true;
        if (handle_)
            Pcap().pcap_breakloop(handle_.get());
        if (helper_)
            helper_->terminate(); // its stream ends, and with it the reader's wait
    }
    {
        std::lock_guard<std::mutex> guard(pace_lock_);
        pace_wake_.notify_all();
        pace_done_.notify_all();
    }
    if (capture_thread_.load() == std::this_thread::get_id())
        return; // a callback: it cannot wait for itself
    if (thread_.joinable()) {
        end_helper_in_time();
        thread_.join();
    }
}

// The capture thread reads the helper's stream until it ends: a helper that does not end
// when asked (stopped, stuck in a driver) is ended by force, or the stop would wait for ever.
void pcap_capture::end_helper_in_time()
{
    {
        std::unique_lock<std::mutex> lock(pace_lock_);
        if (pace_done_.wait_for(lock, capture_helper::kEndBound, [&] { return !running_.load(); }))
            return;
    }
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (helper_)
        helper_->end_overdue();
}

void pcap_capture::join_thread()
{
    if (!thread_.joinable())
        return;
    if (capture_thread_.load() == std::this_thread::get_id())
        thread_.detach(); // the capture thread is ending this capture itself
    else
        thread_.join();
}

bool pcap_capture::start_dump(const std::string&)
{
    return true;
}

// This wrapper writes no dump file (the tap device's writer does); the flag is never set.
bool pcap_capture::stop_dump()
{
    const bool enabled = dump_enabled_.load();
    if (enabled) {
        std::lock_guard<std::mutex> guard(dump_lock_);
        dump_name_.clear();
    }
    return enabled;
}

} // namespace qvn::net
