// Waits that fail: a device or port manager built while the process has no free file
// descriptor logs the failed wait and ends its thread at once instead of sleeping out its
// time-outs for ever.
// These tests take away every file descriptor; a sanitizer's runtime needs some of its own
// for its checks and then reports objects it could not inspect. They are a program of their
// own (capture_fd_tests), which the plain build runs and the sanitizer stage leaves out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "capture/PortManager.h"
#include "capture/QVPCapDevice.h"
#include "capture/tests/support/DeviceHarness.h"
#include "capture/tests/support/PluginLogFolder.h"
#include "tests/support/FdExhaustion.h"

using namespace std::chrono_literals;
using testdevice::Reader;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

} // namespace

TEST(QVPCapDeviceHost, AFailedWaitEndsTheWorkerWithItsLogLine)
{
    if (kSanitized)
        GTEST_SKIP() << "needs file descriptors that the sanitizer runtime uses too";
    PluginLogFolder log;
    std::unique_ptr<QVPCapDevice> device;
    {
        FdExhaustion noDescriptors; // the device's events cannot be made
        device = std::make_unique<QVPCapDevice>(0, Reader({{"SetupMode", "true"}, {"NoChannels", "1"}}));
    }
    device->SetName(ZYR_SOURCE_DIR "/capture/tests/fixtures/ip_layer.pcap");
    ASSERT_TRUE(device->CQVThread::Start());
    EXPECT_TRUE(log.WaitFor(
        "QVPCapDevice::ThreadMemberFunc: *** ERROR *** WaitForMultipleObjects() reports error.\n", 5s));
    device->Stop();
}

TEST(QVPCapDeviceHost, AFailedWaitEndsThePollThread)
{
    if (kSanitized)
        GTEST_SKIP() << "needs file descriptors that the sanitizer runtime uses too";
    PluginLogFolder log;
    std::unique_ptr<CPortManager> manager;
    {
        FdExhaustion noDescriptors;
        manager = std::make_unique<CPortManager>();
    }
    manager->Start();
    EXPECT_TRUE(log.WaitFor("CPortManager: *** ERROR *** waiting for the stop event failed", 5s));
    manager->Stop();
}
