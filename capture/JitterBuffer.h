#pragma once
// The jitter buffer of one RTP stream: decoded blocks placed on a time line of 8-kHz
// samples by their RTP time stamps, and the play position from which the audio pump
// reads. Absorbs jitter, reordering, duplicates and loss, lines a late-starting stream up
// with its sister stream, and resynchronises when time stamps jump. Used only by the
// thread that decodes its stream; the block pool behind it is shared and locked.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One decoded packet: where it starts on the time line and its samples.
struct DecodedRTP {
    int64_t start = 0;
    std::vector<int16_t> samples;
};
using DecodedBlock = std::shared_ptr<DecodedRTP>;

// Spare blocks of the whole process, recycled so that decoding allocates nothing once warm.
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

    JitterBuffer() : pool_(BlockPool::Shared()) {}
    ~JitterBuffer();
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    void SetName(const std::string& name) { name_ = name; }
    // The clock rate of the stream's time stamps (8000 when not set).
    void SetRate(int rate) { rate_ = rate > 0 ? rate : 8000; }
    // The pump waits for kWindow + extension samples ahead, so blocks up to that far ahead
    // must stay where their time stamps put them instead of counting as a restart.
    void SetExtension(int samples) { aheadWindow_ = kWindow + (samples > 0 ? samples : 0); }
    int64_t AheadWindow() const { return aheadWindow_; }
    int Rate() const { return rate_; }

    // Puts a decoded block on the time line, or drops it; returns where it starts when kept.
    std::optional<int64_t> Place(uint32_t timestamp, DecodedBlock block);
    // Fills out with exactly out.size() samples from the play position and advances it.
    void Read(std::span<int16_t> out);
    void DiscardOld(bool log);
    // Returns every block to the pool.
    void Clear();
    uint32_t BufferedAhead() const;
    void RequestResync() { resync_ = true; }
    BlockPool& Pool() { return *pool_; }

    // The time-line index a block of this time stamp would get now; none before the first.
    std::optional<int64_t> IndexOf(uint32_t timestamp) const;
    // Silences [from, to) of the time line: the blocks there now and any that arrive later.
    void Mute(int64_t from, int64_t to);

    int64_t Position() const { return position_; }
    size_t BlockCount() const { return blocks_.size(); }

private:
    bool PlaceFirst(uint32_t timestamp);
    int64_t OffsetOf(uint32_t timestamp) const;
    void Resync(uint32_t timestamp);
    bool Insert(int64_t index, DecodedBlock& block);
    void ApplyMutes(DecodedRTP& block) const;

    std::shared_ptr<BlockPool> pool_;
    std::string name_;
    using Blocks = std::map<int64_t, DecodedBlock>;
    // Takes a block's entry out of the time line, keeping its node for the next block, so
    // that a warm buffer places and drops blocks without allocating.
    Blocks::iterator Drop(Blocks::iterator it);

    Blocks blocks_;
    std::vector<Blocks::node_type> spareNodes_;
    int64_t position_ = 0;
    uint32_t firstTimestamp_ = 0;
    bool first_ = true;
    uint32_t late_ = 0;
    bool resync_ = false;
    int rate_ = 8000;
    int64_t aheadWindow_ = kWindow;
    std::vector<std::pair<int64_t, int64_t>> mutes_;
};
