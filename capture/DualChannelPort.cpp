#include "capture/DualChannelPort.h"

#include <algorithm>
#include <array>
#include <vector>

#include "capture/G711.h"
#include "capture/PluginLog.h"

namespace {

int16_t Saturate(int value)
{
    return static_cast<int16_t>(std::clamp(value, -32768, 32767));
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
    buffer_.Write(first, second, length);
    RaiseEvent(EVENT_AUDIO);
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
        kept_.back().ended = true;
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
// or while `call`'s own kept audio waits for its turn. An ended call's audio is another
// call's, whatever its address: a call made after it may be given the same one.
bool CDualChannelPort::KeepsOthers(const void* call) const
{
    return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) {
        if (k.released && k.ended && k.read == k.first.size())
            return false;
        return k.call != call || k.ended || !k.released;
    });
}

int CDualChannelPort::KeptBytes() const
{
    std::lock_guard hold(keptLock_);
    size_t bytes = 0;
    for (const Kept& k : kept_)
        bytes += k.first.size() - k.read;
    return static_cast<int>(bytes);
}

void CDualChannelPort::Keep(const void* first, const void* second, int length)
{
    if (kept_.empty() || kept_.back().ended || kept_.back().released || kept_.back().call != keepFor_) {
        if (!kept_.empty())
            kept_.back().ended = true;
        kept_.emplace_back().call = keepFor_;
        PluginLog().Printf("%d: CDualChannelPort: the host has not turned the audio monitor on for the "
                           "call yet; its audio is kept for the host.\n",
                           GetPortNumber());
    }
    Kept& k = kept_.back();
    k.last = std::chrono::steady_clock::now();
    if (k.full)
        return;
    const int64_t total = keptTotal_.load();
    if (k.first.size() + length > static_cast<size_t>(kKeptCallBytes) || total + length > kKeptTotalBytes) {
        k.full = true;
        PluginLog().Printf("%d: CDualChannelPort: ### WARNING ### %.0f s of a call's audio kept for the host "
                           "(the bound is %d s a call and %lld s of all calls): the call's further audio "
                           "is not kept.\n",
                           GetPortNumber(), static_cast<double>(k.first.size()) / 8000, kKeptCallBytes / 8000,
                           static_cast<long long>(kKeptTotalBytes / 8000));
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
    const auto now = std::chrono::steady_clock::now();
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
    if (GetAudioMonitor() == 0) {
        releasedInThisStart_ = false;
        return;
    }
    if (kept_.empty() || kept_.front().released || releasedInThisStart_)
        return;
    if (writing || buffer_.Read(nullptr, nullptr, 0) == 0) {
        kept_.front().released = true;
        releasedInThisStart_ = true;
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
    if (front.read == front.first.size() && front.ended)
        DropFront(nullptr);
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
    const int waiting = ReleasedBytes() + buffer_.Read(nullptr, nullptr, 0);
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
    // Kept audio first: it came before anything the buffer holds.
    int n = TakeReleased(a, b, count);
    if (n < count)
        n += buffer_.Read(a ? a + n : nullptr, b ? b + n : nullptr, count - n);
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
