#include "capture/JitterBuffer.h"

#include <algorithm>
#include <bit>

#include "capture/PluginLog.h"

std::shared_ptr<BlockPool> BlockPool::Shared()
{
    static const std::shared_ptr<BlockPool> pool = std::make_shared<BlockPool>();
    return pool;
}

DecodedBlock BlockPool::Take()
{
    std::lock_guard guard(lock_);
    if (spare_.empty()) {
        ++allocated_;
        return std::make_shared<DecodedRTP>();
    }
    DecodedBlock block = std::move(spare_.back());
    spare_.pop_back();
    return block;
}

void BlockPool::Return(DecodedBlock block)
{
    if (!block)
        return;
    block->start = 0;
    block->samples.clear(); // keeps its capacity for the next packet
    std::lock_guard guard(lock_);
    spare_.push_back(std::move(block));
}

size_t BlockPool::FreeCount() const
{
    std::lock_guard guard(lock_);
    return spare_.size();
}

size_t BlockPool::Allocated() const
{
    std::lock_guard guard(lock_);
    return allocated_;
}

JitterBuffer::~JitterBuffer()
{
    GiveBackStore();
}

void JitterBuffer::GiveBackStore()
{
    if (!store_)
        return;
    store_->slots = std::move(slots_);
    storePool_->Return(std::move(store_));
}

void JitterBuffer::Clear()
{
    head_ = 0;
    count_ = 0;
}

void JitterBuffer::MakeRoom(size_t samples)
{
    if (samples <= stride_ && count_ < slots_.size())
        return;
    // Made once for what a stream holds at most as a rule: its look-ahead (the pump takes
    // a second once that much waits), in blocks of at least 20 ms.
    constexpr size_t kMinStride = 160;
    const size_t stride = std::max({stride_, samples, kMinStride});
    size_t slots = slots_.size();
    if (slots == 0)
        slots = std::bit_ceil(static_cast<size_t>(aheadWindow_) / stride + 8);
    if (count_ == slots)
        slots *= 2;
    // A store given back by an ended stream holds its samples: harmless, as a slot is
    // always written before it is read.
    std::unique_ptr<JitterStore> store = storePool_->Take(slots * stride);
    std::vector<Slot> ring = std::move(store->slots);
    ring.assign(slots, Slot{});
    for (size_t k = 0; k < slots; ++k)
        ring[k].samples = store->samples.get() + k * stride;
    for (size_t k = 0; k < count_; ++k) {
        const Slot& from = At(k);
        ring[k].start = from.start;
        ring[k].size = from.size;
        std::copy_n(from.samples, from.size, ring[k].samples);
    }
    GiveBackStore();
    store_ = std::move(store);
    slots_ = std::move(ring);
    stride_ = stride;
    head_ = 0;
}

std::span<int16_t> JitterBuffer::BlockSpace(size_t samples)
{
    MakeRoom(samples);
    return {Spare().samples, stride_};
}

JitterBuffer::Slot& JitterBuffer::OpenSlot(size_t k)
{
    const size_t mask = slots_.size() - 1;
    const Slot spare = Spare();
    for (size_t i = count_; i > k; --i)
        slots_[(head_ + i) & mask] = slots_[(head_ + i - 1) & mask];
    ++count_;
    Slot& slot = slots_[(head_ + k) & mask];
    slot = spare;
    return slot;
}

