// The folder a call is written into (the recordings folder, or the local buffer) taken away at
// the call's very end, after its last write and right before it takes its final name: deleted,
// renamed, or the call's file deleted alone. The call is kept whole, where its file now is or in
// its folder made again, and nothing is left unfinished.
#include <filesystem>
#include <functional>

#include "recorder/tests/EngineFixture.h"
#include "tests/support/BeforeKeep.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAudio = 24000; // 3 s

struct Case
{
    const char* name;
    bool buffered; // written into a local buffer
    int times;     // the act lands before this many names in a row
    enum What { kFolderDeleted, kFolderRenamed, kFileDeleted } what;
};

} // namespace

TEST_F(EngineTest, AFolderTakenAwayRightBeforeTheCallIsNamedKeepsTheCallWhole)
{
    const Case cases[] = {
        {"folder deleted", false, 1, Case::kFolderDeleted},
        {"buffer deleted", true, 1, Case::kFolderDeleted},
        {"folder deleted three times in a row", false, 3, Case::kFolderDeleted},
        {"folder renamed", false, 1, Case::kFolderRenamed},
        {"buffer renamed", true, 1, Case::kFolderRenamed},
        {"file deleted", false, 1, Case::kFileDeleted},
        {"file deleted in the buffer", true, 1, Case::kFileDeleted},
    };
    Settings().Set(Setting::Compress, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = tree_ / "case";
        fs::remove_all(root);
        const fs::path folder = c.buffered ? root / "buffer" : root / "calls";
        const fs::path moved = folder.string() + "-moved";
        fs::create_directories(root / "calls");
        fs::create_directories(folder);
        Settings().SetPath((root / "calls").string() + "/");
        Settings().SetLocalBuffer(c.buffered ? folder.string() + "/" : "");
        StartEngine();
        std::function<void(const std::string&)> act = [&](const std::string& file) {
            std::error_code ec;
            if (c.what == Case::kFolderDeleted)
                fs::remove_all(folder, ec);
            else if (c.what == Case::kFolderRenamed)
                fs::rename(folder, moved, ec);
            else
                fs::remove(file, ec);
            EXPECT_FALSE(ec) << ec.message();
        };
        beforekeep::Act before(act, c.times);
        Call(1, 2, "777", kAudio, 0x11, 0xD5);
        // Kept where its file now is: the renamed folder, or the folder (made again); from a
        // buffer, perhaps moved on into the recordings folder by now.
        const fs::path kept = c.what == Case::kFolderRenamed ? moved : folder;
        const auto keptCalls = [&] {
            auto all = RecordingFiles(kept, ".zyr");
            if (c.buffered)
                for (const fs::path& f : RecordingFiles(root / "calls", ".zyr"))
                    all.push_back(f);
            return all;
        };
        const bool named = WaitUntil([&] { return !keptCalls().empty(); });
        EXPECT_EQ(before.Done(), c.times);
        const std::string status = manager_->GetStatusText();
        manager_.reset();
        if (!named || keptCalls().size() != 1) {
            ADD_FAILURE() << keptCalls().size() << " calls kept; the status says: " << status;
            continue;
        }
        const fs::path call = keptCalls().front();
        std::string audio;
        const ReadBack h = ReadHeader(call.string(), &audio);
        EXPECT_EQ(h.callerId, "777");
        EXPECT_EQ(h.duration, kAudio / 8000);
        EXPECT_EQ(audio.size(), static_cast<size_t>(kAudio)) << "kept whole";
        EXPECT_EQ(audio.find_first_not_of(audio[0]), std::string::npos);
        for (const fs::path& f : {folder, moved, root / "calls"})
            EXPECT_TRUE(RecordingFiles(f, ".zyr.tmp").empty()) << "nothing left unfinished in " << f;
    }
}
