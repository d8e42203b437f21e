#pragma once
// Collects the plug-in log's entries while it lives, for tests that check log lines.
#include "capture/PluginLog.h"
#include "tests/support/LoggerCapture.h"

class LogCapture : public LoggerCapture
{
public:
    LogCapture() : LoggerCapture(PluginLog()) {}
};
