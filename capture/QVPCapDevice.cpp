// The capture device: construction from the settings, the worker thread, (re)starts.
// The packet queue and the filters are in QVPCapDeviceQueue.cpp.
#include "capture/QVPCapDevice.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "capture/PluginLog.h"
#include "capture/PortManager.h"
#include "capture/Settings.h"
#include "capture/sip/pcap_capture.h"
#include "capture/sip/pcap_interface_list.h"
#include "capture/sip/pcap_library.h"

namespace {

constexpr uint64_t kDefaultSerial[2] = {1111000000ull, 1111100000ull};
constexpr auto kLogInterval = std::chrono::seconds(60);
constexpr auto kRestartDelay = std::chrono::milliseconds(500);
thread_local bool tlsOpening = false;

std::mutex g_instanceLock;
QVPCapDevice* g_instances[2] = {nullptr, nullptr};
// Every capture device there is; its own lock, since a device is built under g_instanceLock.
std::mutex g_devicesLock;
std::set<QVPCapDevice*> g_devices;

QVPCapDevice* Instance(int index)
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instances[index]) {
        try {
            g_instances[index] = new QVPCapDevice(
                index, [](const std::string& key) { return capture::CSettings::Instance().Get(key); });
        } catch (const std::exception& e) {
            PluginLog().Printf("QVPCapDevice: *** ERROR *** Could not create capture device %d: %s\n", index,
                               e.what());
        }
    }
    return g_instances[index];
}

std::string Suffixed(const std::string& key, int index)
{
    return index ? key + "1" : key;
}

uint64_t ParseSerial(const std::string& text, int index)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return value == 0 || end == text.c_str() ? kDefaultSerial[index] : value;
}

// The host knows a port by a positive 32-bit number, and 0 names no port: a serial whose
// ports (serial ... serial + channels - 1) leave that range cannot be used.
bool GivesPositivePortNumbers(uint64_t serial, int channels)
{
    return serial <= static_cast<uint64_t>(INT32_MAX) - static_cast<uint64_t>(channels - 1);
}

int ParseChannels(const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && value >= 1 && value <= QVPCapDevice::kMaxPorts ? static_cast<int>(value)
                                                                                 : QVPCapDevice::kMaxPorts;
}

} // namespace

// The library's own text ("libpcap version 1.10.4 (with TPACKET_V3)") cut to the version
// field's twelve characters would end inside the word "version": the field holds the
// library's name and the second version text its version number, so that the interface text
// reads "Ether libpcap - 1.10.4". A text without a number is kept as it was, cut.
void QVPCapDevice::SetLibraryVersion(const char* text)
{
    const std::string library = text ? text : "";
    std::istringstream words(library);
    std::string name, word, number;
    words >> name;
    while (number.empty() && words >> word)
        if (std::isdigit(static_cast<unsigned char>(word[0])))
            number = word;
    SetVersion(number.empty() ? library.substr(0, 12).c_str() : name.c_str());
    SetVersion2(number.c_str());
}

QVPCapDevice::QVPCapDevice(int index, const SettingsReader& settings)
    : CQVThread(index ? "QVPCapDevice1" : "QVPCapDevice0", &PluginLog()), index_(index ? 1 : 0)
{
    m_name = "Ether";
    ReadSettings(settings);
    CreateTerminals(settings);
    if (!RegisterPorts(0))
        PluginLog().Printf("QVPCapDevice: *** ERROR *** Ether %d: not every one of its %d ports found a free "
                           "slot; the ports without one are not seen by the host.\n",
                           index_, channels_);
    NumberPorts();
    std::lock_guard<std::mutex> guard(g_devicesLock);
    g_devices.insert(this);
}

QVPCapDevice* QVPCapDevice::Instance0()
{
    return Instance(0);
}
QVPCapDevice* QVPCapDevice::Instance1()
{
    return Instance(1);
}

void QVPCapDevice::HandOverReceivedAll()
{
    // Held through the hand-over: no close deletes a device meanwhile.
    std::lock_guard<std::mutex> guard(g_devicesLock);
    for (QVPCapDevice* device : g_devices)
        device->HandOverReceived();
}

void QVPCapDevice::CloseIntakeAll()
{
    std::lock_guard<std::mutex> guard(g_devicesLock);
    for (QVPCapDevice* device : g_devices)
        device->CloseIntake();
}

