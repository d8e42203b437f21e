#pragma once
// A temporary folder for recording tests, the paths of the independent python tools, and
// a clean process-wide passphrase store for every test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <filesystem>

#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "common/ZyRFile.h"
#include "common/tests/support/ToolRun.h"
#include "tests/support/TempTree.h"

class RecordingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program log lives in this test's tree, so its callback sees every entry.
        std::filesystem::create_directories(tree_.Root() / "Log");
        AppLog().SetFolder((tree_.Root() / "Log").string() + "/");
        ZyRFile::SetPassphraseList({});
        ZyRFile::SetDefaultPassphrase({});
    }
    void TearDown() override
    {
        ZyRFile::SetPassphraseList({});
        ZyRFile::SetDefaultPassphrase({});
    }
    std::string Path(const std::string& name) const { return tree_.Root().string() + "/" + name; }
    static std::string Tool(const std::string& name)
    {
        return std::string(ZYR_SOURCE_DIR) + "/common/tests/tools/" + name;
    }
    // False, with the case marked skipped, when a tool that the python writers need is
    // missing. A skip only leaves the function it is written in, so the case must return
    // then: `if (!NeedPython()) return;`.
    [[nodiscard]] static bool NeedPython()
    {
        for (const char* tool : {"python3", "openssl"})
            if (!tooltest::HaveTool(tool)) {
                [tool] { GTEST_SKIP() << tool << " is not installed"; }();
                return false;
            }
        return true;
    }
    // A version-4 recording as the recorder writes it: header, then the audio bytes.
    void WriteLegacy(const std::string& name, int format, const std::vector<uint8_t>& audio,
                     const std::string& callerId = "<5551234", int duration = 0)
    {
        CQVRecordFileHdr h;
        h.hdr.format = format;
        h.hdr.duration = duration;
        h.hdr.startTime = 1700000000;
        h.hdr.callType = 3;
        LegacyHeader::SetText(h.hdr.callerId, callerId);
        LegacyHeader::SetText(h.hdr.terminalId, "alice");
        LegacyHeader::SetText(h.hdr.sourceName, "MultiZyR");
        FILE* f = std::fopen(Path(name).c_str(), "w+b");
        ASSERT_TRUE(f);
        ASSERT_EQ(h.Write(f), 1);
        std::fwrite(audio.data(), 1, audio.size(), f);
        std::fclose(f);
    }

    TempTree tree_;
};
