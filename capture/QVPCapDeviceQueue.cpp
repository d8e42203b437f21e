// The capture device's packet queue (capture thread in, worker thread out), its filters and
// its control codes.
#include <algorithm>
#include <cstdio>

#include "capture/PacketGroupPool.h"
#include "capture/PluginLog.h"
#include "capture/QVPCapDevice.h"
#include "capture/helper/FilterCompiler.h"
#include "capture/sip/capture_helper.h"
#include "capture/sip/pcap_capture.h"
#include "capture/sip/pcap_library.h"
#include "capture/sip/progress_wait.h"
#include "common/QVSysUtils.h"

namespace {

constexpr size_t kMaxRtpFilter = 127;

// A filter text from the settings is put inside parentheses; an unbalanced one could close
// them and change what the rest of the composed filter means.
bool Balanced(const std::string& text)
{
    int depth = 0;
    for (char c : text) {
        if (c == '(')
            ++depth;
        if (c == ')' && --depth < 0)
            return false;
    }
    return depth == 0;
}

// A setting's filter text is put inside parentheses: one that is unbalanced is not used.
std::string SettingsFilter(const std::string& key, const std::string& text)
{
    PluginLog().Printf("%s=%s\n", key.c_str(), text.c_str());
    if (!Balanced(text)) {
        PluginLog().Printf("QVPCapDevice: *** ERROR *** %s has unbalanced parentheses; it is not used.\n",
                           key.c_str());
        return {};
    }
    return text;
}

// The next spare object's fields and the start of its frame buffer (an RTP frame's worth),
// asked for writing while the reader fetches the next record: the worker read the object
// last, on another core, so its lines would otherwise arrive only when Parse writes them.
void PrefetchForParse(const CQVIP* packet)
{
    const char* p = reinterpret_cast<const char*>(packet);
    for (size_t offset = 0; offset < 320; offset += 64)
        __builtin_prefetch(p + offset, 1);
}

} // namespace

void QVPCapDevice::ReadFilterSettings(const SettingsReader& settings)
{
    baseFilter_ = kBaseFilter;
    ipFilter_ = SettingsFilter("IPFilter", settings("IPFilter"));
    if (!ipFilter_.empty() && ipFilter_ != "ip")
        baseFilter_ = "(" + ipFilter_ + ") or " + baseFilter_;
    exclusionFilter_ = SettingsFilter("IPExclusionFilter", settings("IPExclusionFilter"));
}

// Empty when the setting's text compiles on its own (or the capture library is missing, which
// the start then reports); otherwise why it is not used, said in the log.
std::string QVPCapDevice::RefusedSettingsFilter(const std::string& key, const std::string& text)
{
    if (text.empty() || !qvn::net::LoadPcapLibrary())
        return {};
    pcap_t* dead = qvn::net::Pcap().pcap_open_dead(DLT_EN10MB, 65535);
    if (!dead)
        return {};
    FilterCompiler compiler(
        {qvn::net::Pcap().pcap_compile, qvn::net::Pcap().pcap_geterr, qvn::net::Pcap().pcap_freecode},
        [this] { return Closing(); });
    // In the helper started afresh, as the capture compiles (pcap_capture::set_filter).
    compiler.StartAfresh(qvn::net::capture_helper::path(), DLT_EN10MB, 65535);
    bpf_program program = {};
    std::string error;
    if (compiler.Compile(dead, text, program, error))
        qvn::net::Pcap().pcap_freecode(&program);
    qvn::net::Pcap().pcap_close(dead);
    if (compiler.stopped() || error.empty())
        return {};
    if (compiler.tooSlow())
        PluginLog().Printf("QVPCapDevice: *** ERROR *** %s is %s; it is not used: the capture goes on "
                           "without it.\n",
                           key.c_str(), error.c_str());
    else
        PluginLog().Printf("QVPCapDevice: *** ERROR *** %s does not compile (%s); it is not used.\n",
                           key.c_str(), error.c_str());
    return error;
}