QVPCapDevice::~QVPCapDevice()
{
    destroying_ = true;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        if (g_instances[index_] == this)
            g_instances[index_] = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(g_devicesLock);
        g_devices.erase(this);
    }
    UnregisterPorts();
    Stop(); // the worker's end stops the capture
    StopWrapper();
    if (heldUpAfterCut_ > 0)
        PluginLog().Printf("QVPCapDevice: ### WARNING ### %llu packets of '%s' taken before the close began "
                           "came after its cut and were not decoded.\n",
                           static_cast<unsigned long long>(heldUpAfterCut_), captureName_.c_str());
    if (refusedAfterCut_ > heldUpAfterCut_)
        PluginLog().Printf(
            "QVPCapDevice: %llu packets of '%s' taken after the close began were not decoded.\n",
            static_cast<unsigned long long>(refusedAfterCut_ - heldUpAfterCut_), captureName_.c_str());
}

void QVPCapDevice::ReadSettings(const SettingsReader& settings)
{
    (void)settings("RepeatLogFile"); // replay always repeats, whatever the value says
    PluginLog().Printf("RepeatLogFile=%s\n", "true");
    const std::string serialText = settings(Suffixed("SerialNo", index_));
    serial_ = ParseSerial(serialText, index_);
    channels_ = ParseChannels(settings(Suffixed("NoChannels", index_)));
    if (!GivesPositivePortNumbers(serial_, channels_)) {
        PluginLog().Printf(
            "Ether %d ### WARNING ### SerialNo=%s gives port numbers outside 1...%d, using %llu.\n", index_,
            serialText.c_str(), INT32_MAX, static_cast<unsigned long long>(kDefaultSerial[index_]));
        serial_ = kDefaultSerial[index_];
    }
    PluginLog().Printf("Ether %d SerialNo=%llu\n", index_, static_cast<unsigned long long>(serial_));
    PluginLog().Printf("Ether %d No Channels=%d\n", index_, channels_);
    PluginLog().Printf("VOIPProtocol=UNISTIM\n");
    ReadFilterSettings(settings);
    ReadServerAddress(settings);
    setupMode_ = settings("SetupMode") == "true";
    PluginLog().Printf("SetupMode=%s\n", setupMode_ ? "true" : "false");
    dumpFile_ = settings("WritePCapFile") == "true";
}

void QVPCapDevice::ReadServerAddress(const SettingsReader& settings)
{
    const std::string server = settings(Suffixed("ServerIPAddr", index_));
    if (!server.empty())
        PluginLog().Printf("ServerIPAddr=%s\n", server.c_str());
    serverKnown_ = CQVIP::ParseIPAddress(server, server_, CQVIP::kAfInet);
}

bool QVPCapDevice::RegisterPorts(int)
{
    bool all = true;
    for (int i = 0; i < channels_; ++i)
        all = CPortManager::Instance().RegisterPort(&ports_[i], this, i) && all;
    return all;
}

bool QVPCapDevice::UnregisterPorts()
{
    bool all = true;
    for (int i = 0; i < channels_; ++i)
        all = CPortManager::Instance().UnregisterPort(&ports_[i]) && all;
    return all;
}

int QVPCapDevice::GetStatus()
{
    return ports_[0].GetStatus();
}

void QVPCapDevice::SetName(const std::string& text)
{
    std::string name = text;
    if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\')
        name.erase(0, 1);
    captureName_ = name;
    // A name that no file has and that the kernel could give an adapter names one that may
    // come later: a USB adapter or dock plugged in after login, a VLAN or bridge brought up.
    std::error_code error;
    isAdapter_ = (name.size() >= 7 && strncasecmp(name.c_str(), "\\Device", 7) == 0) ||
                 qvn::net::IsNetworkInterface(name) ||
                 (qvn::net::MayNameInterface(name) && !std::filesystem::exists(name, error));
    awaiting_ = Absence::kNone;
}

void QVPCapDevice::SetStatusAll(int status)
{
    // A line per port the host has, written as one; the first port holds the device's own
    // status (GetStatus) even where no phone is configured. The other ports are nobody's.
    CQVLogger::Group lines(PluginLog());
    for (int i = 0; i < std::max(channels_, 1); ++i)
        ports_[i].SetStatus(status);
}

