#pragma once
// G.711 A-law (recording format 6, RTP payload type 8).
#include "common/CodecG711.h"

class CodecALaw : public CodecG711
{
public:
    CodecALaw();
    const char* GetName() const override { return "PCMA/8000"; }
};
