/*
 * Opens one tap, claims its interface and keeps its in-pipe reads submitted, queuing completed
 * data per pipe until ReadBulk or ReadInterrupt takes it. All shared state sits in one heap State
 * under one mutex; OnRead and OnWritten run on the thread handling libusb's events and signal its
 * condition variable, which Read and Write wait on. A read transfer is either with libusb, parked
 * in its pipe's paused list while the reader is behind, parked in failed after an error, or idle
 * once stopping, and only Read moves parked ones back. Destruction cancels everything, pumps
 * events until every callback is back, and abandons the State when that takes too long.
 */
#include "tapdevice/host/LibusbTransport.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "capture/PluginLog.h"
#include "common/QVLogger.h"

namespace {

constexpr int kInTransfers = 16;
constexpr int kOutTransfers = 2;
constexpr int kBufferSize = 1024;
// Transfers waiting for their reader beyond this pause their pipe until it catches up.
constexpr size_t kMaxWaiting = 256;
// How long the destructor pumps events for cancelled transfers before giving up on them.
constexpr auto kCancelBound = std::chrono::seconds(2);

struct Transfer
{
    libusb_transfer* transfer = nullptr;
    std::array<uint8_t, kBufferSize> buffer{};
};

struct State;

// Each transfer's user_data points here, which is how OnRead reaches the pipe and, through state,
// the lock.
struct InPipe
{
    State* state = nullptr;
    unsigned char endpoint = 0;
    int number = 0; // the endpoint as the log lines give it
    const char* name = "";
    const char* reader = "";
    std::array<Transfer, kInTransfers> transfers;
    std::deque<std::vector<uint8_t>> waiting; // completed reads for the reader thread
    std::vector<libusb_transfer*> paused;     // not resubmitted while the reader is behind
    std::vector<libusb_transfer*> failed;     // resubmitted after the reader has waited
    int error = 0;                            // handed to the reader once
};

// For log lines only; -1 when t is in no slot.
int IndexOf(const InPipe& pipe, const libusb_transfer* t)
{
    for (int i = 0; i < kInTransfers; ++i)
        if (pipe.transfers[i].transfer == t)
            return i;
    return -1;
}

// Everything the completion callbacks touch; it outlives the transport when transfers could
// not be cancelled in time, so that a late callback never sees freed memory.
struct State
{
    Libusb* lib = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    // Callbacks libusb still owes: each submit adds one, each callback or refused submit takes it
    // back, and CancelAndWait waits for zero.
    int inFlight = 0;
    bool stopping = false;
    bool interrupted = false; // the tap's threads are ending: nobody waits any more
    // Unplugged: nothing is resubmitted, and reads and writes report kDeviceGone.
    bool gone = false;
    InPipe bulk, interrupt;
    std::array<Transfer, kOutTransfers> writes;
    std::array<bool, kOutTransfers> writeBusy{};
    // Slot of the last submitted write, -1 before the first.
    int writeIndex = -1;

