// The main of every unit test program. CTest points the folders at build/test-home; a test
// program started by hand gets a temporary tree of its own instead, so nothing it logs or
// saves lands in the real user's or machine's folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

void UsePrivateFolders()
{
    if (getenv("ZYR_COMMON_APPDATA")) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "zyr-tests-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    const std::filesystem::path root(tmpl);
    const std::pair<const char*, const char*> folders[] = {
        {"ZYR_COMMON_APPDATA", "common"},          {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},       {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_DOCUMENTS_DIR", "home/Documents"},
    };
    for (const auto& [name, rel] : folders) {
        std::filesystem::create_directories(root / rel);
        setenv(name, (root / rel).c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

}  // namespace

int main(int argc, char** argv)
{
    UsePrivateFolders();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
