#pragma once
// In-band DTMF detection on 8-kHz audio: Goertzel filters over 245-sample blocks that
// advance by 80 samples (100 analyses a second), level, twist and harmonic checks, and a
// debounce over the last 10 analyses. The listener hears each key once when it goes down
// and once when it goes up. Runs on the thread that decodes its stream; no locks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace DTMF {

// How the log shows a key. Its lines are written only where DTMF is handled, where the keys a
// user presses (PINs, card numbers) stay out of the recording: they stay out of the log as
// well, as the phone's own key presses do there.
inline constexpr char kLoggedKey = 'x';

class Listener
{
public:
    virtual ~Listener() = default;
    virtual void KeyDown(char key) = 0;
    virtual void KeyUp() = 0;
};

class Detector
{
public:
    static constexpr int kBlock = 245;
    static constexpr int kHop = 80;
    static constexpr int kHistory = 10;
    static constexpr int kDownCount = 4; // equal analyses before a key goes down
    static constexpr int kUpWindow = 3;  // newest analyses that must all miss the key

    explicit Detector(Listener* listener);

    // Feeds 16-bit samples in any amount; returns the key that is down (0 when none).
    char Feed(std::span<const int16_t> samples);
    char CurrentKey() const { return key_; }
    // Samples fed so far.
    uint64_t SamplesFed() const { return fed_; }
    // The key of one block of kBlock normalised, filtered samples, or 0.
    static char Analyse(const float* block);
    // Makes the tables every detector shares, which otherwise come with the first detector.
    static void MakeTables();
    // Takes the key of one analysis (0 for none) into the history and reports changes.
    void Debounce(char key);

private:
    char Candidate() const;
    std::string TimeText() const; // the fed time as "%5d.%03d s."

    Listener* listener_;
    std::array<float, kBlock> buffer_{};
    int filled_ = 0;
    float xPrevious_ = 0.0f;
    float yPrevious_ = 0.0f;
    std::array<char, kHistory> history_{}; // newest first
    char key_ = 0;
    uint64_t fed_ = 0;
};

} // namespace DTMF
