// zyr-recordings as a user runs it: what it prints, its exit status, and that its errors
// go to standard error and not into the programs' log folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/QVRecordFileHdr.h"
#include "common/QVSysUtils.h"
#include "common/tests/support/ToolRun.h"
#include "tests/support/TempTree.h"

namespace {

struct ToolRun
{
    int status;
    std::string out;
    std::string err;
};

class RecordingsTool : public ::testing::Test
{
protected:
    ToolRun Run(const std::string& args)
    {
        const std::string errFile = (tree_ / "stderr.txt").string();
        ToolRun r;
        r.status =
            tooltest::RunTool("{ '" ZYR_RECORDINGS_EXE "' " + args + " 2>'" + errFile + "'; }", &r.out);
        r.err = TempTree::ReadAll(errFile);
        return r;
    }
    std::string Path(const std::string& name) const { return (tree_ / name).string(); }
    // A GSM recording of an outgoing call as the recorder keeps it: header, then 3 s of frames.
    void WriteRecording(const std::string& name)
    {
        CQVRecordFileHdr header;
        header.hdr.format = 49;
        header.hdr.duration = 3;
        header.hdr.callType = 3;
        LegacyHeader::SetText(header.hdr.callerId, "4711");
        ASSERT_TRUE(header.Save(Path(name)));
        std::string audio(150 * 33, '\0');
        std::FILE* f = std::fopen(Path(name).c_str(), "ab");
        ASSERT_TRUE(f);
        std::fwrite(audio.data(), 1, audio.size(), f);
        std::fclose(f);
    }

    TempTree tree_;
};

TEST_F(RecordingsTool, SaysWhatIsWrongWithEachPathOnStandardError)
{
    WriteRecording("good.zyr");
    TempTree::WriteAll(tree_ / "garbage.zyr", "not a recording at all");
    struct Case
    {
        std::string args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"", 2, "", "usage: zyr-recordings FOLDER|FILE...\n"},
        {"'" + Path("missing.zyr") + "'", 1, "", Path("missing.zyr") + ": no such file\n"},
        {"'" + Path("garbage.zyr") + "'", 1, "",
         Path("garbage.zyr") + ": not a recording that opens (damaged, or encrypted with a passphrase)\n"},
        {"'" + Path("good.zyr") + "'", 0,
         Path("good.zyr") + "  caller ID: 4711  direction: outgoing  duration: 0:03\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The folders point into this test's tree: nothing was logged into its log folder.
    const std::string log = QVSysUtils::GetLogFolder() + "Log.txt";
    EXPECT_FALSE(std::filesystem::exists(log)) << TempTree::ReadAll(log);
}

} // namespace
