#pragma once
// G.711 µ-law (recording format 7, RTP payload type 0).
#include "common/CodecG711.h"

class CodecMuLaw : public CodecG711
{
public:
    CodecMuLaw();
    const char* GetName() const override { return "PCMU/8000"; }
};
