/*
 * Tests CRefString, a reference-counted string whose copies share one storage block until one side
 * changes its text, and which uses a common empty storage for every empty value. Locking a buffer
 * keeps it from being shared. The tests cover that sharing, substring clamping, formatting of any
 * length, search, trim and case, direct buffer writes, and copying from several threads.
 */
#include "capture/RefString.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(RefString, CopyShares_ChangeUnshares)
{
    CRefString a("hello");
    CRefString b = a;
    EXPECT_TRUE(a.SharesWith(b));
    // SetAt gives b its own copy first, so a keeps "hello".
    b.SetAt(0, 'j');
    EXPECT_FALSE(a.SharesWith(b));
    EXPECT_STREQ(a, "hello");
    EXPECT_STREQ(b, "jello");
    b += " world";
    EXPECT_STREQ(b, "jello world");
    EXPECT_STREQ(a, "hello");
}

TEST(RefString, LockedBufferIsNeverShared)
{
    CRefString a("abc");
    a.LockBuffer();
    CRefString b = a;
    EXPECT_FALSE(a.SharesWith(b));
    EXPECT_STREQ(b, "abc");
    // After unlocking, copies share again.
    a.UnlockBuffer();
    CRefString c = a;
    EXPECT_TRUE(a.SharesWith(c));
}

TEST(RefString, SubstringsClampTheirArguments)
{
    CRefString s("abcd");
    EXPECT_STREQ(s.Left(10), "abcd");
    // A negative start is clamped to 0 while the count of 3 is kept, giving "abc". A start past
    // the end gives "".
    EXPECT_STREQ(s.Mid(-2, 3), "abc");
    EXPECT_STREQ(s.Right(2), "cd");
    EXPECT_STREQ(s.Mid(3), "d");
    EXPECT_STREQ(s.Mid(9), "");
    EXPECT_STREQ(CRefString("123abc").SpanIncluding("0123456789"), "123");
    EXPECT_STREQ(CRefString("key=value").SpanExcluding("="), "key");
}

TEST(RefString, EveryEmptyStringUsesTheSharedEmptyStorage)
{
    CRefString fromNull(static_cast<const char*>(nullptr));
    CRefString fromEmpty("");
    CRefString cut = CRefString("abc").Left(0);
    CRefString emptied("xyz");
    emptied.Empty();
    CRefString trimmed("   ");
    trimmed.TrimLeft();
    for (const CRefString* s : {&fromNull, &fromEmpty, &cut, &emptied, &trimmed})
        EXPECT_TRUE(s->UsesSharedEmpty());
}

TEST(RefString, FormatFitsAnyLength)
{
    CRefString s;
    std::string longText(5000, 'x');
    s.Format("%s-%d-%s", longText.c_str(), 42, "end");
    // 5000 x's plus "-42-end", 7 characters.
    EXPECT_EQ(s.GetLength(), 5000 + 7);
    EXPECT_EQ(s.Right(7), CRefString("-42-end"));
    s.Format("%5.2f|%-4s|", 3.14159, "ab");
    EXPECT_STREQ(s, " 3.14|ab  |");
}

TEST(RefString, SearchTrimAndCase)
{
    CRefString s("  Hello World \t");
    s.TrimLeft();
    s.TrimRight();
    EXPECT_STREQ(s, "Hello World");
    EXPECT_EQ(s.Find('o'), 4);
    EXPECT_EQ(s.ReverseFind('o'), 7);
    EXPECT_EQ(s.Find("World"), 6);
    EXPECT_EQ(s.Find("world"), -1);
    // FindOneOf returns the first position holding any listed character, 'W' at 6, before 'd' at
    // 10.
    EXPECT_EQ(s.FindOneOf("dW"), 6);
    EXPECT_EQ(s.CompareNoCase("HELLO world"), 0);
    s.MakeUpper();
    EXPECT_STREQ(s, "HELLO WORLD");
    s.MakeReverse();
    EXPECT_STREQ(s, "DLROW OLLEH");
}

TEST(RefString, BufferRoundTrip)
{
    CRefString s;
    char* p = s.GetBuffer(16);
    // GetBuffer(16) leaves room for 16 characters plus the terminator, hence 17. ReleaseBuffer
    // then takes the length from the terminator: 8.
    std::snprintf(p, 17, "%s", "buffered");
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 8);
    s.GetBufferSetLength(3);
    EXPECT_STREQ(s, "buf");
    s.Compact();
    EXPECT_STREQ(s, "buf");
}

TEST(RefString, SharedStorageAcrossThreads)
{
    CRefString shared("shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 2000; ++i) {
                CRefString copy = shared;
                // Odd iterations append, forcing the copy off the shared block while other threads
                // copy and release it. The original must stay unchanged.
                if (i % 2)
                    copy += "!";
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_STREQ(shared, "shared text");
}
