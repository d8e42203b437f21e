// The built libMultiZyR.so as a host sees it: loaded by path, every name bound by dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "capture/MultiZyR.h"
#include "capture/sip/pcap_interface_list.h"
#include "tapdevice/host/tests/support/SimulatedTap.h"
#include "tests/support/TempTree.h"

namespace {

const std::string kPluginLibrary = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";

std::set<std::string> ExpectedNames()
{
    std::set<std::string> names;
    for (const auto& n : kMultiZyRDecoratedNames) {
        names.insert(n.mangled);
        names.insert(std::string("MPC_") + (n.plain + 3));
    }
    names.insert("MPC_SetCallback2");
    return names;
}

// The threads of this process, by id, with the name each one carries.
std::map<int, std::string> Threads()
{
    std::map<int, std::string> threads;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        threads[std::stoi(e.path().filename().string())] = name;
    }
    return threads;
}

// A thread that has been joined stays in /proc/self/task until the kernel has reaped it, a
// moment after the join returned (longer on a loaded machine); so a count is waited for, up
// to a bound. A thread still running, one that outlives MP_Close, stays and fails the wait.
bool ThreadCountReaches(size_t expected)
{
    return taptest::WaitUntil([&] { return Threads().size() == expected; }, 10000);
}

// The process's thread count, taken after one thread has come and gone (and been reaped): a
// sanitizer runtime starts a helper thread of its own with the first thread, and that one
// must be in the baseline, not counted as the plug-in's.
size_t ThreadCount()
{
    static const bool settled = [] {
        std::atomic<int> tid{0};
        std::thread([&] { tid = static_cast<int>(gettid()); }).join();
        return taptest::WaitUntil([&] { return Threads().count(tid) == 0; }, 10000);
    }();
    (void)settled;
    return Threads().size();
}

// The threads started since `before`, by id.
std::set<int> Started(const std::map<int, std::string>& before)
{
    std::set<int> started;
    for (const auto& [tid, name] : Threads())
        if (!before.count(tid))
            started.insert(tid);
    return started;
}

// Waits (bounded) until a thread carries `name`: a thread names itself once it runs.
bool ThreadNamed(int tid, const std::string& name)
{
    return taptest::WaitUntil(
        [&] {
            const auto threads = Threads();
            const auto it = threads.find(tid);
            return it != threads.end() && it->second == name;
        },
        10000);
}

// A loaded library with every name bound; unloads when it goes.
class Library
{
public:
    Library() : handle_(dlopen(kPluginLibrary.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (handle_)
            dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool Loaded() const { return handle_ != nullptr; }
    template <class Fn> Fn Bind(const char* name) const { return reinterpret_cast<Fn>(dlsym(handle_, name)); }
    template <class Fn> Fn Decorated(const char* plain) const
    {
        for (const auto& n : kMultiZyRDecoratedNames)
            if (std::string(n.plain) == plain)
                return Bind<Fn>(n.mangled);
        return nullptr;
    }

private:
    void* handle_;
};

} // namespace

TEST(MultiZyRLibrary, ExportsExactlyTheTwoFamilies)
{
    std::unique_ptr<FILE, int (*)(FILE*)> nm(popen(("nm -D --defined-only " + kPluginLibrary).c_str(), "r"),
                                             pclose);
    ASSERT_TRUE(nm);
    std::set<std::string> exported;
    char line[512];
    while (fgets(line, sizeof line, nm.get())) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3)
            exported.insert(name);
    }
    EXPECT_EQ(exported, ExpectedNames());
    EXPECT_EQ(exported.size(), 107u);
}

