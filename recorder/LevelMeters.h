#pragma once
// The two level meters as pictures: grid lines, traces and a status text in client
// coordinates, which the Qt controls paint and the tests read. CInputScope shows both
// sides of a telephone call; COutputScope the microphone of the room recorder.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class RecorderControl;

struct ScopePoint
{
    int x = 0;
    int y = 0;
    bool operator==(const ScopePoint&) const = default;
};

struct ScopeLine
{
    ScopePoint from, to;
    bool operator==(const ScopeLine&) const = default;
};

struct ScopePicture
{
    int width = 0;
    int height = 0;
    std::vector<ScopeLine> grid;                 // dark green (0, 128, 0)
    std::vector<std::vector<ScopePoint>> traces; // bright green (0, 255, 0)
    std::vector<std::string> texts;              // red on black, centred in the text band
    int textTop = 0, textBottom = 0;             // the band: mid - W/20 to mid + W/20
    int fontHeight = 0;                          // W / 10, font "Impact", weight 400
};

constexpr int kScopeSamples = 128;

// y = mid + (sample * H) >> 16: full scale reaches half the height, positive goes down.
int SampleToY(int sample, int height);

class CInputScope
{
public:
    static ScopePicture Paint(int width, int height, RecorderControl& control);
    // The status text shown when there is no trace to draw.
    static std::string StatusText(RecorderControl& control);
};

class COutputScope
{
public:
    // Copies up to 128 A-law bytes of the microphone; returns how many.
    using ALawReader = std::function<int(uint8_t* bytes, int capacity)>;

    void SetActive(bool on) { active_ = on; }
    bool IsActive() const { return active_; }
    ScopePicture Paint(int width, int height, RecorderControl& control, const ALawReader& read) const;

private:
    bool active_ = false;
};
