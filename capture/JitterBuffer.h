#pragma once
// The jitter buffer of one RTP stream: decoded blocks placed on a time line of 8-kHz
// samples by their RTP time stamps, and the play position from which the audio pump
// reads. Absorbs jitter, reordering, duplicates and loss, lines a late-starting stream up
// with its sister stream, and resynchronises when time stamps jump. Used only by the
// thread that decodes its stream.
//
// Where the capture gives each packet's arrival, the buffer keeps the network's least delay
// beside the time stamps: a stream that falls silent and comes back is placed where its
// arrival puts it, whether its time stamps ran on through the silence (a jump that the
// arrival confirms is no restart) or not (the silence goes in before it), and a restart
// continues the stream after its newest audio rather than over it.
//
// The time line is a ring of slots kept in order of their start, each with its own
// stretch of one sample store that a stream takes once (and again only when a block is
// longer, or more blocks wait, than it was made for) from the stores that ended streams
// gave back: blocks come in time order as a rule, so placing one appends it and playing
// drops slots from the front, without a search, a lock or an allocation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/JitterStorePool.h"

// One decoded packet: where it starts on the time line and its samples.
struct DecodedRTP
{
    int64_t start = 0;
    std::vector<int16_t> samples;
};
using DecodedBlock = std::shared_ptr<DecodedRTP>;

// Spare blocks of the whole process, for callers that hand the buffer whole blocks.
class BlockPool
{
public:
    // The process's pool. Every jitter buffer holds a share of it, so the pool outlives the
    // last buffer however the library's statics are torn down, and is freed with it.
    static std::shared_ptr<BlockPool> Shared();
    static BlockPool& Instance() { return *Shared(); }
    DecodedBlock Take();
    void Return(DecodedBlock block);
    size_t FreeCount() const;
    size_t Allocated() const;

private:
    mutable std::mutex lock_;
    std::vector<DecodedBlock> spare_;
    size_t allocated_ = 0;
};

class JitterBuffer
{
public:
    static constexpr int64_t kWindow = 16000;    // 2 s either way before a jump counts as restart
    static constexpr int64_t kResyncLead = 8000; // a resynchronised block lands 1 s ahead
    static constexpr uint32_t kLateLimit = 3;
    // A packet's arrival not known (a source without capture times).
    static constexpr int64_t kUnknownArrival = INT64_MIN;
    // Arrival and time stamps disagreeing by up to this much (100 ms) is jitter, not silence.
    static constexpr int64_t kArrivalTolerance = 800;
    // For this long (1 s) after a silence put in, packets that come sooner than it allows
    // take it back: it was a delay on the way, not a pause of the sender.
    static constexpr int64_t kGapReview = 8000;
    static constexpr int64_t kMinBlock = 160; // 20 ms, the usual packet

    JitterBuffer() : pool_(BlockPool::Shared()), storePool_(JitterStorePool::Shared()) {}
    ~JitterBuffer();
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    void SetName(const std::string& name) { name_ = name; }
    // The pump has read the call's streams up to the newest audio received (a host stopping
    // or closing in the middle of the call), not a second behind it as it does while the
    // call goes on: a block that starts this stream late, or resynchronises it, then lands
    // where its sister streams' newest audio ends (they came at the same moment), not a
    // second ahead of the play position with a second of silence before it. The next
    // regular pump ends it.
    void SetCaughtUp(bool on) { caughtUp_ = on; }
    // Where the newest audio of the call's other streams ends, told before this stream's
    // first block is placed.
    void SetSisterEnd(int64_t index) { sisterEnd_ = index; }
    // The end of the newest block held (the play position when none is).
    int64_t NewestEnd() const;
    // The clock rate of the stream's time stamps (8000 when not set).
    void SetRate(int rate) { rate_ = rate > 0 ? rate : 8000; }
    // The pump waits for kWindow + extension samples ahead, so blocks up to that far ahead
    // must stay where their time stamps put them instead of counting as a restart.
    void SetExtension(int samples) { aheadWindow_ = kWindow + (samples > 0 ? samples : 0); }
    int64_t AheadWindow() const { return aheadWindow_; }
    int Rate() const { return rate_; }

