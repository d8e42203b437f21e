// The open-recording pipe server: its replies code by code, and the running server checked
// by an independent Python client (answers, malformed frames, another user) and by the
// recorder's own pipe client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "common/tests/support/ToolRun.h"
#include "platform/PipeClient.h"
#include "player/CComms.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;
using tooltest::HaveTool;
using tooltest::RunTool;

namespace {

// Builds a zero-filled area of size bytes with the path copied at its front and cut at size. A
// shorter path is followed by zeros; a path of size bytes or more has no zero in it.
std::vector<uint8_t> PathArea(const std::string& path, size_t size = 260)
{
    std::vector<uint8_t> area(size, 0);
    std::copy(path.begin(), path.begin() + std::min(path.size(), size), area.begin());
    return area;
}

// The text's raw bytes, with no terminating zero added.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

class CommsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The path contains a space, so every shell command below has to quote it. Its content is
        // not a recording, yet it still counts as existing.
        recording_ = (tree_ / "calls/a call.zyr").string();
        TempTree::WriteAll(recording_, "not read by the pipe");
        TempTree::WriteAll(tree_ / "calls/notes.txt", "x");
        fs::create_directories(tree_ / "calls/folder.zyr");
    }

    // Starts a server whose sink records the announced paths.
    std::unique_ptr<CComms> StartServer(const std::string& socket)
    {
        // The sink runs on the server's thread, so announced_ is only touched under lock_.
        auto server = std::make_unique<CComms>(
            [this](const std::string& path) {
                std::lock_guard<std::mutex> g(lock_);
                announced_.push_back(path);
            },
            socket);
        EXPECT_TRUE(server->Start());
        return server;
    }

    // python can be a whole command prefix, as the setpriv case shows. Stderr is merged into out,
    // and callers single-quote each argument so paths with spaces pass as one.
    int Client(const std::string& args, std::string* out, const std::string& python = "python3")
    {
        const std::string script = std::string(ZYR_SOURCE_DIR) + "/player/tests/tools/pipe_client.py";
        return RunTool("(" + python + " '" + script + "' " + args + " 2>&1)", out);
    }

    std::vector<std::string> Announced()
    {
        std::lock_guard<std::mutex> g(lock_);
        return announced_;
    }

    TempTree tree_;
    std::string recording_;
    std::mutex lock_;
    std::vector<std::string> announced_;
};

} // namespace