    // Called with the lock held.
    int Submit(libusb_transfer* t)
    {
        // Counted first; with the lock held no callback can take it back before this, and a
        // refused submit is uncounted.
        ++inFlight;
        const int r = lib->libusb_submit_transfer(t);
        if (r < 0)
            --inFlight;
        if (r == LIBUSB_ERROR_NO_DEVICE)
            gone = true;
        return r;
    }
    // Submits from the back of list while the pipe is running, present and below kMaxWaiting
    // queued reads. The first refusal goes to failed and ends the loop, so a refusing device costs
    // one attempt per call.
    void Resubmit(InPipe& pipe, std::vector<libusb_transfer*>& list)
    {
        while (!list.empty() && !stopping && !gone && pipe.waiting.size() < kMaxWaiting) {
            libusb_transfer* t = list.back();
            list.pop_back();
            const int r = Submit(t);
            if (r < 0 && !gone) {
                PluginLog().Printf("%s: Error reading %s pipe[%d] #%d: %d, %s\n", pipe.reader, pipe.name,
                                   IndexOf(pipe, t), pipe.number, r, lib->libusb_strerror(r));
                pipe.failed.push_back(t);
                break;
            }
        }
    }
};

// Runs under the state's lock on the event thread. Completed data is queued even when stopping;
// the transfer is then left idle if stopping or gone, parked in paused once 256 reads wait, else
// resubmitted, going to failed if refused while the device is present. A zero-length completion
// queues nothing but is still resubmitted. Cancelled transfers are simply dropped.
void LIBUSB_CALL OnRead(libusb_transfer* t)
{
    auto& pipe = *static_cast<InPipe*>(t->user_data);
    State& s = *pipe.state;
    std::lock_guard<std::mutex> hold(s.lock);
    --s.inFlight;
    if (t->status == LIBUSB_TRANSFER_COMPLETED) {
        if (t->actual_length > 0)
            pipe.waiting.emplace_back(t->buffer, t->buffer + t->actual_length);
        if (s.stopping || s.gone) {
        } else if (pipe.waiting.size() >= kMaxWaiting) {
            pipe.paused.push_back(t);
        } else if (s.Submit(t) < 0 && !s.gone) {
            pipe.failed.push_back(t);
        }
    } else if (t->status == LIBUSB_TRANSFER_NO_DEVICE) {
        s.gone = true;
    } else if (t->status != LIBUSB_TRANSFER_CANCELLED) {
        // A failing pipe is retried only after its reader has waited, so it never spins.
        pipe.error = LIBUSB_ERROR_IO;
        if (!s.stopping)
            pipe.failed.push_back(t);
    }
    s.changed.notify_all();
}

// Frees the transfer's write slot; a write error other than unplugging does not reach Write.
void LIBUSB_CALL OnWritten(libusb_transfer* t)
{
    State& s = *static_cast<State*>(t->user_data);
    std::lock_guard<std::mutex> hold(s.lock);
    --s.inFlight;
    for (int i = 0; i < kOutTransfers; ++i)
        if (s.writes[i].transfer == t)
            s.writeBusy[i] = false;
    if (t->status == LIBUSB_TRANSFER_NO_DEVICE)
        s.gone = true;
    s.changed.notify_all();
}

class LibusbTransport : public TapTransport
{
public:
    // If the device does not open, construction stops with handle_ null and no transfers
    // allocated, and the destructor only deletes the state. Pipes are filled after opening because
    // the transfers carry handle_; the writes start with length 0, Write setting it.
    LibusbTransport(Libusb& lib, libusb_context* context, libusb_device* device, TapBusDevice info)
        : lib_(lib), context_(context), info_(std::move(info)), s_(new State)
    {
        s_->lib = &lib;
        if (!OpenDevice(device))
            return;
        SetUpPipe(s_->interrupt, 0x84, "interrupt", "ReceiveIntMessage");
        SetUpPipe(s_->bulk, 0x85, "bulk", "ReceiveMessage");
        for (Transfer& w : s_->writes) {
            w.transfer = lib_.libusb_alloc_transfer(0);
            if (w.transfer)
                libusb_fill_bulk_transfer(w.transfer, handle_, 0x02, w.buffer.data(), 0, &OnWritten, s_, 0);
        }
        // First submissions happen under the lock, so an early completion waits until all are
        // counted.
        std::lock_guard<std::mutex> hold(s_->lock);
        for (InPipe* pipe : {&s_->bulk, &s_->interrupt})
            for (int i = 0; i < kInTransfers; ++i) {
                libusb_transfer* t = pipe->transfers[i].transfer;
                if (!t)
                    continue;
                const int r = s_->Submit(t);
                if (r < 0)
                    PluginLog().Printf(
                        "KestraMkIICommsEngineHostUSB: Error reading %s pipe[%d] #%d: %d, %s\n", pipe->name,
                        i, pipe->number, r, lib_.libusb_strerror(r));
            }
    }

    ~LibusbTransport() override
    {
        if (!handle_) {
            delete s_;
            return;
        }
        if (!CancelAndWait()) {
            PluginLog().Printf("~KestraMkIICommsEngineHostUSB: transfers still pending, device left open\n");
            return; // the state stays for the late callbacks
        }
        // Freed only after every callback has come back; the interface is released and the handle
        // closed last.
        for (InPipe* pipe : {&s_->bulk, &s_->interrupt})
            for (Transfer& t : pipe->transfers)
                lib_.libusb_free_transfer(t.transfer);
        for (Transfer& t : s_->writes)
            lib_.libusb_free_transfer(t.transfer);
        delete s_;
        // An unplugged device cannot be released, so that error is not logged.
        const int r = lib_.libusb_release_interface(handle_, 0);
        if (r < 0 && r != LIBUSB_ERROR_NO_DEVICE)
            PluginLog().Printf("~KestraMkIICommsEngineHostUSB: error releasing interface #%d: %d, %s\n", 0, r,
                               lib_.libusb_strerror(r));
        lib_.libusb_close(handle_);
    }

