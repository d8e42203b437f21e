// Dialled digits stay out of the log while ProcessDTMF, as the library read it when it was
// loaded, keeps keys out of the recordings, and while the library runs in setup mode.
#include <gtest/gtest.h>

#include <vector>

#include "capture/Settings.h"
#include "capture/UnistimDecoder.h"
#include "capture/tests/support/LogCapture.h"
#include "tests/support/TempTree.h"

using capture::CSettings;

namespace {

class UnistimLogMask : public ::testing::Test
{
protected:
    void Load(const char* processDTMF, const char* setupMode = "false")
    {
        TempTree::WriteAll(
            tree / "common/Quorvane/Configuration/voip-sip.xml",
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<profile version=\"1\"><section "
                        "name=\"settings\"><ProcessDTMF>") +
                processDTMF + "</ProcessDTMF><SetupMode>" + setupMode + "</SetupMode></section></profile>\n");
        CSettings::ReleaseInstance(); // a fresh object on this test's tree, as a load makes
        CSettings::Instance().WriteBackDTMF();
        CSettings::Instance().Open();
    }
    void TearDown() override { CSettings::ReleaseInstance(); }

    std::string DecodeKey(uint8_t key)
    {
        const std::vector<uint8_t> payload{1, 0, 0, 0, 2, 1, 0x99, 4, 0x00, key};
        UnistimPacket record;
        ByteReader in(payload);
        UnistimDecodeHeader(record, in);
        log.text.clear();
        UnistimDecodeCommand(record, in);
        return log.text;
    }

    TempTree tree;
    LogCapture log;
};

TEST_F(UnistimLogMask, KeysAreMaskedOnlyWhileDTMFIsProcessed)
{
    Load("1");
    EXPECT_TRUE(UnistimDigitMasking());
    EXPECT_NE(DecodeKey(4).find("\t\tKey x Released(0) (0x00)\n"), std::string::npos);
    EXPECT_NE(DecodeKey(11).find("\t\tKey x Released(0)"), std::string::npos);
    EXPECT_NE(DecodeKey(20).find("\t\tKey 20 Released(0)"), std::string::npos); // not a dial key
    Load("0");
    EXPECT_FALSE(UnistimDigitMasking());
    EXPECT_NE(DecodeKey(4).find("\t\tKey 4 Released(0)"), std::string::npos);
}

TEST_F(UnistimLogMask, KeysAreMaskedInSetupModeWhateverDTMFSays)
{
    Load("0", "true");
    EXPECT_TRUE(UnistimDigitMasking());
    EXPECT_NE(DecodeKey(7).find("\t\tKey x Released(0) (0x00)\n"), std::string::npos);
    EXPECT_NE(DecodeKey(20).find("\t\tKey 20 Released(0)"), std::string::npos);
}

} // namespace
