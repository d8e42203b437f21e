/*
 * Checks that the USB detection thread starts only once, reports that it is running, and stops
 * only once, logging its start a single time. Also checks that SetVerrikFilter with no host
 * returns 0 and just logs the channel, address and port, for an IPv4 address given as four 32-bit
 * values and for an IPv6 address given as sixteen bytes.
 */
#include "capture/USBDetect.h"

#include <gtest/gtest.h>

#include <cstring>

#include "capture/tests/support/LogCapture.h"

TEST(USBDetect, StartsOnceAndEndsWhenAsked)
{
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    EXPECT_FALSE(StartUSBDetectThread());
    EXPECT_TRUE(USBDetectThreadRunning());
    EXPECT_TRUE(StopUSBDetectThread());
    EXPECT_FALSE(USBDetectThreadRunning());
    EXPECT_FALSE(StopUSBDetectThread());
    EXPECT_EQ(log.Count("USBDetectThread Starting up (id=0x"), 1);
}

TEST(USBDetect, VerrikFilterWithoutHostOnlyLogs)
{
    LogCapture log;
    int32_t ipv4[4] = {192, 168, 1, 10};
    uint8_t holder[16];
    std::memcpy(holder, ipv4, sizeof holder);
    EXPECT_EQ(SetVerrikFilter(nullptr, 3, holder, 5004, 0, true), 0);
    EXPECT_TRUE(log.Has("Setting Verrik filter: channel=3, IP=192.168.1.10, Port=5004.\n"));
    uint8_t ipv6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(SetVerrikFilter(nullptr, 4, ipv6, 6000, 0, false), 0);
    EXPECT_TRUE(log.Has("Setting Verrik filter: channel=4, IP=2001:db8::1, Port=6000.\n"));
}
