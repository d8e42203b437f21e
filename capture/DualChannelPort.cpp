#include "capture/DualChannelPort.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "capture/G711.h"
#include "capture/PluginLog.h"

namespace {

int16_t Saturate(int value)
{
    return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

std::atomic<CDualChannelPort::Clock> g_clock{nullptr};

std::chrono::steady_clock::time_point Now()
{
    const CDualChannelPort::Clock clock = g_clock.load();
    return clock ? clock() : std::chrono::steady_clock::now();
}

} // namespace

CDualChannelPort::CDualChannelPort()
{
    buffer_.SetNotify([this](int) { RaiseEvent(EVENT_AUDIO_OVERFLOW); });
}

CDualChannelPort::~CDualChannelPort()
{
    std::lock_guard hold(keptLock_);
    while (!kept_.empty())
        DropFront(nullptr);
    DropLater();
}

void CDualChannelPort::WriteAudio(const void* first, const void* second, int length)
{
    if (length <= 0)
        return;
    std::lock_guard hold(keptLock_);
    ReviewKept(true);
    // The monitor may be on for an earlier call whose kept audio the host is still taking: a
    // later call's audio written meanwhile would land in that call's recording, or be lost.
    if (GetAudioMonitor() == 0 || (keepFor_ && KeepsOthers(keepFor_))) {
        if (keepFor_)
            Keep(first, second, length);
        return;
    }
    if (!KeepLater(first, second, length))
        buffer_.Write(first, second, length);
    RaiseEvent(EVENT_AUDIO);
}

void CDualChannelPort::SetClock(Clock clock)
{
    g_clock.store(clock);
}

int CDualChannelPort::KeptCallBytes()
{
    static const int bytes = [] {
        const char* text = std::getenv("ZYR_KEPT_CALL_SECONDS");
        const int seconds = text ? std::atoi(text) : 0;
        return seconds > 0 && seconds < kKeptCallBytes / 8000 ? seconds * 8000 : kKeptCallBytes;
    }();
    return bytes;
}

bool CDualChannelPort::HasOwner() const
{
    return GetAudioMonitor() != 0 && releasedStart_ != 0 && releasedStart_ == AudioMonitorStarts() &&
           !OwnerLapsed();
}

// A host that leaves the monitor on after the call's end, for as long as it has to answer a
// call's start, records whatever comes next on the port: the monitor is no longer that call's.
bool CDualChannelPort::OwnerLapsed() const
{
    return ownerEnded_ && Now() - ownerEndedAt_ >= kKeptWait;
}

void CDualChannelPort::SetOwnerEnded(bool ended)
{
    if (ended && !ownerEnded_)
        ownerEndedAt_ = Now();
    ownerEnded_ = ended;
}

void CDualChannelPort::MarkEnded(Kept& k)
{
    k.ended = true;
    if (k.released && k.call == owner_)
        SetOwnerEnded(true);
}

void CDualChannelPort::WarnFull(bool& full, size_t bytes, const char* what)
{
    if (full)
        return;
    full = true;
    PluginLog().Printf("%d: CDualChannelPort: ### WARNING ### %.0f s of a call's audio kept for the host "
                       "(the bound is %d s a call and %lld s of all calls): %s.\n",
                       GetPortNumber(), static_cast<double>(bytes) / 8000, KeptCallBytes() / 8000,
                       static_cast<long long>(kKeptTotalBytes / 8000), what);
}

int CDualChannelPort::LaterBytes() const
{
    return static_cast<int>(laterFirst_.size() - laterRead_);
}

// Audio that comes faster than it plays (late audio, all at once) may fill the buffer before the
// host had the time to drain it: the host gets as long as the audio waiting lasts. Beyond the
// buffer it waits here, after the buffer's, up to the bound; a host that did not read for that
// long meets the buffer's own rule (its oldest audio goes).
bool CDualChannelPort::KeepLater(const void* first, const void* second, int length)
{
    const auto now = Now();
    const int inBuffer = buffer_.Read(nullptr, nullptr, 0);
    const int waiting = ReleasedBytes() + inBuffer + LaterBytes();
    if (waiting == 0)
        drainedAt_ = now;
    if (LaterBytes() == 0) {
        if (inBuffer + length <= buffer_.GetCapacity())
            return false;
        if (now - drainedAt_ >= std::chrono::milliseconds(int64_t(waiting + length) / 8))
            return false;
    }
    if (static_cast<size_t>(LaterBytes() + length) > static_cast<size_t>(KeptCallBytes()) ||
        keptTotal_.load() + length > kKeptTotalBytes) {
        WarnFull(laterFull_, static_cast<size_t>(LaterBytes()), "the call's further audio is not kept");
        RaiseEvent(EVENT_AUDIO_OVERFLOW);
        return true;
    }
    // What the host took goes once it is as much as what waits (each byte moves once on average).
    if (laterRead_ > 0 && laterRead_ >= laterFirst_.size() - laterRead_) {
        laterFirst_.erase(laterFirst_.begin(), laterFirst_.begin() + static_cast<ptrdiff_t>(laterRead_));
        laterSecond_.erase(laterSecond_.begin(), laterSecond_.begin() + static_cast<ptrdiff_t>(laterRead_));
        keptTotal_ -= static_cast<int64_t>(laterRead_);
        laterRead_ = 0;
    }
    const auto* a = static_cast<const uint8_t*>(first);
    const auto* b = static_cast<const uint8_t*>(second);
    laterFirst_.insert(laterFirst_.end(), a, a + length);
    laterSecond_.insert(laterSecond_.end(), b, b + length);
    keptTotal_ += length;
    return true;
}

int CDualChannelPort::TakeLater(char* first, char* second, int count)
{
    const int n = std::min(count, LaterBytes());
    if (n <= 0)
        return 0;
    if (first)
        std::copy_n(laterFirst_.begin() + static_cast<ptrdiff_t>(laterRead_), n, first);
    if (second)
        std::copy_n(laterSecond_.begin() + static_cast<ptrdiff_t>(laterRead_), n, second);
    laterRead_ += static_cast<size_t>(n);
    if (LaterBytes() == 0)
        DropLater();
    return n;
}

void CDualChannelPort::DropLater()
{
    keptTotal_ -= static_cast<int64_t>(laterFirst_.size());
    std::vector<uint8_t>().swap(laterFirst_);
    std::vector<uint8_t>().swap(laterSecond_);
    laterRead_ = 0;
    laterFull_ = false;
}

void CDualChannelPort::KeepFor(const void* call)
{
    std::lock_guard hold(keptLock_);
    keepFor_ = call;
}

void CDualChannelPort::EndKept(const void* call)
{
    std::lock_guard hold(keptLock_);
    if (!kept_.empty() && kept_.back().call == call)
        MarkEnded(kept_.back());
    if (owner_ == call)
        SetOwnerEnded(true);
}

void CDualChannelPort::DropKept(const void* call)
{
    std::lock_guard hold(keptLock_);
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (it->call != call || it->released) {
            ++it;
            continue;
        }
        PluginLog().Printf(
            "%d: CDualChannelPort: %.1f s of a call's audio kept for the host go: the host did "
            "not turn the audio monitor on in time.\n",
            GetPortNumber(), static_cast<double>(it->first.size()) / 8000);
        keptTotal_ -= static_cast<int64_t>(it->first.size());
        it = kept_.erase(it);
    }
}

