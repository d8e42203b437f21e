#pragma once
// One digital key telephone's byte stream, as hexadecimal text: downstream functions from
// the telephone system (display, tones, connection state) and upstream codes from the
// station (hook, keys). Keeps hook state, keys, tones, connection state, the display and
// the numbers read from it. A function that runs past the end of the data is not read.
// One parser per station, used by one thread.
#include <cstdint>
#include <string>
#include <vector>

class DKTParser
{
public:
    static constexpr size_t kLineWidth = 24;
    static constexpr size_t kMaxDisplay = 2 * kLineWidth; // two lines; the display is capped there

    bool ParseDownstreamHex(const std::string& hex);
    bool ParseUpstreamHex(const std::string& hex);
    static bool HexToBytes(const std::string& hex, std::vector<uint8_t>& out);
    void ParseDownstream(size_t count, const uint8_t* data);
    void ParseUpstream(size_t count, const uint8_t* data);

    std::string callerId;
    std::string pdn;
    int connectionState = -1;
    char dtmfTone = 0;
    bool dialTone = false;
    std::string display;
    int hookState = 0;
    char key = 0;

private:
    // Each returns false when the walk must end at once.
    bool ToneFunction(const uint8_t* f, size_t length);
    void DisplayLine(const uint8_t* f);
    void AppendDisplay(const uint8_t* text, size_t count);
    void SearchNumbers();
    void SearchPDN(const std::string& firstLine);
    std::string CallerFromFirstLine(const std::string& firstLine) const;
};