size_t JitterBuffer::LowerBound(int64_t index) const
{
    size_t low = 0, high = count_;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (At(mid).start < index)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

int64_t JitterBuffer::OffsetOf(uint32_t timestamp) const
{
    // Worked in clock units as a signed 32-bit distance, so the stream survives its time
    // stamps wrapping; the product with the rate is taken in 64 bits. At 8 kHz the clock
    // is the time line's own and no division is needed.
    if (rate_ == 8000)
        return static_cast<int32_t>(timestamp - firstTimestamp_ - static_cast<uint32_t>(position_));
    const auto positionTicks = static_cast<uint32_t>(position_ * rate_ / 8000);
    const auto delta = static_cast<int32_t>(timestamp - firstTimestamp_ - positionTicks);
    return int64_t(delta) * 8000 / rate_;
}

std::optional<int64_t> JitterBuffer::IndexOf(uint32_t timestamp) const
{
    if (first_)
        return std::nullopt;
    return position_ + OffsetOf(timestamp);
}

bool JitterBuffer::PlaceFirst(uint32_t timestamp)
{
    const char* name = name_.c_str();
    firstTimestamp_ = timestamp;
    PluginLog().Printf("RTPStream '%s': Received first audio block. timestamp: %u.\n", name, timestamp);
    if (position_ != 0) {
        const int64_t index = int64_t(timestamp) * 8000 / rate_;
        const int ts = static_cast<int>(timestamp);
        if (index < position_) {
            ++late_;
            firstTimestamp_ = 0;
            if (late_ < kLateLimit) {
                PluginLog().Printf("RTPStream '%s': First incoming packet is late, dropping. Inserting "
                                   "silence at start of stream. offset: %d.\n",
                                   name, ts);
                return false;
            }
            resync_ = true;
            PluginLog().Printf(
                "RTPStream '%s': Zero timestamps do not match sister stream. First incoming packet is late, "
                "dropping. Inserting silence at start of stream. offset: %d.\n",
                name, ts);
        } else if (index < position_ + Lead()) {
            // Streams whose time stamps start at zero line up with each other this way.
            firstTimestamp_ = 0;
            PluginLog().Printf("RTPStream '%s': Inserting silence at start of stream. offset: %d.\n", name,
                               ts);
        } else {
            PluginLog().Printf("RTPStream '%s': First audio block arrived late with a large delay: %d.\n",
                               name, static_cast<int>(position_));
            resync_ = true;
        }
    }
    first_ = false;
    late_ = 0;
    return true;
}

namespace {

// A span of samples rounded to whole packets of `unit` samples (a sender keeps its packet clock).
int64_t WholePackets(int64_t samples, int64_t unit)
{
    return (samples + unit / 2) / unit * unit;
}

} // namespace

// A restart lands after the newest audio held, never over it: placed a second ahead of the
// play position alone, it fell on the half second or so of audio still waiting there, whose
// blocks then took its first packets for duplicates.
// With its arrival known it lands where that puts it, in whole packets (`unit` samples) after
// the newest audio.
int64_t JitterBuffer::ResyncTarget(int64_t arrival, int64_t unit) const
{
    const int64_t newest = NewestEnd();
    if (arrival == kUnknownArrival || !clocked_)
        return std::max(position_ + Lead(), newest);
    const int64_t after = std::max<int64_t>(0, arrival - leastDelay_ - newest);
    const int64_t target = newest + WholePackets(after, unit);
    return target < position_ ? position_ + Lead() : target;
}

void JitterBuffer::Resync(uint32_t timestamp, int64_t target)
{
    firstTimestamp_ = timestamp - static_cast<uint32_t>(target * rate_ / 8000);
    PluginLog().Printf("RTPStream '%s': Resync.  new offset: %u, ts: %u, first ts: %u.\n", name_.c_str(),
                       static_cast<uint32_t>(target), timestamp, firstTimestamp_);
    resync_ = false;
}

std::optional<int64_t> JitterBuffer::Place(uint32_t timestamp, DecodedBlock block, int64_t arrival)
{
    std::optional<int64_t> index;
    if (block)
        index = Place(timestamp, std::span<const int16_t>(block->samples), arrival);
    pool_->Return(std::move(block));
    return index;
}

int64_t JitterBuffer::PlaceIndex(uint32_t timestamp, std::span<const int16_t> samples, int64_t arrival)
{
    if (first_ && !PlaceFirst(timestamp))
        return -1;
    int64_t offset = OffsetOf(timestamp);
    const bool clocked = clocked_ && arrival != kUnknownArrival;
    const int64_t unit = samples.empty() ? kMinBlock : static_cast<int64_t>(samples.size());
    if (clocked)
        offset = FollowArrival(offset, arrival, unit);
    if (offset > aheadWindow_ || offset < -kWindow) {
        if (clocked && ArrivalAgrees(offset, arrival)) {
            PluginLog().Printf(
                "RTPStream '%s': audio resumes after a silence, %lld samples ahead as its time "
                "stamps and arrival agree.\n",
                name_.c_str(), static_cast<long long>(offset));
        } else {
            PluginLog().Printf("RTPStream '%s': audio block index is way too far in the %s (ofst:%d). "
                               "Assuming restart and placing at end of queue.\n",
                               name_.c_str(), offset > 0 ? "future" : "past", static_cast<int>(offset));
            resync_ = true;
        }
    }
    if (resync_ || late_ >= kLateLimit) {
        const int64_t target = ResyncTarget(clocked ? arrival : kUnknownArrival, unit);
        Resync(timestamp, target);
        offset = target - position_;
    }
    int64_t index = position_ + offset;
    if (index < 0) {
        PluginLog().Printf("*** ERROR *** RTPStream '%s': audio block index is negative (ofst:%lld).\n",
                           name_.c_str(), static_cast<long long>(index));
        index = 0;
    }
    const bool kept = Insert(index, samples);
    if (arrival != kUnknownArrival)
        NoteArrival(index, arrival);
    return kept ? index : -1;
}

// A packet that arrives later than the least delay allows, after a pause in arrivals, while
// its time stamp shows no pause: its sender was silent and did not run its time stamps on.
// The silence goes in before it, so that what follows keeps its place in the call. A packet
// that arrives sooner than the time line then allows takes the silence back (in part). Both
// in whole packets (`unit` samples): a sender keeps its packet clock through a silence, and
// the capture clock's jitter must not move the audio by a few samples.
// A time stamp that jumps is weighed against its arrival as a restart or a gap by the caller.
int64_t JitterBuffer::FollowArrival(int64_t offset, int64_t arrival, int64_t unit)
{
    if (offset > aheadWindow_ || offset < -kWindow)
        return offset;
    const int64_t excess = arrival - (position_ + offset) - leastDelay_;
    if (gapLength_ > 0 && excess < 0 && arrival - gapArrival_ < kGapReview)
        return TakeBackGap(offset, WholePackets(-excess, unit));
    const bool paused = arrival - lastArrival_ > kArrivalTolerance;
    if (excess <= kArrivalTolerance || !paused)
        return offset;
    const int64_t silence = WholePackets(excess, unit);
    PluginLog().Printf("RTPStream '%s': the stream was silent for %lld samples that its time stamps do not "
                       "show. Adding the silence before index %lld.\n",
                       name_.c_str(), static_cast<long long>(silence),
                       static_cast<long long>(position_ + offset));
    ShiftBase(silence);
    gapEnd_ = position_ + offset + silence;
    gapLength_ = silence;
    gapArrival_ = arrival;
    return offset + silence;
}

// Moves the blocks after the silence put in earlier by `early`, as far as they are still
// ahead of the play position and the silence reaches.
int64_t JitterBuffer::TakeBackGap(int64_t offset, int64_t early)
{
    const int64_t back = std::min({early, gapLength_, gapEnd_ - position_});
    if (back <= 0)
        return offset;
    PluginLog().Printf("RTPStream '%s': %lld samples of the silence added before index %lld were a delay; "
                       "taken back.\n",
                       name_.c_str(), static_cast<long long>(back), static_cast<long long>(gapEnd_));
    for (size_t k = LowerBound(gapEnd_); k < count_; ++k)
        At(k).start -= back;
    ShiftBase(-back);
    gapEnd_ -= back;
    gapLength_ -= back;
    return offset - back;
}

bool JitterBuffer::ArrivalAgrees(int64_t offset, int64_t arrival) const
{
    const int64_t excess = arrival - (position_ + offset) - leastDelay_;
    return offset > 0 && excess >= -kArrivalTolerance && excess <= kArrivalTolerance;
}

void JitterBuffer::NoteArrival(int64_t index, int64_t arrival)
{
    const int64_t delay = arrival - index;
    leastDelay_ = clocked_ ? std::min(leastDelay_, delay) : delay;
    clocked_ = true;
    lastArrival_ = arrival;
}

void JitterBuffer::ShiftBase(int64_t samples)
{
    firstTimestamp_ -= static_cast<uint32_t>(samples * rate_ / 8000);
}

bool JitterBuffer::Insert(int64_t index, std::span<const int16_t> samples)
{
    // A block without samples (an event or comfort-noise packet) carries the time line
    // forward but never occupies an index: its time stamp may be shared with, or older
    // than, real audio that must not be dropped as its duplicate.
    // Blocks come in time order as a rule: a block after the last one is added at the end
    // without a search through the time line.
    if (samples.empty())
        return false;
    size_t at = count_;
    if (count_ > 0 && At(count_ - 1).start >= index) {
        at = LowerBound(index);
        if (At(at).start == index)
            return false;
    }
    const int64_t end = index + static_cast<int64_t>(samples.size());
    if (end <= position_) {
        PluginLog().Printf("RTPStream '%s': Audio block %lld arrived too late, discarded.\n", name_.c_str(),
                           static_cast<long long>(index));
        ++late_;
        return false;
    }
    if (index < position_) {
        PluginLog().Printf(
            "RTPStream '%s': Audio block %lld arrived slightly late, a bit of audio is lost.\n",
            name_.c_str(), static_cast<long long>(index));
        ++late_;
    } else {
        late_ = 0;
    }
    // A block decoded into the room BlockSpace gave is in the spare slot already, which
    // OpenSlot moves to its place on the time line.
    const bool inPlace =
        count_ < slots_.size() && samples.data() == Spare().samples && samples.size() <= stride_;
    if (!inPlace)
        MakeRoom(samples.size());
    Slot& slot = OpenSlot(at);
    slot.start = index;
    slot.size = samples.size();
    if (!inPlace)
        std::copy(samples.begin(), samples.end(), slot.samples);
    ApplyMutes(slot);
    return true;
}

void JitterBuffer::DiscardOld(bool log)
{
    while (count_ > 0) {
        const Slot& slot = At(0);
        const int64_t size = static_cast<int64_t>(slot.size);
        if (slot.start >= position_ || slot.start + size > position_)
            break;
        if (log)
            PluginLog().Printf("RTPStream '%s': Discarding old audio. index: %lld, n: %d.\n", name_.c_str(),
                               static_cast<long long>(slot.start), static_cast<int>(size));
        head_ = (head_ + 1) & (slots_.size() - 1);
        --count_;
    }
    if (!mutes_.empty())
        std::erase_if(mutes_, [this](const auto& range) { return range.second <= position_; });
}

void JitterBuffer::Read(std::span<int16_t> out)
{
    DiscardOld(true);
    if (out.empty())
        return;
    size_t done = 0;
    for (size_t k = 0; k < count_ && done < out.size(); ++k) {
        const Slot& slot = At(k);
        const int64_t start = slot.start;
        const int64_t end = start + static_cast<int64_t>(slot.size);
        if (end <= position_)
            continue; // covered by an earlier, longer block
        if (position_ < start) {
            const auto n = static_cast<size_t>(std::min<int64_t>(out.size() - done, start - position_));
            PluginLog().Printf("RTPStream '%s': Adding silence. index: %lld, n: %d.\n", name_.c_str(),
                               static_cast<long long>(position_), static_cast<int>(n));
            std::fill_n(out.begin() + done, n, int16_t(0));
            done += n;
            position_ += static_cast<int64_t>(n);
            if (done == out.size())
                break;
        }
        const auto n = static_cast<size_t>(std::min<int64_t>(out.size() - done, end - position_));
        std::copy_n(slot.samples + (position_ - start), n, out.begin() + done);
        done += n;
        position_ += static_cast<int64_t>(n);
    }
    if (done < out.size()) {
        PluginLog().Printf("RTPStream '%s': Adding silence at end. index: %lld, n: %d.\n", name_.c_str(),
                           static_cast<long long>(position_), static_cast<int>(out.size() - done));
        std::fill(out.begin() + done, out.end(), int16_t(0));
        position_ += static_cast<int64_t>(out.size() - done);
    }
    DiscardOld(false);
}

int64_t JitterBuffer::Lead() const
{
    return caughtUp_ ? std::max<int64_t>(0, sisterEnd_ - position_) : kResyncLead;
}

int64_t JitterBuffer::NewestEnd() const
{
    if (count_ == 0)
        return position_;
    const Slot& last = At(count_ - 1);
    return std::max(position_, last.start + static_cast<int64_t>(last.size));
}

uint32_t JitterBuffer::BufferedAhead() const
{
    if (count_ == 0)
        return 0;
    const Slot& last = At(count_ - 1);
    const int64_t end = last.start + static_cast<int64_t>(last.size);
    return end > position_ ? static_cast<uint32_t>(end - position_) : 0;
}

void JitterBuffer::Mute(int64_t from, int64_t to)
{
    if (to <= from || to <= position_)
        return;
    mutes_.emplace_back(from, to);
    for (size_t k = 0; k < count_; ++k)
        ApplyMutes(At(k));
}

void JitterBuffer::ApplyMutes(Slot& slot) const
{
    const int64_t end = slot.start + static_cast<int64_t>(slot.size);
    for (const auto& [from, to] : mutes_) {
        const int64_t a = std::max(from, slot.start);
        const int64_t b = std::min(to, end);
        if (a < b)
            std::fill(slot.samples + (a - slot.start), slot.samples + (b - slot.start), int16_t(0));
    }
}
