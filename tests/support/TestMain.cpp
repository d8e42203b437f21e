// The main of every unit test program. CTest names build/test-home in ZYR_TEST_HOME; a test
// program started by hand gets a temporary tree of its own instead. Either way every folder
// the programs use points into that tree, so nothing a test logs or saves lands in the real
// user's or machine's folders, no sound reaches its card and nothing reaches its system bus.
// Screenshots go to the build's test-artifacts/ folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

std::filesystem::path TestRoot()
{
    if (const char* home = getenv("ZYR_TEST_HOME"); home && *home)
        return home;
    std::string tmpl = (std::filesystem::temp_directory_path() / "zyr-tests-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        return {};
    return tmpl;
}

void UsePrivateFolders()
{
    const std::filesystem::path root = TestRoot();
    if (root.empty())
        return;
    const std::pair<const char*, const char*> folders[] = {
        {"ZYR_COMMON_APPDATA", "common"},        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},     {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_DOCUMENTS_DIR", "home/Documents"}, {"XDG_CACHE_HOME", "home/.cache"},
    };
    for (const auto& [name, rel] : folders) {
        std::filesystem::create_directories(root / rel);
        setenv(name, (root / rel).c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No test plays on or records from the machine's sound card: ALSA's device that
    // discards what it is given and captures silence, unless a test names another.
    setenv("ZYR_ALSA_PCM", "null", 0);
    setenv("ZYR_TEST_ARTIFACTS", ZYR_BINARY_DIR "/test-artifacts", 0);
    // Made here, not by the first screenshot: desktop tests save screen grabs straight into it,
    // and in a fresh build any of them may run first.
    std::error_code ignored;
    std::filesystem::create_directories(getenv("ZYR_TEST_ARTIFACTS"), ignored);
    // Nor do they reach the machine's system bus: a test that needs one starts its own.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "no-system-bus").string()).c_str(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    UsePrivateFolders();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