    const std::string& Name() const override { return info_.name; }
    int Type() const override { return info_.type; }
    bool HasDevice() const override { return handle_ != nullptr; }
    std::string OpenError() const override { return openError_; }
    int ReadBulk(uint8_t* buffer, int capacity, int timeoutMs) override
    {
        return Read(s_->bulk, buffer, capacity, timeoutMs);
    }
    int ReadInterrupt(uint8_t* buffer, int capacity, int timeoutMs) override
    {
        return Read(s_->interrupt, buffer, capacity, timeoutMs);
    }
    int Write(const uint8_t* bytes, int length, int timeoutMs) override;
    void Reset() override
    {
        if (handle_)
            lib_.libusb_reset_device(handle_);
    }
    // Every wait in Read and Write then returns at once, now and later.
    void Interrupt() override
    {
        std::lock_guard<std::mutex> hold(s_->lock);
        s_->interrupted = true;
        s_->changed.notify_all();
    }

private:
    bool OpenDevice(libusb_device* device);
    void SetUpPipe(InPipe& pipe, unsigned char endpoint, const char* name, const char* reader);
    int Read(InPipe& pipe, uint8_t* buffer, int capacity, int timeoutMs);
    bool CancelAndWait();

    Libusb& lib_;
    libusb_context* context_;
    TapBusDevice info_;
    libusb_device_handle* handle_ = nullptr;
    std::string openError_;
    State* s_;
};

// Uses configuration 1 and interface 0; on failure openError_ takes the reason and the handle is
// closed, so handle_ is null exactly when this returns false.
bool LibusbTransport::OpenDevice(libusb_device* device)
{
    if (lib_.libusb_open(device, &handle_) != 0) {
        openError_ = "KestraMkIICommsEngineHostUSB: Failed to open device\n";
        handle_ = nullptr;
        return false;
    }
    int r = lib_.libusb_set_configuration(handle_, 1);
    if (r >= 0) {
        r = lib_.libusb_claim_interface(handle_, 0);
        if (r >= 0)
            return true;
        openError_ = FormatText("KestraMkIICommsEngineHostUSB: Error claiming interface #%d: %d, %s\n", 0, r,
                                lib_.libusb_strerror(r));
    } else {
        openError_ = FormatText("KestraMkIICommsEngineHostUSB: Error setting config #%d: %d, %s\n", 1, r,
                                lib_.libusb_strerror(r));
    }
    lib_.libusb_close(handle_);
    handle_ = nullptr;
    return false;
}

// A slot whose allocation fails stays null and is skipped later, so the pipe runs with fewer
// reads.
void LibusbTransport::SetUpPipe(InPipe& pipe, unsigned char endpoint, const char* name, const char* reader)
{
    pipe.state = s_;
    pipe.endpoint = endpoint;
    pipe.number = endpoint;
    pipe.name = name;
    pipe.reader = reader;
    for (int i = 0; i < kInTransfers; ++i) {
        Transfer& t = pipe.transfers[i];
        t.transfer = lib_.libusb_alloc_transfer(0);
        if (!t.transfer) {
            PluginLog().Printf("KestraMkIICommsEngineHostUSB: Error setting up %s pipe[%d] #%d: %d, %s\n",
                               name, i, pipe.number, LIBUSB_ERROR_NO_MEM,
                               lib_.libusb_strerror(LIBUSB_ERROR_NO_MEM));
            continue;
        }
        if (endpoint == 0x84)
            libusb_fill_interrupt_transfer(t.transfer, handle_, endpoint, t.buffer.data(), kBufferSize,
                                           &OnRead, &pipe, 0);
        else
            libusb_fill_bulk_transfer(t.transfer, handle_, endpoint, t.buffer.data(), kBufferSize, &OnRead,
                                      &pipe, 0);
    }
}

// Returns bytes copied, kDeviceGone, the pipe's error once, or 0 after a time-out or Interrupt.
// Paused transfers go back first since the reader is taking data; failed ones only after a whole
// time-out passed quietly, so a broken pipe is retried once per time-out. Queued data comes before
// gone. A larger completion is cut: 1024 bytes into a 512-byte buffer copies 512 and drops the
// rest.
int LibusbTransport::Read(InPipe& pipe, uint8_t* buffer, int capacity, int timeoutMs)
{
    State& s = *s_;
    std::unique_lock<std::mutex> hold(s.lock);
    s.Resubmit(pipe, pipe.paused);
    const bool woken = s.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        return s.gone || s.interrupted || pipe.error || !pipe.waiting.empty();
    });
    if (!woken && !s.interrupted)
        s.Resubmit(pipe, pipe.failed);
    if (!pipe.waiting.empty()) {
        std::vector<uint8_t> bytes = std::move(pipe.waiting.front());
        pipe.waiting.pop_front();
        const int n = std::min(capacity, static_cast<int>(bytes.size()));
        std::memcpy(buffer, bytes.data(), static_cast<size_t>(n));
        return n;
    }
    if (s.gone)
        return kDeviceGone;
    const int error = pipe.error;
    pipe.error = 0;
    return error;
}

