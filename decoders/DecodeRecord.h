#pragma once
// What the packet entry collects while it decodes one packet: the session media that a
// signalling decoder found in it, and a flag word for the decoders' findings.
// Threading: owned by the thread decoding the packet.
#include <cstdint>

#include "decoders/SessionMedia.h"

struct DecodeRecord
{
    SessionMedia media;
    uint32_t flags = 0;
};