TEST(MultiZyRLibrary, EveryNameBindsAndAnswersWithoutADevice)
{
    TempTree tree;
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    for (const auto& name : ExpectedNames())
        EXPECT_NE(lib.Bind<void*>(name.c_str()), nullptr) << name;

    using IntOfInt = int (*)(int);
    using Text = const char* (*)();
    using TextOfInt = const char* (*)(int);
    EXPECT_STREQ(lib.Decorated<Text>("MP_GetSwType")(), "NOIUN");
    EXPECT_STREQ(lib.Decorated<Text>("MP_GetSwVersion")(), ZYR_VERSION_TEXT);
    EXPECT_EQ(lib.Decorated<int (*)()>("MP_GetDataFormat")(), 6);
    EXPECT_EQ(lib.Decorated<int (*)()>("MP_GetMaxNumPorts")(), 160);
    EXPECT_EQ(lib.Decorated<int16_t (*)(uint8_t)>("MP_ConvertData")(0xAA), 32256);
    for (int slot : {-1, 0, 159, 160})
        EXPECT_EQ(lib.Decorated<IntOfInt>("MP_GetIfSerialNo")(slot), 0);
    EXPECT_EQ(lib.Decorated<IntOfInt>("MP_GetStatus")(5), -1);
    EXPECT_EQ(lib.Decorated<IntOfInt>("MP_GetCallState")(0), -1);
    for (const char* f : {"MP_GetIfType", "MP_GetHwVersion", "MP_GetCallerID"})
        EXPECT_STREQ(lib.Decorated<TextOfInt>(f)(5), "n/a") << f;
    EXPECT_STREQ(lib.Bind<const char* (*)(int, int)>("MPC_GetCallInfo")(5, 0), "n/a");
    char buffer[16];
    EXPECT_EQ(lib.Decorated<int (*)(int, int, char*, char*, char*)>("MP_GetAudioData")(5, 10, buffer, buffer,
                                                                                       buffer),
              0);
    EXPECT_EQ(lib.Decorated<int (*)(int, int, char*)>("MP_GetControlDataPBX")(5, 10, buffer), 0);
    EXPECT_EQ(lib.Bind<int (*)(int, int, char*)>("MPC_GetControlDataPhone")(5, 10, buffer), 0);
    auto deviceCtrl = lib.Decorated<int (*)(int, int, const char*)>("MP_DeviceCtrl");
    EXPECT_EQ(deviceCtrl(0, VOIP_CMD_ENABLE_LOGGING, "false"), 0);
    EXPECT_EQ(deviceCtrl(5, VOIP_CMD_ENABLE_LOGGING, "false"), -1);
    std::string ifName, ifDescription;
    EXPECT_EQ(lib.Bind<int (*)(int, int, char*, char*)>("MPC_GetIntfName")(0, 0, nullptr, nullptr),
              qvn::net::InterfaceEntry(-1, ifName, ifDescription));
    for (const char* getter : {"MP_GetMicLevelBoost", "MP_GetIdleTimeout", "MP_GetDetectMicTrigger"})
        EXPECT_EQ(lib.Decorated<IntOfInt>(getter)(1), 0) << getter;
    lib.Decorated<void (*)(int, int)>("MP_AudioMonitor")(5, 1); // nothing, no crash
    lib.Decorated<void (*)(int, int, int)>("MP_SetAudioGain")(5, 1, 512);

    auto setEntry = lib.Bind<int (*)(const char*, const char*)>("MPC_SetConfigEntry");
    auto getEntry = lib.Decorated<const char* (*)(const char*)>("MP_GetConfigEntry");
    EXPECT_EQ(setEntry("CaptureDevice", ""), 0);
    EXPECT_EQ(setEntry("IPFilter", "udp"), 0);
    EXPECT_STREQ(getEntry("IPFilter"), "udp");
    EXPECT_STREQ(getEntry("NoSuchKey"), "");
    // The load wrote the DTMF keys back into a fresh settings file.
    EXPECT_STREQ(getEntry("ProcessDTMF"), "0");
}

TEST(MultiZyRLibrary, OpenClose100TimesLeavesNoThread)
{
    TempTree tree;
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    auto open = lib.Decorated<void (*)()>("MP_Open");
    auto close = lib.Decorated<void (*)()>("MP_Close");
    auto setCallback = lib.Decorated<void (*)(MP_CALLBACK)>("MP_SetCallback");
    const size_t baseline = ThreadCount();
    const auto before = Threads();
    for (int i = 0; i < 100; ++i) {
        open();
        if (i == 0) {
            // The detect and poll threads start within the open; libusb's event thread follows
            // when the detect thread opens the bus, at a moment of its own, so a thread that
            // appears later may only be that one. A second open starts none of them again.
            const std::set<int> opened = Started(before);
            EXPECT_GE(opened.size(), 2u);
            open();
            std::set<int> later = Started(before);
            for (int tid : opened)
                later.erase(tid);
            EXPECT_LE(later.size(), 1u);
            for (int tid : later)
                EXPECT_TRUE(ThreadNamed(tid, "libusb_event")) << "thread " << tid;
        }
        setCallback(i % 2 ? MP_CALLBACK([](int, int, int) {}) : nullptr);
        close();
        ASSERT_TRUE(ThreadCountReaches(baseline))
            << "after close " << i << ": " << Threads().size() << " threads";
    }
    close(); // a second close is harmless
    EXPECT_TRUE(ThreadCountReaches(baseline));
}

TEST(MultiZyRLibrary, UnloadWithoutCloseEndsThePluginThreads)
{
    TempTree tree;
    const size_t baseline = ThreadCount();
    {
        Library lib;
        ASSERT_TRUE(lib.Loaded()) << dlerror();
        lib.Bind<void (*)()>("MPC_Open")();
        EXPECT_GT(ThreadCount(), baseline);
    }
    EXPECT_EQ(dlopen(kPluginLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_TRUE(ThreadCountReaches(baseline));
}