// A setting's filter that would make the composed filter fail is not used: the composed filter
// then still compiles, and the capture keeps the rest of it in the kernel. So is one that the
// compiler takes longer than its bound over (a few hundred host terms): the capture goes on
// without it and loses no call, where the composed filter would be refused at each start and
// at each call's change. Looked at on the worker, which the device's close stops at once.
void QVPCapDevice::CheckFilterSettings()
{
    std::string ipFilter, exclusion;
    {
        std::lock_guard<std::mutex> guard(filterLock_);
        ipFilter = ipFilter_ == "ip" ? std::string() : ipFilter_;
        exclusion = exclusionFilter_;
    }
    const bool ipRefused = !RefusedSettingsFilter("IPFilter", ipFilter).empty();
    const bool exclusionRefused = !RefusedSettingsFilter("IPExclusionFilter", exclusion).empty();
    std::lock_guard<std::mutex> guard(filterLock_);
    if (ipRefused) {
        ipFilter_.clear();
        baseFilter_ = kBaseFilter;
    }
    if (exclusionRefused)
        exclusionFilter_.clear();
}

bool QVPCapDevice::DropExclusion()
{
    {
        std::lock_guard<std::mutex> guard(filterLock_);
        if (exclusionFilter_.empty())
            return false;
        exclusionFilter_.clear();
    }
    PluginLog().Printf("QVPCapDevice: *** ERROR *** IPExclusionFilter makes the capture's filter too slow to "
                       "compile; it is not used from now on: the capture goes on without it.\n");
    return true;
}

bool QVPCapDevice::Closing()
{
    return destroying_ || StopEvent().IsSet();
}

void QVPCapDevice::Accept(const pcap_pkthdr& header, const uint8_t* bytes, Source source)
{
    const uint64_t offered = offered_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (offered % 2048 == 0) {
        std::shared_ptr<qvn::net::pcap_capture> wrapper;
        {
            std::lock_guard<std::mutex> guard(wrapperLock_);
            wrapper = wrapper_;
        }
        const double examined = wrapper ? static_cast<double>(wrapper->examined()) : 0.0;
        PluginLog().Printf("QVPCapDevice::OnPacket: packet count %llu/%llu, %3.1f%%\n",
                           static_cast<unsigned long long>(offered),
                           static_cast<unsigned long long>(examined),
                           100.0 * static_cast<double>(offered) / examined);
    }
    if (header.caplen < kMinPacket || header.caplen > kMaxPacket || header.caplen != header.len)
        return;
    if (source != Source::kDirect)
        return AcceptIntoBatch(header, bytes, source);
    std::shared_ptr<CQVIP> packet = AllocatePacket();
    if (packet->Parse(bytes, header.caplen)) {
        packet->SetCaptureTime(header.ts.tv_sec, header.ts.tv_usec);
        Enqueue(std::move(packet));
    } else
        RecyclePacket(std::move(packet));
}

// The wrapper's packet is parsed into the newest spare object (likely still in the cache);
// an unparsed one leaves the object a spare.
void QVPCapDevice::AcceptIntoBatch(const pcap_pkthdr& header, const uint8_t* bytes, Source source)
{
    if (spares_.empty())
        TakeSpares();
    if (!spares_.back()->Parse(bytes, header.caplen))
        return;
    // The capture's time of the frame, not the moment it is handed on (a replay hands its
    // frames on in batches, a helper held up hands on seconds at once).
    spares_.back()->SetCaptureTime(header.ts.tv_sec, header.ts.tv_usec);
    parsed_.push_back(std::move(spares_.back()));
    spares_.pop_back();
    if (!spares_.empty())
        PrefetchForParse(spares_.back().get());
    if (parsed_.size() >= static_cast<size_t>(kDrainBatch))
        PushParsed(source);
}