bool CDualChannelPort::KeepsOtherCalls(const void* call) const
{
    std::lock_guard hold(keptLock_);
    return KeepsOthers(call);
}

// The monitor that is on is for another call while that call's kept audio is not all taken,
// or while `call`'s own kept audio waits for its turn; and, until the host turns it off, for
// the call whose kept audio the host took since it turned it on, all taken or not (the host
// records that call until it is told of its end). An ended call's audio is another call's,
// whatever its address: a call made after it may be given the same one.
bool CDualChannelPort::KeepsOthers(const void* call) const
{
    if (HasOwner() && (owner_ != call || ownerEnded_))
        return true;
    return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) {
        if (k.released && k.ended && k.read == k.first.size())
            return false;
        return k.call != call || k.ended || !k.released;
    });
}

int CDualChannelPort::KeptBytes() const
{
    std::lock_guard hold(keptLock_);
    size_t bytes = static_cast<size_t>(LaterBytes());
    for (const Kept& k : kept_)
        bytes += k.first.size() - k.read;
    return static_cast<int>(bytes);
}

void CDualChannelPort::Keep(const void* first, const void* second, int length)
{
    if (kept_.empty() || kept_.back().ended || kept_.back().released || kept_.back().call != keepFor_) {
        if (!kept_.empty())
            MarkEnded(kept_.back());
        kept_.emplace_back().call = keepFor_;
        PluginLog().Printf("%d: CDualChannelPort: the host has not turned the audio monitor on for the "
                           "call yet; its audio is kept for the host.\n",
                           GetPortNumber());
    }
    Kept& k = kept_.back();
    k.last = Now();
    if (k.full)
        return;
    const int64_t total = keptTotal_.load();
    if (k.first.size() + length > static_cast<size_t>(KeptCallBytes()) || total + length > kKeptTotalBytes) {
        WarnFull(k.full, k.first.size(), "the call's further audio is not kept");
        return;
    }
    const auto* a = static_cast<const uint8_t*>(first);
    const auto* b = static_cast<const uint8_t*>(second);
    k.first.insert(k.first.end(), a, a + length);
    k.second.insert(k.second.end(), b, b + length);
    keptTotal_ += length;
    // Announced as audio written is: a host that reads when told of audio, and has turned the
    // monitor on meanwhile, takes it (before the call's end, where that came with it).
    RaiseEvent(EVENT_AUDIO);
}