TEST_F(CommsTest, Dispatch_AnswersEachCodeAsTheTableSays)
{
    const std::string dir = (tree_ / "calls").string();
    struct Case
    {
        const char* name;
        int32_t code;
        std::vector<uint8_t> data;
        std::vector<uint8_t> reply;
        bool opens;
    };
    // The expected reply bytes when a recording is opened; none is what every other accepted
    // request with code 2 gets back.
    const std::vector<uint8_t> opened = {0x02, 0, 0, 0x10, 0, 0};
    const std::vector<uint8_t> none = {0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"existing recording", 2, PathArea(recording_), opened, true},
        {"high bits outside the mask", 0x10000002, PathArea(recording_), opened, true},
        {"shortest path area that names it", 2, Bytes(recording_ + '\0'), opened, true},
        {"missing recording", 2, PathArea(dir + "/gone.zyr"), none, false},
        {"no data", 2, {}, none, false},
        {"empty path", 2, PathArea(""), none, false},
        {"no zero in the path area", 2, Bytes(recording_), none, false},
        {"path area longer than 260", 2, PathArea(recording_, 261), none, false},
        {"not a recording", 2, PathArea(dir + "/notes.txt"), none, false},
        {"a folder named like one", 2, PathArea(dir + "/folder.zyr"), none, false},
        {"bit of 0x0FFF0000",
         0x00010002,
         PathArea(recording_),
         {0, 0, 0, 0x10, 4, 0, 0x02, 0, 0x01, 0},
         false},
        {"other code", 3, {}, {0, 0, 0, 0x10, 4, 0, 3, 0, 0, 0}, false},
        {"code 0", 0, {}, {0, 0, 0, 0x10, 4, 0, 0, 0, 0, 0}, false},
        {"negative code", -1, {}, {0, 0, 0, 0x10, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    // Each case calls Dispatch directly, with no socket. An opening case must call the sink
    // exactly once, with recording_.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        platform::PipeFrame reply =
            CComms::Dispatch(c.code, c.data, [&seen](const std::string& path) { seen.push_back(path); });
        EXPECT_EQ(reply.Encode(), c.reply);
        EXPECT_EQ(seen, c.opens ? std::vector<std::string>{recording_} : std::vector<std::string>{});
    }
}

TEST_F(CommsTest, PythonClient_GetsOneRightAnswerPerRequest)
{
    if (!HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    const std::string socket = (tree_ / "run/ZYR").string();
    auto server = StartServer(socket);
    std::string out;
    EXPECT_EQ(
        Client("answers '" + socket + "' '" + recording_ + "' '" + (tree_ / "calls/gone.zyr").string() + "'",
               &out),
        0)
        << out;
    // The script asks four times for the recording, and it is announced each time; gone.zyr is
    // never announced.
    EXPECT_EQ(Announced(), std::vector<std::string>(4, recording_));
    EXPECT_EQ(Client("malformed '" + socket + "' '" + recording_ + "'", &out), 0) << out;
    EXPECT_TRUE(server->IsRunning());
    // Polls for up to 100 × 20 ms = 2 s for the server to drop the script's connections.
    for (int i = 0; i < 100 && server->ClientCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server->ClientCount(), 0);
}

TEST_F(CommsTest, AnotherUser_IsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user (setpriv)";
    if (!fs::exists("/usr/bin/python3") || !HaveTool("setpriv"))
        GTEST_SKIP() << "/usr/bin/python3 or setpriv missing";
    // A folder and socket any user may reach, so that only the server's own check stands.
    const fs::path open = tree_ / "open";
    fs::create_directories(open);
    fs::permissions(tree_.Root(), fs::perms::all, fs::perm_options::add);
    fs::permissions(open, fs::perms::all);
    fs::permissions(tree_ / "calls", fs::perms::all, fs::perm_options::add);
    fs::permissions(recording_, fs::perms::all, fs::perm_options::add);
    const std::string socket = (open / "ZYR").string();
    auto server = StartServer(socket);
    ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
    std::string out;
    // The client runs as user and group 65534 with no supplementary groups, which setpriv can only
    // do for root.
    EXPECT_EQ(Client("refused '" + socket + "' '" + recording_ + "'", &out,
                     "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3"),
              0)
        << out;
    // The refused user's request announces nothing.
    EXPECT_TRUE(Announced().empty());
    // The owner is still served.
    platform::CQVPipe pipe(socket);
    ASSERT_TRUE(pipe.Send(platform::PipeFrame::OpenRecording(recording_)));
    std::vector<uint8_t> reply(platform::CQVPipe::kBufferSize);
    // Up to 10 bytes are allowed, but the server sends 6.
    EXPECT_EQ(pipe.Receive(reply.data(), 10), 6);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 6),
              (std::vector<uint8_t>{2, 0, 0, 0x10, 0, 0}));
}

TEST_F(CommsTest, StalledFrame_EndsItsConnection_AndStopDisconnectsClients)
{
    const std::string socket = (tree_ / "run/ZYR").string();
    auto server = StartServer(socket);
    // With a 200 ms limit, the 5 s wait below leaves a wide margin.
    server->SetFrameTimeoutMs(200);
    int error = 0;
    platform::UnixSocket stalled = platform::UnixSocket::Connect(socket, &error);
    ASSERT_TRUE(stalled.Valid()) << error;
    // These bytes stop before the frame they begin is complete, and nothing more is sent.
    const std::vector<uint8_t> half = {2, 0, 0, 0, 4, 1, 'x'};
    ASSERT_TRUE(stalled.SendAll(half.data(), half.size(), 1000));
    char byte;
    // Reading 0 bytes means the server closed the connection.
    EXPECT_EQ(stalled.ReceiveSome(&byte, 1, 5000), 0) << "the server closes a frame that never ends";
    // Counted out before the next client comes: a count of 1 then means that one was taken
    // in, not still waiting in the backlog (where stopping would reset it).
    for (int i = 0; i < 100 && server->ClientCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(server->ClientCount(), 0);

    platform::UnixSocket idle = platform::UnixSocket::Connect(socket, &error);
    ASSERT_TRUE(idle.Valid());
    for (int i = 0; i < 100 && server->ClientCount() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server->ClientCount(), 1);
    // Destroying the server stops it: the idle client sees the connection close and the socket
    // file is removed.
    server.reset();
    EXPECT_EQ(idle.ReceiveSome(&byte, 1, 5000), 0);
    EXPECT_FALSE(fs::exists(socket));
}
