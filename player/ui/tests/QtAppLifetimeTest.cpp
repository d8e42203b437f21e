// Every test of this program makes its own QApplication and has it gone by its end. Qt
// allows one application object at a time; one left behind meets the next test's own, and
// the widgets of that test then crash as they are destroyed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

namespace {

class NoApplicationLeftBehind : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override
    {
        EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the test's QApplication outlives it";
    }
};

// Registered before the program's main runs the tests, so it watches every one of them.
const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new NoApplicationLeftBehind);
    return true;
}();

} // namespace

TEST(QtAppLifetimeTest, AnApplicationMadeByATest_IsGoneAtItsEnd)
{
    EXPECT_TRUE(registered);
    {
        int argc = 1;
        char name[] = "player_ui_tests";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        EXPECT_EQ(QCoreApplication::instance(), &app);
    }
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}
