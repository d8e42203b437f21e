/*
 * Adapts a capture library opened at run time to the PluginApi interface, so tests can drive the
 * real plug-in through the same calls as the fake. The constructor opens the library at the given
 * path and resolves seven entry points through Bind, which looks up each plain name's decorated
 * symbol in kMultiZyRDecoratedNames. Loaded reports whether all seven resolved, and Error gives
 * the library's message when not. Each override forwards straight to its stored pointer, so
 * callers must check Loaded before calling any of them.
 */
#pragma once
// The real capture plug-in for tests, loaded at run time once the test's folders are set
// (linked directly, it would take the real folders before main), bound by the decorated
// names that the program's direct link resolves to.
#include <cstring>
#include <string>

#include "capture/MultiZyR.h"
#include "platform/DynamicLibrary.h"
#include "setup/PluginApi.h"

namespace zyrtest {

class LoadedPlugin : public zyrsetup::PluginApi
{
public:
    explicit LoadedPlugin(const std::string& path)
    {
        // If the open fails, every pointer stays null, so Loaded returns false and Error carries
        // the reason.
        if (!library_.Open(path))
            return;
        open_ = Bind<void (*)()>("MP_Open");
        close_ = Bind<void (*)()>("MP_Close");
        setCallback_ = Bind<void (*)(MP_CALLBACK)>("MP_SetCallback");
        intfName_ = Bind<int (*)(int, int, char*, char*)>("MP_GetIntfName");
        callInfo_ = Bind<const char* (*)(int, int)>("MP_GetCallInfo");
        controlMonitor_ = Bind<void (*)(int, int)>("MP_ControlMonitor");
        deviceCtrl_ = Bind<int (*)(int, int, const char*)>("MP_DeviceCtrl");
    }
    bool Loaded() const
    {
        return open_ && close_ && setCallback_ && intfName_ && callInfo_ && controlMonitor_ && deviceCtrl_;
    }
    std::string Error() const { return library_.Error(); }

    void Open() override { open_(); }
    void Close() override { close_(); }
    void SetCallback(Callback callback) override { setCallback_(callback); }
    int GetIntfName(int serial, int index, char* identifier, char* name) override
    {
        return intfName_(serial, index, identifier, name);
    }
    std::string GetCallInfo(int port, int item) override
    {
        const char* text = callInfo_(port, item);
        // A null result from the plug-in becomes an empty string, because building a std::string
        // from a null pointer is undefined.
        return text ? text : "";
    }
    void ControlMonitor(int serial, int on) override { controlMonitor_(serial, on); }
    int DeviceCtrl(int serial, int command, const char* text) override
    {
        return deviceCtrl_(serial, command, text);
    }

private:
    // A linear search of the name table. A plain name that is not in the table returns nullptr,
    // which Loaded then reports.
    template <class F> F Bind(const char* plain)
    {
        for (const auto& name : kMultiZyRDecoratedNames)
            if (std::strcmp(name.plain, plain) == 0)
                return reinterpret_cast<F>(library_.Symbol(name.mangled));
        return nullptr;
    }

    platform::DynamicLibrary library_;
    void (*open_)() = nullptr;
    void (*close_)() = nullptr;
    void (*setCallback_)(MP_CALLBACK) = nullptr;
    int (*intfName_)(int, int, char*, char*) = nullptr;
    const char* (*callInfo_)(int, int) = nullptr;
    void (*controlMonitor_)(int, int) = nullptr;
    int (*deviceCtrl_)(int, int, const char*) = nullptr;
};

} // namespace zyrtest
