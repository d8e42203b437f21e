// The memory of recordings that did not convert, as a crash, a full disk or another program
// may leave its file: cut at any byte, with any bytes between its lines (numbers too long for
// any field, signs, blanks, NULs, line ends of every kind). Each recording whose whole line is
// still there counts as failed, and no other.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "recorder/ConversionMemory.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

// Bytes that start, end or look like a line of the memory, and any byte.
rc::Gen<std::string> Junk()
{
    static const std::vector<std::string> pieces = {"0",
                                                    "1",
                                                    "9",
                                                    "-1",
                                                    "+",
                                                    " ",
                                                    "  ",
                                                    "\t",
                                                    "\r",
                                                    "\n",
                                                    "\r\n",
                                                    std::string(1, '\0'),
                                                    "99999999999999999999",
                                                    "/",
                                                    "a.zyr",
                                                    ".zyr",
                                                    "e5",
                                                    "0x10"};
    const auto piece = rc::gen::weightedOneOf<std::string>(
        {{9, rc::gen::elementOf(pieces)},
         {1, rc::gen::map(rc::gen::arbitrary<char>(), [](char c) { return std::string(1, c); })}});
    return rc::gen::map(rc::gen::container<std::vector<std::string>>(piece),
                        [](const std::vector<std::string>& parts) {
                            std::string text;
                            for (const std::string& part : parts)
                                text += part;
                            return text;
                        });
}

} // namespace

TEST(ConversionMemoryProperty, AFileCutAnywhereOrWithBytesBetweenItsLinesKeepsEveryWholeLineAndNoMore)
{
    TempTree t;
    const std::vector<fs::path> recs = {t / "calls/a.zyr", t / "calls/with  spaces\tand tab.zyr",
                                        t / "calls/9 9 9 9.zyr", t / "calls/line\nbreak \\n.zyr"};
    std::vector<platform::UniqueFd> fds;
    std::vector<std::string> lines; // each as the memory writes it
    for (const fs::path& rec : recs) {
        TempTree::WriteAll(rec, "broken " + rec.filename().string());
        fds.emplace_back(open(rec.c_str(), O_RDONLY | O_CLOEXEC));
        const std::string one = (t / "one").string();
        ConversionMemory(one).NoteFailed(fds.back().get(), rec.string());
        lines.push_back(TempTree::ReadAll(one));
        fs::remove(one);
        ASSERT_EQ(lines.back().back(), '\n');
    }
    const std::string memory = (t / "not-converted").string();
    const bool held = rc::check("every whole line counts, and no other", [&] {
        const auto junk = *rc::gen::container<std::vector<std::string>>(recs.size() + 1, Junk());
        std::string text;
        std::vector<size_t> ends; // where each line's path ends
        for (size_t i = 0; i < recs.size(); ++i) {
            text += junk[i] + "\n" + lines[i];
            ends.push_back(text.size() - 1);
        }
        text += junk.back();
        const size_t cut = *rc::gen::inRange<size_t>(0, text.size() + 1);
        TempTree::WriteAll(memory, text.substr(0, cut));
        ConversionMemory m(memory);
        for (size_t i = 0; i < recs.size(); ++i)
            RC_ASSERT(m.FailedBefore(fds[i].get(), recs[i].string()) == (ends[i] <= cut));
    });
    EXPECT_TRUE(held);
}