void CDualChannelPort::ReviewKept(bool writing)
{
    const auto now = Now();
    while (!kept_.empty()) {
        Kept& front = kept_.front();
        if (front.released && front.read == front.first.size() && front.ended) {
            DropFront(nullptr);
            continue;
        }
        if (!front.released && now - front.last > kKeptWait) {
            DropFront("the host did not turn the audio monitor on for it");
            continue;
        }
        break;
    }
    // One call's kept audio for each time the host turns the monitor on: the next call's waits
    // until the host has turned it off and on again, as it does at each call's end and start.
    const uint64_t start = AudioMonitorStarts();
    if (GetAudioMonitor() == 0 || (releasedStart_ == start && !OwnerLapsed()))
        return;
    if (kept_.empty() || kept_.front().released)
        return;
    // After a lapsed call, the next call's audio goes to the host only once it has all of that call's.
    const bool drained = buffer_.Read(nullptr, nullptr, 0) == 0 && LaterBytes() == 0;
    if (drained || (writing && releasedStart_ != start)) {
        Kept& front = kept_.front();
        front.released = true;
        releasedStart_ = start;
        drainedAt_ = now; // the host's time to take it begins
        owner_ = front.call;
        ownerEnded_ = false;
        SetOwnerEnded(front.ended);
    }
}

void CDualChannelPort::DropFront(const char* why)
{
    Kept& front = kept_.front();
    const size_t left = front.first.size() - front.read;
    if (why && left > 0)
        PluginLog().Printf("%d: CDualChannelPort: %.1f s of a call's audio kept for the host go: %s.\n",
                           GetPortNumber(), static_cast<double>(left) / 8000, why);
    keptTotal_ -= static_cast<int64_t>(front.first.size());
    kept_.pop_front();
}

int CDualChannelPort::ReleasedBytes() const
{
    if (kept_.empty() || !kept_.front().released)
        return 0;
    return static_cast<int>(kept_.front().first.size() - kept_.front().read);
}

