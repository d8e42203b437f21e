/*
 * Checks the plug-in log's hex dump and its CRC. Each dump case starts from an empty log file, so
 * the file's whole text after the time prefix is exactly the dump.
 */
#include "capture/PluginLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempTree.h"

namespace {
// Text of 26 characters or fewer comes back unchanged.
std::string WithoutPrefixes(std::string text)
{
    // Drops the 26-character time prefix of the entry.
    return text.size() > 26 ? text.substr(26) : text;
}
} // namespace

TEST(PluginLog, DumpLayoutAndEdgeCases)
{
    TempTree t;
    std::filesystem::create_directories(t / "log");
    PluginLog().SetFolder((t / "log").string());
    const std::string path = PluginLog().GetPath();
    uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case
    {
        int count;
        const void* data;
        int perLine;
        std::string body;
    } cases[] = {
        {10, ten, 8, "\t\t0000 : 00 01 02 03  04 05 06 07\n\t\t0008 : 08 09\n"},
        {3, ten, 16, "\t\t0000 : 00 01 02\n"},
        {0, ten, 8, "\t\tNumber of bytes is NULL.\n"},
        {-1, ten, 8, "\t\tNumber of bytes is negative.\n"},
        {4, ten, 0, "\t\tnBytes per line must be >= 0.\n"},
        {4, nullptr, 8, "\t\tData Pointer is NULL.\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        Dump("frame", c.count, c.data, c.perLine);
        EXPECT_EQ(WithoutPrefixes(TempTree::ReadAll(path)),
                  "Dump of frame (" + std::to_string(c.count) + " bytes):\n" + c.body);
    }
    std::filesystem::remove(path);
    // With logging turned off a dump does not even create the file.
    PluginLog().SetEnabled(false);
    Dump("off", 10, ten, 8);
    PluginLog().SetEnabled(true);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PluginLog, Crc16X25CheckValue)
{
    // 0x906E is the standard check value of CRC-16/X-25 for "123456789".
    EXPECT_EQ(CRC16X25("123456789", 9), 0x906E);
    EXPECT_EQ(CRC16X25("", 0), 0x0000);
}