// At most one write is in flight: the previous one gets up to the time-out to finish, then
// the other transfer carries this message.
int LibusbTransport::Write(const uint8_t* bytes, int length, int timeoutMs)
{
    State& s = *s_;
    if (length > kBufferSize)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::unique_lock<std::mutex> hold(s.lock);
    if (s.writeIndex >= 0)
        s.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return s.gone || s.interrupted || !s.writeBusy[s.writeIndex]; });
    if (s.gone)
        return kDeviceGone;
    // -1 gives slot 0, then 0 and 1 alternate. An unfinished previous write leaves its slot busy
    // and this one takes the other; if that is still busy from two writes back, the answer is
    // LIBUSB_ERROR_BUSY.
    const int next = s.writeIndex < 0 ? 0 : 1 - s.writeIndex;
    Transfer& w = s.writes[next];
    if (!w.transfer || s.writeBusy[next])
        return LIBUSB_ERROR_BUSY;
    std::memcpy(w.buffer.data(), bytes, static_cast<size_t>(length));
    w.transfer->length = length;
    const int r = s.Submit(w.transfer);
    if (r < 0)
        return s.gone ? kDeviceGone : r;
    // Marked only after a successful submit; OnWritten cannot clear it first, as the lock is held.
    s.writeBusy[next] = true;
    s.writeIndex = next;
    return 0;
}

// Cancels every transfer in flight and handles libusb's events until all have come back;
// false when some are still out after the bound.
bool LibusbTransport::CancelAndWait()
{
    {
        // stopping is set first so OnRead resubmits nothing; every slot is cancelled, idle ones
        // too, with the results ignored.
        std::lock_guard<std::mutex> hold(s_->lock);
        s_->stopping = true;
        for (InPipe* pipe : {&s_->bulk, &s_->interrupt})
            for (Transfer& t : pipe->transfers)
                if (t.transfer)
                    lib_.libusb_cancel_transfer(t.transfer);
        for (Transfer& t : s_->writes)
            if (t.transfer)
                lib_.libusb_cancel_transfer(t.transfer);
    }
    const auto end = std::chrono::steady_clock::now() + kCancelBound;
    // Callbacks run only while events are handled, so this thread pumps them in 20 ms slices,
    // checking inFlight under the lock but handling events without it, since the callbacks take
    // that lock.
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(s_->lock);
            if (s_->inFlight == 0)
                return true;
        }
        if (std::chrono::steady_clock::now() > end)
            return false;
        timeval tv{0, 20000};
        lib_.libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    }
}

} // namespace

// The transport may hold no device; HasDevice and OpenError tell.
std::unique_ptr<TapTransport> OpenLibusbTransport(Libusb& lib, libusb_context* context, libusb_device* device,
                                                  TapBusDevice info)
{
    return std::make_unique<LibusbTransport>(lib, context, device, std::move(info));
}