// Spares come from the end of the free list (the objects given back last), up to a drain
// batch under one lock; when the list is empty a group of new objects is made in one
// allocation (each object shares the group's life).
void QVPCapDevice::TakeSpares()
{
    {
        std::lock_guard<std::mutex> guard(freeLock_);
        const size_t n = std::min(free_.size(), static_cast<size_t>(kDrainBatch));
        spares_.insert(spares_.end(), std::make_move_iterator(free_.end() - static_cast<ptrdiff_t>(n)),
                       std::make_move_iterator(free_.end()));
        free_.resize(free_.size() - n);
    }
    if (spares_.empty()) {
        std::shared_ptr<CQVIP> group = PacketGroupPool::Shared()->Take();
        for (size_t i = kObjectsPerAllocation; i-- > 0;)
            spares_.push_back(std::shared_ptr<CQVIP>(group, group.get() + i));
        allocated_.fetch_add(static_cast<uint32_t>(kObjectsPerAllocation), std::memory_order_relaxed);
    }
    heldSpares_.store(static_cast<uint32_t>(spares_.size()), std::memory_order_relaxed);
}

// Queues the capture thread's parsed packets under one lock and wakes the worker once. A
// replay's batch first waits for room (nothing is lost; a stop ends the wait and the batch
// is dropped); an adapter's batch drops the queue's oldest packets when it would overfill
// it, and their objects become the capture thread's spares.
void QVPCapDevice::PushParsed(Source source)
{
    if (parsed_.empty())
        return;
    {
        std::unique_lock<std::mutex> lock(queueLock_);
        if (IntakeRefuses(parsed_, source) ||
            (source == Source::kReplay && !WaitForRoom(lock, parsed_.size()))) {
            for (auto& packet : parsed_)
                spares_.push_back(std::move(packet));
        } else {
            for (auto& packet : parsed_) {
                if (queue_.size() >= kQueueCapacity) {
                    spares_.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                    CountLost();
                }
                queue_.push_back(std::move(packet));
            }
            SignalPackets();
        }
    }
    parsed_.clear();
    heldSpares_.store(static_cast<uint32_t>(spares_.size()), std::memory_order_relaxed);
}

std::shared_ptr<CQVIP> QVPCapDevice::AllocatePacket()
{
    {
        std::lock_guard<std::mutex> guard(freeLock_);
        if (!free_.empty()) {
            std::shared_ptr<CQVIP> packet = std::move(free_.back());
            free_.pop_back();
            return packet;
        }
    }
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        if (queue_.size() >= kQueueCapacity) {
            std::shared_ptr<CQVIP> oldest = std::move(queue_.front());
            queue_.pop_front();
            CountLost();
            return oldest;
        }
    }
    allocated_.fetch_add(1, std::memory_order_relaxed);
    return std::make_shared<CQVIP>();
}

// A replay's reader (the capture thread), holding the queue lock, waits while its packets
// would take the queue past the replay's limit, until the worker has taken a drain batch
// from it; false when the capture is being stopped.
bool QVPCapDevice::WaitForRoom(std::unique_lock<std::mutex>& lock, size_t packets)
{
    if (queue_.size() + packets <= kReplayQueueLimit)
        return !feedStopped_;
    SignalPackets();
    readerWaiting_ = true;
    room_.wait(lock, [&] { return feedStopped_ || queue_.size() + packets <= kReplayQueueLimit; });
    readerWaiting_ = false;
    return !feedStopped_;
}

// Under queueLock_: the worker took packets or the queue was cleared.
void QVPCapDevice::ReleaseReader()
{
    if (readerWaiting_ && queue_.size() + kDrainBatch <= kReplayQueueLimit)
        room_.notify_one();
}

// Ends a replay reader's wait for room, so that its capture can be stopped (joined) while
// the worker, which would make room, is the one stopping it.
void QVPCapDevice::StopFeeding()
{
    std::lock_guard<std::mutex> guard(queueLock_);
    feedStopped_ = true;
    room_.notify_all();
}

void QVPCapDevice::CountLost()
{
    const uint32_t lost = lost_.fetch_add(1) + 1;
    if (lost % 1024 == 0)
        PluginLog().Printf("QVPCapDevice::AllocatePacket: ### WARNING ### packets lost: %d.\n",
                           static_cast<int>(lost));
}

