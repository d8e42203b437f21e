/*
 * Tests the system-information helpers: building an OS description from uname fields and
 * os-release text, reading uptime and CPU load from the running system, and filtering text into a
 * safe file-name part.
 */
#include "platform/SysInfo.h"

#include <gtest/gtest.h>

TEST(SysInfo, DescriptionFromOsReleaseAndUname)
{
    const std::string osRelease =
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    EXPECT_EQ(platform::OSDescriptionFrom("Linux", "6.1.0-18-amd64", "x86_64", osRelease),
              "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64), 64-bit");
    EXPECT_EQ(platform::OSDescriptionFrom("Linux", "5.10", "i686", "NAME=Alpine\n"),
              "Alpine (Linux 5.10), 32-bit");
    // With no name in the os-release text the system name stands alone, and an unrecognised
    // machine adds no word size; input that is all empty gives an empty string.
    EXPECT_EQ(platform::OSDescriptionFrom("Linux", "5.10", "armv7l", ""), "Linux (Linux 5.10)");
    EXPECT_EQ(platform::OSDescriptionFrom("", "", "", ""), "");
    EXPECT_FALSE(platform::OSDescription().empty());
}

TEST(SysInfo, ProcFiguresAreReadable)
{
    EXPECT_GT(platform::UptimeSeconds(), 0);
    platform::CpuUsagePercent();
    // Only the second reading is range-checked; the first call's result is not looked at.
    double pct = platform::CpuUsagePercent();
    EXPECT_GE(pct, 0);
    EXPECT_LE(pct, 100);
}

TEST(SysInfo, FileNamePartKeepsOnlySafeCharacters)
{
    EXPECT_EQ(platform::SanitizeFileNamePart("j.doe_1-x"), "j.doe_1-x");
    // Slashes are dropped but dots are kept, so a lone ".." must come out empty, while dots inside
    // a longer result stay.
    EXPECT_EQ(platform::SanitizeFileNamePart("../../etc/passwd"), "....etcpasswd");
    EXPECT_EQ(platform::SanitizeFileNamePart(".."), "");
    // Non-ASCII letters are dropped entirely, and a long input is cut to 64 characters.
    EXPECT_EQ(platform::SanitizeFileNamePart("Zoë Müller"), "ZoMller");
    EXPECT_EQ(platform::SanitizeFileNamePart(std::string(100, 'a')).size(), 64u);
}
