// The shared window helpers: outside texts stay plain, screenshots land in the artefacts folder.
#include "ui/PlainText.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Process.h"
#include "tests/support/TempTree.h"

namespace {

QApplication& App()
{
    return zyr::ui::TestApplication("ui_tests");
}

TEST(PlainText, MarkupInCallerIdIsShownAsText)
{
    App();
    QLabel label;
    zyr::ui::SetPlainText(label, "<b>1234</b>");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(zyr::ui::EscapeForMarkup(std::string("<img src=x>&")), "&lt;img src=x&gt;&amp;");
}

TEST(Screenshot, WritesPngIntoArtefactsFolder)
{
    App();
    QLabel label("screenshot helper");
    const QString path = zyr::ui::SaveScreenshot(label, "ui_shared_label");
    ASSERT_FALSE(path.isEmpty()) << "ZYR_TEST_ARTIFACTS is not set or not writable";
    EXPECT_GT(QFileInfo(path).size(), 0);
}

// A test program run where no session gave a runtime folder (the CI account, cron) keeps Qt's
// in its test tree too: Qt would otherwise make and leave /tmp/runtime-<user>.
TEST(TestTree, HoldsQtsRuntimeFolder_EvenWhereNoSessionGaveOne)
{
    App();
    const std::string runtime =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    const std::string common = getenv("ZYR_COMMON_APPDATA");
    EXPECT_EQ(runtime.rfind(common.substr(0, common.rfind('/')) + "/", 0), 0u) << runtime;

    TempTree t;
    const std::filesystem::path tmp = t / "tmp";
    std::filesystem::create_directories(tmp);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    platform::Process p = platform::Process::Spawn(
        "/usr/bin/env", {"-u", "XDG_RUNTIME_DIR", "-u", "ZYR_TEST_HOME", "TMPDIR=" + tmp.string(), self,
                         "--gtest_filter=PlainText.MarkupInCallerIdIsShownAsText"});
    EXPECT_EQ(p.Wait(60000), 0);
    for (const auto& left : std::filesystem::directory_iterator(tmp))
        ADD_FAILURE() << "left " << left.path();
}

} // namespace