void QVPCapDevice::WaitForDelivery()
{
    CPortManager::Instance().WaitUntilTold([this] {
        for (int i = 0; i < channels_; ++i)
            if (ports_[i].IsStatusPending())
                return true;
        return false;
    });
}

int QVPCapDevice::ThreadMemberFunc()
{
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        intakeClosed_ = false;
        refusedAfterCut_ = 0;
        heldUpAfterCut_ = 0;
    }
    workerThread_ = std::this_thread::get_id();
    SetStatusAll(1);
    if (captureName_.empty()) {
        SetStatusAll(DEVICE_STATUS_INIT_ERROR);
        WaitForDelivery();
        workerThread_ = std::thread::id();
        return 0;
    }
    SetStatusAll(50);
    Clock::time_point nextLog = Clock::now() + kLogInterval;
    CheckFilterSettings();
    if (!Closing())
        Start();
    while (WaitAndServe(nextLog)) {
    }
    StopCapture();
    std::lock_guard<std::mutex> guard(queueLock_);
    workerThread_ = std::thread::id();
    drained_.notify_all(); // nothing queued is decoded any more
    return 0;
}

int QVPCapDevice::WaitTimeoutMs(Clock::time_point nextLog) const
{
    Clock::time_point due = nextLog;
    {
        std::lock_guard<std::mutex> guard(restartLock_);
        if (restartAt_ && *restartAt_ < due)
            due = *restartAt_;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

// One wait of the worker: false when the thread is to end.
bool QVPCapDevice::WaitAndServe(Clock::time_point& nextLog)
{
    platform::Event* events[] = {&StopEvent(), &wake_, &packetEvent_};
    const int which = platform::WaitForAny(events, WaitTimeoutMs(nextLog));
    if (which == 0)
        return false;
    if (which == platform::kWaitFailed) {
        PluginLog().Printf(
            "QVPCapDevice::ThreadMemberFunc: *** ERROR *** WaitForMultipleObjects() reports error.\n");
        SignalStop();
        return false;
    }
    if (which == 2)
        DrainBatch();
    const auto now = Clock::now();
    if (now >= nextLog) {
        LogQueueState();
        nextLog = now + kLogInterval;
    }
    bool restart = false;
    {
        std::lock_guard<std::mutex> guard(restartLock_);
        if (restartAt_ && now >= *restartAt_) {
            restartAt_.reset();
            restart = true;
        }
    }
    if (restart && !StopEvent().IsSet())
        Start();
    return true;
}

// Takes up to a drain batch of packets under one lock, hands them over and gives their
// objects back under one lock. The lines the batch logs go to the file together once it is
// handed over (a batch takes milliseconds): one write and one check of the file.
void QVPCapDevice::DrainBatch()
{
    if (queueWasEmpty_)
        workerWakes_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        const size_t n = std::min(queue_.size(), static_cast<size_t>(kDrainBatch));
        for (size_t i = 0; i < n; ++i) {
            batch_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        queueWasEmpty_ = queue_.empty();
        if (queueWasEmpty_) {
            packetEvent_.Reset();
            packetSignalled_ = false;
        }
        decoding_ = !batch_.empty();
        ReleaseReader();
    }
    {
        CQVLogger::Group lines(PluginLog());
        if (handler_) {
            for (const auto& packet : batch_)
                HandOver(*packet);
        } else {
            ProcessWithTerminals();
        }
    }
    {
        std::lock_guard<std::mutex> guard(freeLock_);
        for (auto& packet : batch_)
            free_.push_back(std::move(packet));
    }
    batch_.clear();
    std::lock_guard<std::mutex> guard(queueLock_);
    decoding_ = false;
    ++decodedBatches_;
    drained_.notify_all();
}

void QVPCapDevice::HandOver(const CQVIP& packet)
{
    const bool fromServer = serverKnown_ && packet.CompareSourceAddress(server_);
    try {
        if (handler_) {
            handler_(packet, fromServer);
        } else {
            ProcessLocked(packet, fromServer);
        }
    } catch (const std::exception& e) {
        PluginLog().Printf("QVPCapDevice::ThreadMemberFunc: *** ERROR *** Exception %s' in ProcessPacket.\n",
                           e.what());
    } catch (...) {
        PluginLog().Printf(
            "QVPCapDevice::ThreadMemberFunc: *** ERROR *** Unknown exception in ProcessPacket.\n");
    }
}

void QVPCapDevice::LogQueueState()
{
    size_t queued;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        queued = queue_.size();
    }
    const uint32_t allocated = allocated_.load(std::memory_order_relaxed);
    size_t spare = heldSpares_.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(freeLock_);
        spare += free_.size();
    }
    PluginLog().Printf("QVPCapDevice::ThreadMemberFunc: Rx buffer:%d/%d/%d/%llu.\n", static_cast<int>(queued),
                       static_cast<int>(spare), static_cast<int>(allocated),
                       static_cast<unsigned long long>(offered_.load()));
}

