// The default call-direction rule on the dialling cases it was written for.
#include <gtest/gtest.h>

#include "common/CallDirection.h"

TEST(CallDirection, DefaultRuleCases)
{
    const DirectionRule rule = BuildDefaultDirectionRule();
    struct Case
    {
        const char* text;
        int callType;
        int expected;
    } cases[] = {
        {"5551234", -1, 3},     {"5551234", 2, 3}, // 7 digits: outgoing whatever the type
        {"2125551234", 2, 2},   {"2125551234", 5, 2},
        {"2125551234", 3, 3},   {"2125551234", 4, 0},
        {"<2125551234", -1, 3}, {"2125551234", -1, 2},
        {"12125551234", -1, 3}, {"912125551234", -1, 3}, // with country code, and outside line
        {"12345678", -1, 0}, // 8 digits not starting with 8 or 9: no dialled number
        {"2345", -1, 4},        {"2345", 3, 3},
        {">Reception", -1, 2},  {"", -1, 4},
        {"Reception", -1, 0},   {"<Reception", -1, 3},
        {"0551234", -1, 0}, // a subscriber number never starts with 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(EvaluateCallDirection(c.text, c.callType, rule), c.expected)
            << c.text << " / " << c.callType;
}

TEST(CallDirection, DialledNumberParts)
{
    DialledNumber n;
    ASSERT_TRUE(ParseDialledNumber("912125551234", "89", n));
    EXPECT_EQ(n.outsideLine, "9");
    EXPECT_EQ(n.country, "1");
    EXPECT_EQ(n.area, "212");
    EXPECT_EQ(n.subscriber, "5551234");
    ASSERT_TRUE(ParseDialledNumber("<2125551234", "89", n));
    EXPECT_EQ(n.area, "212");
    EXPECT_TRUE(n.leading.empty());
    EXPECT_FALSE(ParseDialledNumber("555-1234", "89", n));
    EXPECT_FALSE(ParseDialledNumber("", "89", n));
}

TEST(CallDirection, SharedRuleIsInstalledOnce)
{
    InstallDefaultDirectionRule();
    const auto copy = GetCallDirectionTree();
    ASSERT_EQ(copy.size(), 4u);
    InstallDefaultDirectionRule();
    EXPECT_EQ(GetCallDirectionTree().size(), 4u);
    EXPECT_EQ(EvaluateSharedCallDirection("5551234", -1), 3);
}
