#pragma once
// The capture plug-in's functions that the wizard calls, behind a small interface so that
// the pages can be tested with a fake. LinkedPlugin forwards to the library the wizard is
// linked with. Threading: the callback set here is called on the plug-in's own thread;
// everything else is called on the wizard's user-interface thread.
#include <string>

namespace zyrsetup {

class PluginApi
{
public:
    using Callback = void (*)(int port, int event, int value);
    // The adapter texts are copied into buffers of this size (terminating zero included).
    static constexpr int kTextBuffer = 260;

    virtual ~PluginApi() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void SetCallback(Callback callback) = 0;
    // Copies adapter `index`'s identifier and name into two kTextBuffer buffers; returns
    // the number of adapters.
    virtual int GetIntfName(int serial, int index, char* identifier, char* name) = 0;
    virtual std::string GetCallInfo(int port, int item) = 0;
    virtual void ControlMonitor(int serial, int on) = 0;
    virtual int DeviceCtrl(int serial, int command, const char* text) = 0;
};

// The linked capture plug-in.
class LinkedPlugin : public PluginApi
{
public:
    void Open() override;
    void Close() override;
    void SetCallback(Callback callback) override;
    int GetIntfName(int serial, int index, char* identifier, char* name) override;
    std::string GetCallInfo(int port, int item) override;
    void ControlMonitor(int serial, int on) override;
    int DeviceCtrl(int serial, int command, const char* text) override;
};

} // namespace zyrsetup