// An adapter that keeps failing is tried again every half second: the lines of an attempt
// that fails as the one before it did are dropped, so the log tells each change of the
// reason once instead of filling up with the same few hundred lines twice a second.
bool QVPCapDevice::Start()
{
    if (AwaitingAdapter())
        return false;
    CQVLogger::Group attempt(PluginLog());
    openError_.clear();
    std::string failure;
    const bool started = Attempt(failure);
    // An attempt the device's end overtook tells nothing new either: its reason, which the
    // helper gives, is no longer heard then and so would look like another one.
    if (!started && (failure == lastFailure_ || destroying_))
        attempt.Discard();
    lastFailure_ = started ? std::string() : failure;
    return started;
}

// An adapter the system does not have (yet), or has set down, is not connected: the device
// says so once and looks at it twice a second, opening it as soon as it is there and up. A
// source the capture library knows by the name ("any" and the like) is the helper's to
// accept or refuse.
bool QVPCapDevice::AwaitingAdapter()
{
    const Absence why = WhyAbsent();
    if (why == Absence::kNone) {
        if (awaiting_ != Absence::kNone)
            PluginLog().Printf("QVPCapDevice::Start: adapter '%s' is %s now.\n", captureName_.c_str(),
                               awaiting_ == Absence::kSetDown ? "up" : "there");
        awaiting_ = Absence::kNone;
        return false;
    }
    if (why != awaiting_)
        SayAbsent(why);
    ScheduleRestart();
    return true;
}

QVPCapDevice::Absence QVPCapDevice::WhyAbsent()
{
    // Taken before the adapter is looked at: a flag the capture thread sets meanwhile stays.
    const bool wasSetDown = setDown_.exchange(false);
    if (!isAdapter_ || !qvn::net::MayNameInterface(captureName_))
        return Absence::kNone;
    if (!qvn::net::IsNetworkInterface(captureName_) &&
        (awaiting_ == Absence::kMissing || !qvn::net::IsLibrarySource(captureName_)))
        return Absence::kMissing;
    return wasSetDown || qvn::net::IsSetDown(captureName_) ? Absence::kSetDown : Absence::kNone;
}

void QVPCapDevice::SayAbsent(Absence why)
{
    if (why == Absence::kMissing)
        PluginLog().Printf(
            "QVPCapDevice::Start: ### WARNING ### there is no adapter '%s' (and no file of that "
            "name): waiting for the adapter to appear.\n",
            captureName_.c_str());
    else
        PluginLog().Printf(
            "QVPCapDevice::Start: ### WARNING ### adapter '%s' is set down: waiting for it to be "
            "brought up.\n",
            captureName_.c_str());
    const bool first = awaiting_ == Absence::kNone;
    awaiting_ = why;
    if (first) {
        lastFailure_.clear();
        SetStatusAll(DEVICE_STATUS_NOT_CONNECTED);
    }
}

bool QVPCapDevice::Attempt(std::string& failure)
{
    SetStatusAll(1);
    if (captureName_.empty()) {
        SetStatusAll(DEVICE_STATUS_INIT_ERROR);
        WaitForDelivery();
        failure = "no capture name";
        return false;
    }
    SetStatusAll(50);
    PluginLog().Printf("\n");
    PluginLog().Printf(
        "QVPCapDevice::Start: **********************    Starting pcap driver. *************************\n");
    try {
        OpenCapture();
    } catch (const std::exception& e) {
        PluginLog().Printf(
            "QVPCapDevice::Start: *** ERROR *** Could not start the pcap driver, message: '%s'\n\n",
            e.what());
        failure = openError_ + "\n" + e.what();
        StopCapture();
        return false;
    } catch (...) {
        PluginLog().Printf("QVPCapDevice::Start: *** ERROR *** Could not start the pcap driver!!\n\n");
        failure = openError_ + "\n";
        StopCapture();
        return false;
    }
    PluginLog().Printf("QVPCapDevice::Start: WinPCap driver loaded and running.\n\n");
    return true;
}