// Setting the event costs a system call (as does the worker's reset once the queue is
// empty), so it is set once while the queue holds packets: here for the first packet of an
// empty queue, for the wrapper's packets once per batch (PushParsed).
void QVPCapDevice::Enqueue(std::shared_ptr<CQVIP> packet)
{
    std::shared_ptr<CQVIP> dropped;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        if (IntakeRefuses(std::span(&packet, 1), Source::kDirect)) {
            dropped = std::move(packet);
        } else {
            // A spare object taken while the queue was full would push it past its bound.
            if (queue_.size() >= kQueueCapacity) {
                dropped = std::move(queue_.front());
                queue_.pop_front();
                CountLost();
            }
            queue_.push_back(std::move(packet));
            SignalPackets();
        }
    }
    if (dropped)
        RecyclePacket(std::move(dropped));
}

void QVPCapDevice::SignalPackets()
{
    if (packetSignalled_ || queue_.empty())
        return;
    packetEvent_.Set();
    packetSignalled_ = true;
}

std::shared_ptr<CQVIP> QVPCapDevice::TakeQueuedPacket()
{
    std::lock_guard<std::mutex> guard(queueLock_);
    if (queue_.empty()) {
        packetEvent_.Reset();
        packetSignalled_ = false;
        return nullptr;
    }
    std::shared_ptr<CQVIP> packet = std::move(queue_.front());
    queue_.pop_front();
    return packet;
}

void QVPCapDevice::RecyclePacket(std::shared_ptr<CQVIP> packet)
{
    std::lock_guard<std::mutex> guard(freeLock_);
    free_.push_back(std::move(packet));
}

// Also gives back the capture thread's own objects: called only while no capture thread runs.
void QVPCapDevice::ClearQueue()
{
    std::deque<std::shared_ptr<CQVIP>> old;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        old.swap(queue_);
        packetEvent_.Reset();
        packetSignalled_ = false;
        ReleaseReader();
    }
    std::lock_guard<std::mutex> guard(freeLock_);
    for (auto& packet : old)
        free_.push_back(std::move(packet));
    for (auto* held : {&parsed_, &spares_}) {
        for (auto& packet : *held)
            free_.push_back(std::move(packet));
        held->clear();
    }
    heldSpares_.store(0, std::memory_order_relaxed);
}

bool QVPCapDevice::HandOverReceived(HandOverBounds bounds)
{
    const std::thread::id worker = workerThread_.load();
    if (worker == std::thread::id() || worker == std::this_thread::get_id())
        return true;
    std::shared_ptr<qvn::net::pcap_capture> wrapper;
    {
        std::lock_guard<std::mutex> guard(wrapperLock_);
        wrapper = wrapper_;
    }
    const bool handed = !wrapper || wrapper->hand_over_due(bounds.silence, bounds.most);
    if (!handed)
        LogUnhandedCapture(*wrapper, bounds);
    return WaitDecoded(worker, bounds) && handed;
}

void QVPCapDevice::LogUnhandedCapture(qvn::net::pcap_capture& wrapper, HandOverBounds bounds)
{
    const std::string helper = wrapper.helper_condition();
    PluginLog().Printf(
        "QVPCapDevice::HandOverReceived: ### WARNING ### the capture of '%s' did not hand over "
        "its due packets%s%s%s (nothing moved for %d ms, or %d ms went by).\n",
        captureName_.c_str(), helper.empty() ? "" : ": its helper is ", helper.c_str(),
        helper == "stopped" ? " (SIGSTOP, or a debugger) and answers nothing" : "",
        static_cast<int>(bounds.silence.count()), static_cast<int>(bounds.most.count()));
}

// Until the worker has decoded everything queued (or ended), while it makes headway.
bool QVPCapDevice::WaitDecoded(std::thread::id worker, HandOverBounds bounds)
{
    std::unique_lock<std::mutex> lock(queueLock_);
    qvn::net::progress_wait patience(bounds.silence, bounds.most, decodedBatches_);
    for (;;) {
        if ((queue_.empty() && !decoding_) || workerThread_.load() != worker)
            return true;
        if (!patience.lasts(decodedBatches_))
            break;
        drained_.wait_until(lock, patience.next_look());
    }
    PluginLog().Printf("QVPCapDevice::HandOverReceived: ### WARNING ### %d queued packets were not decoded "
                       "(the worker made no headway for %d ms, or %d ms went by).\n",
                       static_cast<int>(queue_.size()), static_cast<int>(bounds.silence.count()),
                       static_cast<int>(bounds.most.count()));
    return false;
}