int CDualChannelPort::TakeReleased(char* first, char* second, int count)
{
    const int n = std::min(count, ReleasedBytes());
    if (n <= 0)
        return 0;
    Kept& front = kept_.front();
    if (first)
        std::copy_n(front.first.begin() + static_cast<ptrdiff_t>(front.read), n, first);
    if (second)
        std::copy_n(front.second.begin() + static_cast<ptrdiff_t>(front.read), n, second);
    front.read += static_cast<size_t>(n);
    if (front.read < front.first.size())
        return n;
    if (front.ended) {
        DropFront(nullptr);
        return n;
    }
    // All taken of a call that goes on: its memory goes back.
    keptTotal_ -= static_cast<int64_t>(front.first.size());
    std::vector<uint8_t>().swap(front.first);
    std::vector<uint8_t>().swap(front.second);
    front.read = 0;
    return n;
}

int16_t CDualChannelPort::Mix(int s1, int s2)
{
    if (s1 > 0 && s2 > 0)
        return Saturate(std::max(s1, s2));
    if (s1 < 0 && s2 < 0)
        return Saturate(std::min(s1, s2));
    return Saturate(s1 + s2);
}

void CDualChannelPort::ReserveForBurst(int length)
{
    if (GetAudioMonitor() != 0)
        buffer_.MakeRoom(length, kMaxBufferBytes);
}

int CDualChannelPort::ReadAudio(int count, char* first, char* second, char* mixed)
{
    const int n = ReadPairs(count, first, second, mixed);
    if (count > 0 && n > 0)
        buffer_.ShrinkTo(kBufferBytes);
    return n;
}

int CDualChannelPort::ReadPairs(int count, char* first, char* second, char* mixed)
{
    std::lock_guard hold(keptLock_);
    ReviewKept(false);
    const int waiting = ReleasedBytes() + buffer_.Read(nullptr, nullptr, 0) + LaterBytes();
    if (count == 0)
        return waiting;
    if (count < 0)
        return 0;
    // Scratch for missing sides is sized by what waits, never by the host's count.
    count = std::min(count, waiting);
    if (count <= 0)
        return 0;
    if (count < waiting)
        RaiseEvent(EVENT_AUDIO);
    std::vector<char> scratchA(first || !mixed ? 0 : count);
    std::vector<char> scratchB(second || !mixed ? 0 : count);
    char* a = first ? first : (mixed ? scratchA.data() : nullptr);
    char* b = second ? second : (mixed ? scratchB.data() : nullptr);
    // Kept audio first: it came before anything the buffer holds, and that before the later.
    int n = TakeReleased(a, b, count);
    if (n < count)
        n += buffer_.Read(a ? a + n : nullptr, b ? b + n : nullptr, count - n);
    if (n < count)
        n += TakeLater(a ? a + n : nullptr, b ? b + n : nullptr, count - n);
    if (n == waiting)
        drainedAt_ = Now();
    if (mixed)
        MixInto(a, b, mixed, n);
    return n;
}

void CDualChannelPort::MixInto(const char* first, const char* second, char* mixed, int n)
{
    // The pump applied each side's gain before storing, so the mix takes the sides as they
    // are: the gain acts once on what the host records. Worked in chunks so that the
    // conversions run as block lookups.
    constexpr int kChunk = 1024;
    std::array<int16_t, kChunk> a, b;
    for (int done = 0; done < n; done += kChunk) {
        const int count = std::min(kChunk, n - done);
        ALawToLinear(reinterpret_cast<const uint8_t*>(first + done), a.data(), count);
        ALawToLinear(reinterpret_cast<const uint8_t*>(second + done), b.data(), count);
        for (int i = 0; i < count; ++i) {
            const int16_t x = Mix(a[i], b[i]);
            // DC-blocking filter, saturating instead of wrapping.
            const int16_t y = Saturate(x - prevIn_ + prevOut_ - (prevOut_ >> 4));
            prevIn_ = x;
            prevOut_ = y;
            a[i] = y;
        }
        LinearToALaw(a.data(), reinterpret_cast<uint8_t*>(mixed + done), count);
    }
}
