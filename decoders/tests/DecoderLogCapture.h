#pragma once
// Collects the decoders' log entries while it lives, for tests that check log lines.
#include "decoders/DecoderLog.h"
#include "tests/support/LoggerCapture.h"

class DecoderLogCapture : public LoggerCapture
{
public:
    DecoderLogCapture() : LoggerCapture(DecoderLogger()) {}
};
