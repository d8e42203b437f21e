#include "capture/G711.h"

void LinearToALaw(const int16_t* samples, uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = LinearToALaw(samples[i]);
}

void ALawToLinear(const uint8_t* bytes, int16_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = ALawToLinear(bytes[i]);
}
