// Recordings on file systems that refuse renameat2's no-replace flag (NFS, some FUSE
// mounts): every step that puts a file in the user's folders (the engine's keep, recovery,
// the move from the local buffer, the WAV step) takes the shared fallback and never
// replaces a recording that is there.
#include <sys/stat.h>

#include "recorder/tests/EngineFixture.h"
#include "recorder/tests/TransferSupport.h"
#include "tests/support/NoReplaceRefusal.h"

using noreplace::Refuse;
using namespace transfertest;
namespace fs = std::filesystem;

namespace {

ino_t InodeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// The whole road: the call is kept under its final name.
TEST_F(EngineTest, RecordingsFolderWithoutNoReplaceRenames_KeepsTheCall)
{
    Refuse refuse(false);
    StartEngine();
    Call(1, 3, "5551234", 8000);
    ASSERT_TRUE(window_.WaitSaved(1));
    const std::string first = window_.Saved().front();
    EXPECT_EQ(first.substr(first.size() - 4), ".zyr");
    EXPECT_TRUE(Files(".tmp").empty());
    EXPECT_GT(noreplace::gRefusals.load(), 0);
    const std::vector<int> states = window_.States();
    EXPECT_EQ(std::count(states.begin(), states.end(), -100), 0);
    EXPECT_EQ(manager_->GetStatusText(), "");
}

// Recovery, the move out of the local buffer and the WAV step, with and without hard links.
TEST(NoReplaceFolders, TransferStepsPlaceEveryRecordingAndReplaceNone)
{
    CSettings& s = *Singleton<CSettings>::Instance();
    for (bool linkRefused : {false, true}) {
        SCOPED_TRACE(linkRefused ? "no hard links either" : "hard links");
        TempTree tree;
        const fs::path calls = tree / "calls", buffer = tree / "buffer";
        fs::create_directories(calls);
        fs::create_directories(buffer);
        s.SetPath(calls.string() + "/");
        s.SetLocalBuffer(buffer.string() + "/");
        s.Set(Setting::SaveAsWav, 0);
        s.Set(Setting::Compress, 1);
        const std::string a = Recording(49, 3300), b = Recording(6, 8000);
        TempTree::WriteAll(buffer / "orphan.zyr.tmp", Recording(49, 3300, 0, "left by a crash"));
        TempTree::WriteAll(buffer / "a.zyr", a);
        TempTree::WriteAll(buffer / "b.zyr", b);
        TempTree::WriteAll(calls / "b.zyr", "an earlier recording of the same name");
        auto client = std::make_shared<Client>();
        CTransferFiles transfer;
        transfer.SetClient(client);
        Refuse refuse(linkRefused);

        ASSERT_TRUE(RunPass(transfer));
        EXPECT_GT(noreplace::gRefusals.load(), 0);
        EXPECT_EQ(client->Errors(), 0);
        EXPECT_TRUE(Names(buffer).empty());
        EXPECT_EQ(Names(calls), (std::vector<std::string>{"a.zyr", "b-1.zyr", "b.zyr", "orphan.zyr"}));
        EXPECT_EQ(TempTree::ReadAll(calls / "a.zyr"), a);
        EXPECT_EQ(TempTree::ReadAll(calls / "b-1.zyr"), b);
        EXPECT_EQ(TempTree::ReadAll(calls / "b.zyr"), "an earlier recording of the same name");
        EXPECT_NE(LegacyHeader::Text(HeaderOf(calls / "orphan.zyr").comment).find("recovered"),
                  std::string::npos);
        EXPECT_EQ(client->Saved().size(), 3u);

        // The WAV step, beside a WAV of the same name that stays.
        s.Set(Setting::SaveAsWav, 1);
        TempTree::WriteAll(buffer / "c.zyr", Recording(49, 3300));
        TempTree::WriteAll(buffer / "d.zyr", Recording(49, 3300));
        TempTree::WriteAll(calls / "d.wav", "an earlier WAV");
        ASSERT_TRUE(RunPass(transfer));
        EXPECT_TRUE(Names(buffer).empty());
        EXPECT_EQ(TempTree::ReadAll(calls / "c.wav").substr(0, 4), "RIFF");
        EXPECT_EQ(TempTree::ReadAll(calls / "d.wav"), "an earlier WAV");
        EXPECT_EQ(TempTree::ReadAll(calls / "d-1.wav").substr(0, 4), "RIFF");
        EXPECT_EQ(client->Saved().size(), 5u);
        transfer.SetClient(nullptr);
    }
    s.Set(Setting::SaveAsWav, 0);
    s.SetLocalBuffer("");
}

// A kept call reaches the disk before it takes its final name, and the name reaches the
// disk after: a power loss leaves either the unfinished recording (recovered at the next
// start) or the whole one, never an empty or cut file under the final name.
TEST_F(EngineTest, KeptCallIsSyncedBeforeItsRenameAndTheFolderAfter)
{
    noreplace::Journal journal;
    StartEngine();
    Call(1, 3, "5551234", 8000);
    ASSERT_TRUE(window_.WaitSaved(1));
    const std::string kept = window_.Saved().front();
    const std::vector<std::string> lines = journal.Lines();
    const auto rename = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("rename ", 0) == 0 && l.size() > kept.size() &&
               l.compare(l.size() - kept.size(), kept.size(), kept) == 0;
    });
    ASSERT_NE(rename, lines.end()) << ::testing::PrintToString(lines);
    const std::string temp = rename->substr(7, rename->size() - 8 - kept.size());
    EXPECT_EQ(temp, kept + ".tmp");
    const std::string file = "sync " + std::to_string(InodeOf(kept));
    const std::string folder = "sync " + std::to_string(InodeOf(fs::path(kept).parent_path().string()));
    EXPECT_NE(std::find(lines.begin(), rename, file), rename) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(rename, lines.end(), folder), lines.end()) << ::testing::PrintToString(lines);
}
