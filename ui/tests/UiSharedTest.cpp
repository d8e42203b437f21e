// The shared window helpers: outside texts stay plain, screenshots land in the artefacts folder.
#include "ui/PlainText.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>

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

} // namespace
