/*
 * Vector forms of the A-law converters: each sizes its output to its input and passes both to the
 * pointer-based overload.
 */
#include "capture/G711.h"

std::vector<int16_t> ALawToLinear(std::span<const uint8_t> alaw)
{
    std::vector<int16_t> out(alaw.size());
    ALawToLinear(alaw.data(), out.data(), static_cast<int>(out.size()));
    return out;
}

std::vector<uint8_t> LinearToALaw(std::span<const int16_t> samples)
{
    std::vector<uint8_t> out(samples.size());
    LinearToALaw(samples.data(), out.data(), static_cast<int>(out.size()));
    return out;
}