void QVPCapDevice::OpenCapture()
{
    if (!qvn::net::LoadPcapLibrary())
        throw std::runtime_error("could not load pcap");
    if (pcap_t* probe = qvn::net::Pcap().pcap_open_dead(0, 0))
        qvn::net::Pcap().pcap_close(probe);
    PluginLog().Printf("QVPCapDevice::Start: Available interfaces: \n");
    const auto interfaces = qvn::net::pcap_interface_list::create();
    for (const pcap_if_t& entry : *interfaces)
        PluginLog().PrintfRaw("QVPCapDevice::Start:\tn:'%s', d:'%s'\n", entry.name,
                              entry.description ? entry.description : "");
    StopWrapper();
    ClearQueue();
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        feedStopped_ = false; // the old capture thread has ended
    }
    auto wrapper = std::make_shared<qvn::net::pcap_capture>();
    wrapper->set_error_callback([this, capture = wrapper.get()](const std::string& text) {
        if (capture->adapter_set_down())
            setDown_ = true;
        OnError(text);
    });
    wrapper->set_packet_callback([this](const pcap_pkthdr& h, const uint8_t* b) { OnCapturedPacket(h, b); });
    wrapper->set_batch_callback([this] { OnBatchEnd(); });
    wrapper->set_drop_callback([this](uint64_t total) { OnKernelDrops(total); });
    // Set before the opening: a live adapter's helper filters in the kernel from its first packet.
    ApplyFilter(*wrapper);
    if (Closing())
        throw std::runtime_error("the device is being closed");
    PluginLog().Printf("QVPCapDevice::Start: Attempting opening %s: %s.\n", isAdapter_ ? "device" : "file",
                       captureName_.c_str());
    tlsOpening = true;
    const bool opened = wrapper->open(captureName_, !isAdapter_);
    tlsOpening = false;
    if (!opened) {
        ScheduleRestart();
        throw std::runtime_error("could not open device");
    }
    {
        std::lock_guard<std::mutex> guard(wrapperLock_);
        wrapper_ = wrapper;
    }
    SetLibraryVersion(qvn::net::Pcap().pcap_lib_version());
    SetStatusAll(100);
    SetStatusAll(DEVICE_STATUS_READY);
}

void QVPCapDevice::OnError(const std::string& text)
{
    if (destroying_)
        return; // the worker's end stops the capture
    PluginLog().Printf("QVPCapDevice::OnError: *** ERROR *** Pcap reports error: '%s'\n", text.c_str());
    // A warning or failure of the opening itself arrives on the opening thread: a failed open
    // schedules its own restart, a warning none.
    if (tlsOpening)
        openError_ += text + "\n";
    else
        ScheduleRestart();
}

// The kernel's count only grows while the adapter is captured; the helper tells of it at
// most once a second.
void QVPCapDevice::OnKernelDrops(uint64_t total)
{
    PluginLog().Printf("QVPCapDevice::OnKernelDrops: ### WARNING ### the kernel dropped packets of '%s' "
                       "(its capture buffer was full): %llu in all.\n",
                       captureName_.c_str(), static_cast<unsigned long long>(total));
}

void QVPCapDevice::ScheduleRestart()
{
    {
        std::lock_guard<std::mutex> guard(restartLock_);
        restartAt_ = Clock::now() + kRestartDelay;
    }
    wake_.Set();
}

void QVPCapDevice::StopWrapper()
{
    std::shared_ptr<qvn::net::pcap_capture> wrapper;
    {
        std::lock_guard<std::mutex> guard(wrapperLock_);
        wrapper.swap(wrapper_);
    }
    if (!wrapper)
        return;
    StopFeeding();
    wrapper->stop();
}

void QVPCapDevice::StopCapture()
{
    SetStatusAll(DEVICE_STATUS_INIT_ERROR);
    StopWrapper();
    ClearQueue();
    {
        std::lock_guard<std::mutex> guard(freeLock_);
        free_.clear();
    }
    WaitForDelivery();
}
