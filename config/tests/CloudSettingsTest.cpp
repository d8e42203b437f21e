// cloud.xml: Base32 and the enciphered fields against the independent Python reference,
// the key file, loading, defaults and the text that Save writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/TextException.h"
#include "config/AES.h"
#include "config/Base32.h"
#include "config/CloudKey.h"
#include "config/CloudServiceSettings.h"
#include "config/tests/ConfigFixture.h"

using namespace zyrconfig;
using namespace zyrtest;

namespace {

const char kDefaultKey[] = "70548263QwErTyUp";

// Each case gets its own TempTree, made before SetUp runs, so the key file and cloud.xml start
// absent in every case.
class CloudSettings : public testing::Test
{
protected:
    // ZYR_PREFIX is set for every case and removed in TearDown, so no case leaves it behind for a
    // test outside this fixture.
    void SetUp() override { setenv("ZYR_PREFIX", ZYR_BINARY_DIR, 1); }
    void TearDown() override { unsetenv("ZYR_PREFIX"); }
    // Asked anew on each call rather than kept, so it always reflects the environment SetUp has
    // set.
    std::string CloudFile() const { return CloudServiceSettings::DefaultPath(); }
    TempTree tree_;
};

TEST(Base32, EncodesAndDecodesAsTheReference)
{
    // A case with empty text has no fixed expectation and is checked against the Python reference
    // only; the six-byte case needs its explicit length because it holds NUL bytes.
    const struct
    {
        std::string bytes;
        std::string text;
    } cases[] = {{"", ""},
                 {"a", "13"},
                 {"abc", "1KR66"},
                 {std::string(5, '\xFF'), "ZZZZZZZZ"},
                 {std::string("\x00\x01\x02\x03\x04\x05", 6), ""}};
    for (const auto& c : cases) {
        std::string hex;
        // Two lower-case hex digits per byte, high half first, so 0xFF becomes "ff"; the Python
        // tool takes the bytes in this form as one argument.
        for (unsigned char b : c.bytes) {
            hex += "0123456789abcdef"[b >> 4];
            hex += "0123456789abcdef"[b & 15];
        }
        const std::string encoded =
            Base32Encode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        if (!c.text.empty()) {
            EXPECT_EQ(encoded, c.text);
        }
        // Python is skipped for empty input, since the command would then carry no hex argument.
        if (!c.bytes.empty()) {
            EXPECT_EQ(encoded, Python("base32 " + hex)) << hex;
        }
        std::vector<uint8_t> back(Base32DecodedSize(encoded.size()));
        if (!encoded.empty()) {
            // Base32Decode reports the number of bytes written; here it must fill the whole buffer
            // that Base32DecodedSize asked for.
            ASSERT_EQ(Base32Decode(encoded, back.data(), back.size()), back.size());
            EXPECT_EQ(std::string(back.begin(), back.begin() + static_cast<long>(c.bytes.size())), c.bytes);
        }
    }
}

TEST(Base32, DecodingTakesLowerCaseAndRefusesOtherCharactersAndShortRoom)
{
    uint8_t out[8] = {};
    // Lower-case input decodes like upper case: 4 bytes, of which the first 3 are "abc".
    EXPECT_EQ(Base32Decode("1kr66", out, sizeof out), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
    // Each of these strings has one character outside the accepted set, and a refused input gives
    // 0 rather than a partial count.
    for (const char* bad : {"1KR6U", "1KR6I", "1KR6L", "1KR6O", "1K R6", "1KR6="})
        EXPECT_EQ(Base32Decode(bad, out, sizeof out), 0u) << bad;
    // Room for 3 bytes is too little for the 4 that "1KR66" needs, so nothing is decoded and 0 is
    // returned.
    EXPECT_EQ(Base32Decode("1KR66", out, 3), 0u);
}

TEST(AES, FailsWithTheTextsOfItsUsers)
{
    CAES aes;
    uint8_t block[16] = {};
    // Turns the TextException message into a string, or "no exception" when the call returns
    // normally, so each expectation compares plain text.
    auto text = [](auto&& f) {
        try {
            f();
        } catch (const TextException& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // Encrypting before MakeKey has been called is refused.
    EXPECT_EQ(text([&] { aes.Encrypt(block, block, 16); }), "Object not Initialized");
    EXPECT_EQ(text([&] { aes.MakeKey(nullptr, block, 16, 16); }), "Empty key");
    aes.MakeKey(reinterpret_cast<const uint8_t*>(kDefaultKey), block);
    // A length of 0 counts as not a multiple of the 16-byte block, just as 15 does.
    EXPECT_EQ(text([&] { aes.Encrypt(block, block, 0); }), "Data not multiple of Block Size");
    EXPECT_EQ(text([&] { aes.Decrypt(block, block, 15); }), "Data not multiple of Block Size");
}

TEST_F(CloudSettings, EnciphersFieldsAsThePythonReferenceInWholeBlocks)
{
    CloudServiceSettings s(CloudFile());
    // Expected lengths show that a field always holds whole 16-byte blocks, with one more block
    // whenever the text fills its last one: 0–15 bytes give 16 bytes (26 characters), 16–31 give
    // 32 (52), and 32 gives 48 (77, since 384 bits need 77 five-bit characters).
    const struct
    {
        std::string plain;
        size_t length;
    } cases[] = {{"", 26},
                 {"x", 26},
                 {std::string(15, 'p'), 26},
                 {std::string(16, 'p'), 52},
                 {"pass word;<&>", 26},
                 {std::string(31, 'q'), 52},
                 {std::string(32, 'q'), 77}};
    for (const auto& c : cases) {
        const std::string field = s.Encipher(c.plain);
        EXPECT_EQ(field.size(), c.length) << c.plain;
        // The plain text is put in single quotes, so the shell hands spaces, ';', '<', '&' and '>'
        // to the tool as one argument.
        EXPECT_EQ(field, Python(std::string("encipher ") + kDefaultKey + " '" + c.plain + "'")) << c.plain;
    }
}

TEST_F(CloudSettings, ReadsFieldsThePythonReferenceEnciphered)
{
    // The same enciphered text goes into both password fields, so each is deciphered on its own.
    const std::string field = Python(std::string("encipher ") + kDefaultKey + " 'proxy pw'");
    TempTree::WriteAll(CloudFile(),
                       Doc({{"UserName", "acct"}, {"Password", field}, {"ProxyPassword", field}}));
    CloudServiceSettings s(CloudFile());
    s.Load();
    EXPECT_EQ(s.Password, "proxy pw");
    EXPECT_EQ(s.ProxyPassword, "proxy pw");
}

TEST_F(CloudSettings, KeyFileIsMadeGroupReadableFromThePackagedDefaultAndASiteKeyIsUsed)
{
    // The case starts without a key file, so Load must create it.
    ASSERT_FALSE(Exists(CloudKey::KeyFile()));
    EXPECT_EQ(CloudKey::Load().value_or(""), kDefaultKey);
    // The created key file is readable by owner and group and by no one else.
    EXPECT_EQ(Mode(CloudKey::KeyFile()), 0640u);

    // Once a site key is present it replaces the default; its line end is not part of the key.
    TempTree::WriteAll(CloudKey::KeyFile(), "SiteKey-12345678\n");
    CloudServiceSettings s(CloudFile());
    EXPECT_EQ(s.Encipher("abc"), Python("encipher SiteKey-12345678 abc"));

    // A key that is not 16 characters long makes Load fail, and the error names the length needed.
    TempTree::WriteAll(CloudKey::KeyFile(), "short\n");
    std::string error;
    EXPECT_FALSE(CloudKey::Load(&error));
    EXPECT_NE(error.find("16 characters"), std::string::npos);
}

TEST_F(CloudSettings, LoadsEveryKeyOfAFullFile)
{
    TempTree::WriteAll(CloudFile(),
                       Doc({{"Enabled", "TRUE"},
                            {"ServerName", "cloud.example.test"},
                            {"ServerProtocol", "https"},
                            {"SiteCode", "SITE-42"},
                            {"ServerPort", "8443"},
                            {"EventScript", "ev.php"},
                            {"UserName", "acct"},
                            {"Password", Python(std::string("encipher ") + kDefaultKey + " s3cret")},
                            {"ClientRetransmitDelay", "9"},
                            {"UseProxy", "true"},
                            {"UseWindowsProxyProfile", "True"},
                            {"ProxyUserName", "puser"},
                            {"ProxyPassword", ""},
                            {"ProxyAddress", "10.1.2.254"},
                            {"ProxyPort", "3128"},
                            {"RecordOn", "Incoming;;LOST;bogus;"},
                            {"StagingArea", "/srv/stage"},
                            {"UploadTimeout", "120"}}));
    // Created before Load so that the RecordOn syntax line is caught.
    LogLines log;
    CloudServiceSettings s(CloudFile());
    s.Load();
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.ServerName, "cloud.example.test");
    EXPECT_EQ(s.ServerProtocol, 2);
    EXPECT_EQ(s.SiteCode, "SITE-42");
    EXPECT_EQ(s.ServerPort, 8443);
    EXPECT_EQ(s.EventScript, "ev.php");
    EXPECT_EQ(s.UserName, "acct");
    EXPECT_EQ(s.Password, "s3cret");
    EXPECT_EQ(s.ClientRetransmitDelay, 9);
    EXPECT_TRUE(s.UseProxy);
    // "TRUE" turns Enabled on and "true" turns UseProxy on, yet "True" leaves
    // UseWindowsProxyProfile off, so not every flag is read the same way.
    EXPECT_FALSE(s.UseWindowsProxyProfile); // read exactly: "True" is not "true"
    EXPECT_EQ(s.ProxyUserName, "puser");
    EXPECT_EQ(s.ProxyPassword, "");
    EXPECT_EQ(s.ProxyAddress, 0x0A0102FEu);
    EXPECT_EQ(s.ProxyPort, 3128);
    // RecordOn tokens match without regard to case, empty tokens are skipped, and an unknown token
    // is logged and dropped rather than failing the load.
    EXPECT_EQ(s.RecordOn, uint32_t{CloudServiceSettings::kIncoming | CloudServiceSettings::kLost});
    EXPECT_EQ(s.StagingArea, "/srv/stage");
    EXPECT_EQ(s.UploadTimeout, 120);
    EXPECT_NE(log.Text().find(
                  "CloudServiceSettings: Syntax error in setting for parameter 'RecordOn'. Token: 'bogus'."),
              std::string::npos);
}

TEST_F(CloudSettings, MissingFileTakesTheDefaults)
{
    CloudServiceSettings s(CloudFile());
    s.Load();
    EXPECT_FALSE(s.Enabled);
    EXPECT_EQ(s.ServerName, CloudServiceSettings::kDefaultServer);
    EXPECT_EQ(s.ServerProtocol, 1);
    EXPECT_EQ(s.ServerPort, 80);
    EXPECT_EQ(s.EventScript, "listen_event.php");
    EXPECT_EQ(s.ClientRetransmitDelay, 5);
    // The default staging folder lies under the case's own tree.
    EXPECT_EQ(s.StagingArea, (tree_ / "common/Quorvane/css-stage").string());
    EXPECT_EQ(s.RecordOn, 0u);
}

TEST_F(CloudSettings, SaveWritesEveryKeyInOrderWithTheLostBitKept)
{
    // "HTTPS" is in capitals, and Custom is a key the settings do not know.
    TempTree::WriteAll(CloudFile(),
                       Doc({{"ServerProtocol", "HTTPS"},
                            {"ServerPort", "65535"},
                            {"Password", Python(std::string("encipher ") + kDefaultKey + " orphan")},
                            {"RecordOn", "incoming;lost;"},
                            {"Custom", "kept"}}));
    CloudServiceSettings s(CloudFile());
    s.Load();
    // Save returns an empty string on success and an error text otherwise.
    ASSERT_EQ(s.Save(), "");
    // The Password read from the file comes back as the enciphered empty text, so the expectation
    // is built from that.
    const std::string empty = Python(std::string("encipher ") + kDefaultKey + " ''");
    // Save writes its own layout (lower-case utf-8, two-space indent, empty values as self-closing
    // tags). Keys already in the file keep their order, an unknown key keeps its value, "HTTPS"
    // becomes http with port 80, RecordOn keeps its text, and missing keys follow in a fixed
    // order.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<profile version=\"1\">\n  <section name=\"settings\">\n"
        "    <ServerProtocol>http</ServerProtocol>\n    <ServerPort>80</ServerPort>\n"
        "    <Password>" +
        empty +
        "</Password>\n    <RecordOn>incoming;lost;</RecordOn>\n"
        "    <Custom>kept</Custom>\n    <Enabled>false</Enabled>\n"
        "    <ServerName>backup.quorvane.com</ServerName>\n    <SiteCode/>\n"
        "    <EventScript>listen_event.php</EventScript>\n    <UserName/>\n"
        "    <ClientRetransmitDelay>5</ClientRetransmitDelay>\n    <UseProxy>false</UseProxy>\n"
        "    <UseWindowsProxyProfile>false</UseWindowsProxyProfile>\n    <ProxyUserName/>\n"
        "    <ProxyPassword>" +
        empty +
        "</ProxyPassword>\n    <ProxyAddress>0.0.0.0</ProxyAddress>\n"
        "    <ProxyPort>0</ProxyPort>\n    <StagingArea>" +
        (tree_ / "common/Quorvane/css-stage").string() +
        "</StagingArea>\n    <UploadTimeout>0</UploadTimeout>\n  </section>\n</profile>\n";
    // Compared byte for byte, so any change to order, indentation or escaping fails here.
    EXPECT_EQ(TempTree::ReadAll(CloudFile()), expected);
}

// A file that Save creates, as opposed to one it replaces.
TEST_F(CloudSettings, ANewFileIsMadeReadableByOwnerAndGroupOnly)
{
    CloudServiceSettings s(CloudFile());
    s.Load();
    ASSERT_EQ(s.Save(), "");
    EXPECT_EQ(Mode(CloudFile()), 0660u); // every member of the group saves it
}

TEST_F(CloudSettings, OutOfRangeNumbersAreRefusedNotCut)
{
    TempTree::WriteAll(CloudFile(), Doc({{"ProxyAddress", "192.168.1.300"},
                                         {"ProxyPort", "70000"},
                                         {"ServerProtocol", "ftp"},
                                         {"ServerPort", "65600"}}));
    CloudServiceSettings s(CloudFile());
    s.Load();
    EXPECT_EQ(s.ProxyAddress, 0u); // cut to bytes it would be 192.168.1.44
    EXPECT_EQ(s.ProxyPort, 0);     // cut to 16 bits it would be 4464
    EXPECT_EQ(s.ServerPort, 21);   // refused, so the protocol's port; cut it would be 64
    // Three parts, letters, a negative part and empty text are all refused rather than read as far
    // as possible.
    for (const char* text : {"1.2.3", "a.b.c.d", "1.2.3.-4", ""})
        EXPECT_FALSE(CloudServiceSettings::ParseAddress(text)) << text;
    EXPECT_EQ(CloudServiceSettings::ParseAddress("255.0.10.1").value_or(0), 0xFF000A01u);
}

TEST_F(CloudSettings, CorruptEncipheredFieldReadsEmptyWithALogLine)
{
    TempTree::WriteAll(CloudFile(),
                       Doc({{"UserName", "acct"}, {"Password", "NOT-BASE32!"}, {"ProxyPassword", "1KR66"}}));
    // Catches the error line that Load logs for the unreadable field.
    LogLines log;
    CloudServiceSettings s(CloudFile());
    // A field that is not Base32 must not abort the load; the field reads empty instead.
    EXPECT_NO_THROW(s.Load());
    EXPECT_EQ(s.Password, "");
    EXPECT_NE(
        log.Text().find("*** ERROR *** CloudServiceSettings: Unreadable encrypted field in configuration. "
                        "name: Password."),
        std::string::npos);
}

// The text breaks off inside a closing tag, so the file cannot be parsed.
TEST_F(CloudSettings, AFileThatDoesNotParseIsNeverReplaced)
{
    const std::string broken = "<profile><section name=\"settings\"><Enabled>true</Enab";
    TempTree::WriteAll(CloudFile(), broken);
    CloudServiceSettings s(CloudFile());
    s.Load();
    // Save reports an error instead of overwriting a file it could not read.
    EXPECT_NE(s.Save(), "");
    EXPECT_EQ(TempTree::ReadAll(CloudFile()), broken);
}

TEST_F(CloudSettings, MissingKeysFallBackToThePluginRegistryKey)
{
    // PluginKey opens the plug-in's key for writing; one string value and one number value are set
    // as fallbacks.
    PluginKey().SetString("SiteCode", "FROM-REGISTRY");
    PluginKey().SetNumber("ProxyPort", 8080);
    TempTree::WriteAll(CloudFile(), Doc({{"Enabled", "true"}}));
    CloudServiceSettings s(CloudFile());
    s.Load();
    EXPECT_EQ(s.SiteCode, "FROM-REGISTRY");
    EXPECT_EQ(s.ProxyPort, 8080);
}

} // namespace

namespace {

// Runs `check` where the site's key file (root's own, mode 0600) cannot be read: as an
// unprivileged user in a child process when the test runs as root, else in place after
// taking the owner's read right away. The result is the check's (or the child's) code.
int WithUnreadableKey(const TempTree& tree, const std::function<int()>& check)
{
    ::chmod(CloudKey::KeyFile().c_str(), ::geteuid() == 0 ? 0600 : 0200);
    // As a non-root user, removing the owner's read right (mode 0200) is enough; root reads
    // regardless of mode, so it needs the child process below.
    if (::geteuid() != 0)
        return check();
    // Before the child drops to an unprivileged user, every folder is opened to all and every
    // other file made writable, so that user can still reach and save the tree; only the key file
    // stays 0600.
    for (auto& e : std::filesystem::recursive_directory_iterator(tree.Root()))
        if (e.is_directory() && e.path() != std::filesystem::path(CloudKey::KeyFile()))
            ::chmod(e.path().c_str(), 0777);
    ::chmod(tree.Root().c_str(), 0755);
    for (auto& e : std::filesystem::recursive_directory_iterator(tree.Root()))
        if (e.is_regular_file() && e.path() != std::filesystem::path(CloudKey::KeyFile()))
            ::chmod(e.path().c_str(), 0666);
    // The check runs in the child; a failure there reaches the parent only through the exit code.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed before the user, since once the user is unprivileged it can no
        // longer change its group; 100 means the privileges could not be dropped.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 101 means the child ended on a signal rather than by exiting; exit codes keep only the low 8
    // bits, so the checks return small numbers.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

} // namespace

// A site key that is there but cannot be read is an error: the packaged default would
// encipher passwords that every other reader deciphers into garbage.
TEST_F(CloudSettings, UnreadableSiteKeyIsAnErrorNotTheDefault)
{
    TempTree::WriteAll(CloudKey::KeyFile(), "SiteKey-12345678\n");
    // 0 when Load fails and the error gives both the reason and the system's text; 1 if a key was
    // read anyway; 2 for another text.
    const int code = WithUnreadableKey(tree_, [] {
        std::string error;
        if (CloudKey::Load(&error))
            return 1;
        return error.find("Cannot read the cloud key") != std::string::npos &&
                       error.find("Permission denied") != std::string::npos
                   ? 0
                   : 2;
    });
    EXPECT_EQ(code, 0);
}

// Without the key the passwords stay as the file holds them; everything else is saved.
TEST_F(CloudSettings, SaveWithoutAReadableKeyKeepsThePasswordFields)
{
    TempTree::WriteAll(CloudKey::KeyFile(), "SiteKey-12345678\n");
    // Enciphered with the site key, which the check below cannot read.
    const std::string stored = Python("encipher SiteKey-12345678 'proxy pw'");
    TempTree::WriteAll(
        CloudFile(),
        Doc({{"UserName", "acct"}, {"Password", stored}, {"ProxyPassword", stored}, {"SiteCode", "old"}}));
    const std::string path = CloudFile();
    // The lambda takes path by reference; this is sound because the forked child has its own copy
    // of the parent's memory.
    const int code = WithUnreadableKey(tree_, [&] {
        CloudServiceSettings s(path);
        s.Load();
        s.SiteCode = "new";
        // A typed password that must not be written, since without the key it could not be
        // enciphered for other readers.
        s.ProxyPassword = "typed";
        if (!s.Save().empty())
            return 1;
        // Save succeeds, yet PasswordsNotSaved carries the key error, so the caller can tell that
        // the passwords were skipped.
        if (s.PasswordsNotSaved().find("Cannot read the cloud key") == std::string::npos)
            return 2;
        CloudServiceSettings back(path);
        // The rewritten file holds the new SiteCode and both password fields exactly as they were
        // stored.
        return back.GetValue("SiteCode") == "new" && back.GetValue("Password") == stored &&
                       back.GetValue("ProxyPassword") == stored
                   ? 0
                   : 3;
    });
    EXPECT_EQ(code, 0);
}

namespace {

// Runs `check` in a child process and gives its exit code, or -1 when it has not ended
// within ten seconds (it is then killed).
int WithinTenSeconds(const std::function<int()>& check)
{
    // Run in a child so that a check blocked in a system call can be killed without hanging the
    // test.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(check());
    // Polls 1000 times at 10 ms, which gives the ten seconds.
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        // WNOHANG makes waitpid return at once while the child is still running.
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been killed and reaped by this point, so no zombie is left behind.
    return -1;
}

} // namespace

// Any member of the group may put something else than a file in the shared folder under the
// key's name: the editor neither hangs on it nor takes the packaged default, and says why.
TEST_F(CloudSettings, KeyThatIsNoRegularFile_IsRefusedAtOnceWithTheReason)
{
    const std::string key = CloudKey::KeyFile();
    const std::string stored = Python("encipher SiteKey-12345678 'proxy pw'");
    const std::string path = CloudFile();
    // A FIFO and a folder each sit under the key's name; opening a FIFO for reading can block
    // until a writer appears, which is why the check runs under WithinTenSeconds.
    const std::function<bool()> makers[] = {[&] { return ::mkfifo(key.c_str(), 0660) == 0; },
                                            [&] { return std::filesystem::create_directory(key); }};
    for (const auto& make : makers) {
        // Clears what the previous round left at the key's path before making the next kind.
        std::filesystem::remove_all(key);
        // Rewritten each round because the previous child's Save changed SiteCode and Password on
        // disk.
        TempTree::WriteAll(path, Doc({{"Password", stored}, {"SiteCode", "old"}}));
        ASSERT_TRUE(make());
        const int code = WithinTenSeconds([&] {
            std::string error;
            if (CloudKey::Load(&error))
                return 1;
            // The error must be exactly this text, naming the path and the reason.
            if (error != "Cannot read the cloud key " + key + ": it is not a regular file.")
                return 2;
            CloudServiceSettings s(path);
            s.Load();
            s.SiteCode = "new";
            s.Password = "typed";
            // Save must still succeed, and the reason the passwords were not saved must include
            // Load's error.
            if (!s.Save().empty() || s.PasswordsNotSaved().find(error) == std::string::npos)
                return 3;
            return CloudServiceSettings(path).GetValue("Password") == stored ? 0 : 4;
        });
        // -1 is reported as a hang; any other code points to the check that failed.
        EXPECT_EQ(code, 0) << (code == -1 ? "the key file hangs the editor" : "see the code's check");
    }
}