    // Puts a decoded block on the time line, or drops it; returns where it starts when kept.
    // (Made here from the index: an optional returned from the call went through the stack
    // as a byte and read back as a word, which stalled every packet.)
    // arrival: when the packet was captured, in 8-kHz samples of the capture clock.
    std::optional<int64_t> Place(uint32_t timestamp, std::span<const int16_t> samples,
                                 int64_t arrival = kUnknownArrival)
    {
        const int64_t index = PlaceIndex(timestamp, samples, arrival);
        return index >= 0 ? std::optional<int64_t>(index) : std::nullopt;
    }
    // Room for a block of up to this many samples, in the store: a block decoded there and
    // then placed (before any other call) goes on the time line without a copy.
    std::span<int16_t> BlockSpace(size_t samples);
    // The same for a block of the pool, which goes back to the pool.
    std::optional<int64_t> Place(uint32_t timestamp, DecodedBlock block, int64_t arrival = kUnknownArrival);
    // Fills out with exactly out.size() samples from the play position and advances it.
    void Read(std::span<int16_t> out);
    void DiscardOld(bool log);
    // Drops every block; the slots stay for the next ones.
    void Clear();
    uint32_t BufferedAhead() const;
    // How far ahead of the play position a block that starts or resynchronises the stream lands.
    int64_t Lead() const;
    void RequestResync() { resync_ = true; }
    BlockPool& Pool() { return *pool_; }

    // The time-line index a block of this time stamp would get now; none before the first.
    std::optional<int64_t> IndexOf(uint32_t timestamp) const;
    // Silences [from, to) of the time line: the blocks there now and any that arrive later.
    void Mute(int64_t from, int64_t to);

    int64_t Position() const { return position_; }
    size_t BlockCount() const { return count_; }
    // The slots the stream's store holds, and those of them free.
    size_t SlotCount() const { return slots_.size(); }
    size_t FreeSlots() const { return slots_.size() - count_; }

private:
    // A slot's stretch of the store moves with the slot.
    using Slot = JitterSlot;

    // Place's work: the block's index, or -1 when it is dropped (a kept index is never negative).
    int64_t PlaceIndex(uint32_t timestamp, std::span<const int16_t> samples, int64_t arrival);
    bool PlaceFirst(uint32_t timestamp);
    int64_t OffsetOf(uint32_t timestamp) const;
    // The offset of a block, once its arrival has been weighed (a silence put in or taken back).
    int64_t FollowArrival(int64_t offset, int64_t arrival, int64_t unit);
    int64_t TakeBackGap(int64_t offset, int64_t early);
    bool ArrivalAgrees(int64_t offset, int64_t arrival) const;
    void NoteArrival(int64_t index, int64_t arrival);
    // Moves the time stamps' origin so that every later block lands `samples` later.
    void ShiftBase(int64_t samples);
    // Where a resynchronised block lands: after the newest audio held, and where its arrival
    // puts it when that is known.
    int64_t ResyncTarget(int64_t arrival, int64_t unit) const;
    void Resync(uint32_t timestamp, int64_t target);
    bool Insert(int64_t index, std::span<const int16_t> samples);
    void ApplyMutes(Slot& slot) const;
    // The k-th block of the time line, from the earliest.
    Slot& At(size_t k) { return slots_[(head_ + k) & (slots_.size() - 1)]; }
    const Slot& At(size_t k) const { return slots_[(head_ + k) & (slots_.size() - 1)]; }
    // The first block that starts at or after index.
    size_t LowerBound(int64_t index) const;
    // Room for one more block of this many samples.
    void MakeRoom(size_t samples);
    // The store (with its slots) back to the pool for the next stream.
    void GiveBackStore();
    // The slot after the last block, which the next block placed takes.
    Slot& Spare() { return slots_[(head_ + count_) & (slots_.size() - 1)]; }
    // Moves the blocks from k on one slot later and returns the slot freed at k.
    Slot& OpenSlot(size_t k);

    std::shared_ptr<BlockPool> pool_;
    std::shared_ptr<JitterStorePool> storePool_;
    std::string name_;
    std::vector<Slot> slots_;            // a power of two of them, over store_'s samples
    std::unique_ptr<JitterStore> store_; // its slots are in slots_ while the buffer holds it
    size_t stride_ = 0;                  // samples of the store per slot
    size_t head_ = 0;
    size_t count_ = 0;
    int64_t position_ = 0;
    uint32_t firstTimestamp_ = 0;
    bool first_ = true;
    uint32_t late_ = 0;
    bool resync_ = false;
    int rate_ = 8000;
    int64_t aheadWindow_ = kWindow;
    bool caughtUp_ = false;
    int64_t sisterEnd_ = 0;
    std::vector<std::pair<int64_t, int64_t>> mutes_;
    // The capture clock beside the time stamps: the least delay from a block's place on the
    // time line to its arrival seen so far, and the last packet's arrival.
    bool clocked_ = false;
    int64_t leastDelay_ = 0;
    int64_t lastArrival_ = 0;
    // The last silence put in where the time stamps showed none: the block after it starts
    // at gapEnd_, gapLength_ samples later than its time stamp said; it came at gapArrival_.
    int64_t gapEnd_ = 0;
    int64_t gapLength_ = 0;
    int64_t gapArrival_ = 0;
};