void QVPCapDevice::CloseIntake()
{
    // What the capture took before this moment the hand-over below brings in; what it took
    // since is the call going on after the stop.
    const int64_t began = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const bool whole = HandOverReceived(kCloseHandOver);
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        intakeClosed_ = true;
        closeBeganMicros_ = began;
    }
    // When the cut fell: what the capture took up to it (the hand-over's wait, longer on a
    // loaded machine) stays with the calls, and nothing after it.
    PluginLog().Printf("QVPCapDevice::CloseIntake: the capture of '%s' is cut for the close.\n",
                       captureName_.c_str());
    // What the capture queued between the hand-over and the cut is decoded too.
    const std::thread::id worker = workerThread_.load();
    if (worker != std::thread::id() && worker != std::this_thread::get_id())
        WaitDecoded(worker, kCloseHandOver);
    if (!whole)
        PluginLog().Printf("QVPCapDevice::CloseIntake: ### WARNING ### the close goes on without what the "
                           "capture of '%s' did not hand over: calls and audio it received after its last "
                           "hand-over are not recorded.\n",
                           captureName_.c_str());
}

// Under queueLock_: after the close's cut the capture's packets are counted, not queued. Only
// those that an adapter's capture took before the close began tell of a capture held up past
// the close's wait; a call that goes on after the stop hands over its later packets too.
bool QVPCapDevice::IntakeRefuses(std::span<const std::shared_ptr<CQVIP>> packets, Source source)
{
    if (!intakeClosed_)
        return false;
    size_t heldUp = 0;
    if (source == Source::kLive)
        for (const auto& packet : packets)
            heldUp += packet->HasCaptureTime() && packet->CaptureMicros() <= closeBeganMicros_;
    if (heldUp > 0 && heldUpAfterCut_ == 0)
        PluginLog().Printf(
            "QVPCapDevice::CloseIntake: ### WARNING ### the capture of '%s' handed over packets it took "
            "before the close began only after its cut (it was held up past the close's wait): they are not "
            "decoded, and a call they begin or carry is not recorded.\n",
            captureName_.c_str());
    heldUpAfterCut_ += heldUp;
    refusedAfterCut_ += packets.size();
    return true;
}

uint64_t QVPCapDevice::ReplayWaits() const
{
    std::lock_guard<std::mutex> guard(wrapperLock_);
    return wrapper_ ? wrapper_->replay_waits() : 0;
}

size_t QVPCapDevice::QueuedPackets() const
{
    std::lock_guard<std::mutex> guard(queueLock_);
    return queue_.size();
}

std::string QVPCapDevice::ComposeFilter() const
{
    std::lock_guard<std::mutex> guard(filterLock_);
    std::string text = baseFilter_.empty() ? std::string() : "(" + baseFilter_ + ")";
    for (const auto& [id, filter] : rtpFilters_) {
        if (filter.empty())
            continue;
        text += (text.empty() ? "(" : " or (") + filter + ")";
    }
    if (!exclusionFilter_.empty())
        text = text.empty() ? "not (" + exclusionFilter_ + ")"
                            : "(" + text + ") and not (" + exclusionFilter_ + ")";
    return text;
}

void QVPCapDevice::DoSetFilter()
{
    std::shared_ptr<qvn::net::pcap_capture> wrapper;
    {
        std::lock_guard<std::mutex> guard(wrapperLock_);
        wrapper = wrapper_;
    }
    if (wrapper)
        ApplyFilter(*wrapper);
}

