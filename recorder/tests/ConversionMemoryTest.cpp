// The memory of recordings that did not convert: kept across instances (starts) in its file,
// a changed recording no longer counts as failed, and a damaged memory file costs nothing
// but the entries it lost.
#include "recorder/ConversionMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/UniqueFd.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

// The recording opened as the pass opens it.
platform::UniqueFd Open(const fs::path& p)
{
    return platform::UniqueFd(open(p.c_str(), O_RDONLY | O_CLOEXEC));
}

} // namespace

TEST(ConversionMemory, AFailureIsRememberedAcrossStartsUntilTheRecordingChanges)
{
    TempTree t;
    const std::string memory = (t / "state/not-converted").string();
    fs::create_directories(t / "state");
    const fs::path names[] = {t / "calls/a.zyr", t / "calls/with spaces  and\ttab.zyr", t / "calls/b.zyr"};
    for (const fs::path& p : names)
        TempTree::WriteAll(p, "broken");
    {
        ConversionMemory first(memory);
        for (const fs::path& p : names)
            first.NoteFailed(Open(p).get(), p.string());
    }
    ConversionMemory second(memory); // the next start
    for (const fs::path& p : names)
        EXPECT_TRUE(second.FailedBefore(Open(p).get(), p.string())) << p;
    TempTree::WriteAll(names[0], "broken, and then repaired");
    EXPECT_FALSE(second.FailedBefore(Open(names[0]).get(), names[0].string())) << "changed: tried again";
    second.Forget(names[2].string());
    ConversionMemory third(memory);
    EXPECT_FALSE(third.FailedBefore(Open(names[2]).get(), names[2].string())) << "converted since";
    EXPECT_TRUE(third.FailedBefore(Open(names[1]).get(), names[1].string()));
}

TEST(ConversionMemory, ADamagedMemoryFileIsReadForWhatItHolds)
{
    TempTree t;
    const fs::path rec = t / "calls/a.zyr";
    TempTree::WriteAll(rec, "broken");
    const std::string memory = (t / "not-converted").string();
    {
        ConversionMemory m(memory);
        m.NoteFailed(Open(rec).get(), rec.string());
    }
    const std::string good = TempTree::ReadAll(memory);
    const std::string lines[] = {"",
                                 "garbage",
                                 "1 2 3",
                                 "-1 -1 -1 -1 ",
                                 "99999999999999999999999 1 2 3 /x",
                                 std::string(5000, 'z'),
                                 "1 2 3 4",
                                 std::string("\0\0\0", 3)};
    std::string damaged;
    for (const std::string& line : lines)
        damaged += line + "\n";
    TempTree::WriteAll(memory, damaged + good + good.substr(0, good.size() / 2));
    ConversionMemory m(memory);
    EXPECT_TRUE(m.FailedBefore(Open(rec).get(), rec.string()));
    EXPECT_FALSE(m.FailedBefore(Open(rec).get(), "/x"));
}