std::string QVPCapDevice::AppliedFilter() const
{
    const std::string text = ComposeFilter();
    if (handler_ || !isAdapter_)
        return text;
    const std::string noise = std::string("not (") + kDecoderNoiseFilter + ")";
    return text.empty() ? noise : "(" + text + ") and " + noise;
}

// An exclusion that compiles on its own in time may still make the composed filter too slow
// once the calls' streams join it (250 hosts and 160 calls take the compiler some 20 s): it is
// then left out as a setting too slow on its own is, rather than refusing this change and every
// later one, each after the compiler's bound on the worker, which decodes nothing meanwhile.
void QVPCapDevice::ApplyFilter(qvn::net::pcap_capture& wrapper)
{
    std::string text = AppliedFilter();
    int r = wrapper.set_filter(text, [this] { return Closing(); });
    if (r == qvn::net::pcap_capture::kFilterTooSlow && !Closing() && DropExclusion()) {
        text = AppliedFilter();
        r = wrapper.set_filter(text, [this] { return Closing(); });
    }
    if (r < 0 && Closing())
        return; // the close overtook the compilation: nothing to tell
    PluginLog().Printf("QVPCapDevice::DoSetFilter:%s Setting filter to: %s.\n", r < 0 ? " *** ERROR ***" : "",
                       text.c_str());
}

void QVPCapDevice::SetRTPFilter(int id, const uint8_t* address, int port, int secondPort)
{
    IPAddressHolder holder;
    if (address)
        std::copy(address, address + holder.raw.size(), holder.raw.begin());
    const std::string host = CQVIP::AddressToText(holder, false, CQVIP::kIPv4Family);
    const uint16_t first = static_cast<uint16_t>(port), second = static_cast<uint16_t>(secondPort);
    const std::string text = second != 0 && second != first && second != 0xFFFF
                                 ? FormatText("(host %s and udp port %d) or (host %s and udp port %d)",
                                              host.c_str(), first, host.c_str(), second)
                                 : FormatText("host %s and udp port %d", host.c_str(), first);
    if (text.size() > kMaxRtpFilter) {
        PluginLog().Printf("QVPCapDevice::SetRTPFilter: *** ERROR *** Filter %d too long: '%s'.\n", id,
                           text.c_str());
        return;
    }
    PluginLog().Printf("QVPCapDevice::SetRTPFilter: Adding filter %d:'%s'.\n", id, text.c_str());
    {
        std::lock_guard<std::mutex> guard(filterLock_);
        rtpFilters_[id] = text;
    }
    DoSetFilter();
}

void QVPCapDevice::ClearRTPFilter(int id)
{
    {
        std::lock_guard<std::mutex> guard(filterLock_);
        auto it = rtpFilters_.find(id);
        if (it == rtpFilters_.end())
            return;
        PluginLog().Printf("QVPCapDevice::ClearRTPFilter: Removing filter %d:'%s'.\n", id,
                           it->second.c_str());
        rtpFilters_.erase(it);
    }
    DoSetFilter();
}

int QVPCapDevice::DeviceCtrl(int, int code, const char* text)
{
    const std::string value = text ? text : "";
    switch (code) {
    case VOIP_CMD_ENABLE_LOGGING:
        PluginLog().SetEnabled(value == "true");
        return 0;
    case VOIP_CMD_ENABLE_PCAPFILE:
        dumpFile_ = value == "true";
        return 0;
    case VOIP_CMD_RESET_TERM_MAP:
    case VOIP_CMD_TERMINAL_FLAG:
        return OnTerminalControl(code, value);
    case VOIP_CMD_SET_IPPROTOCOL:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
        return 0;
    default:
        return -1;
    }
}

void QVPCapDevice::OnControlMonitor(int on)
{
    if (!setupMode_ || !dumpFile_)
        return;
    std::shared_ptr<qvn::net::pcap_capture> wrapper;
    {
        std::lock_guard<std::mutex> guard(wrapperLock_);
        wrapper = wrapper_;
    }
    if (!wrapper)
        return;
    if (on)
        wrapper->start_dump(QVSysUtils::GetLogFolder() + std::to_string(serial_) + "_log.pcap");
    else
        wrapper->stop_dump();
}
