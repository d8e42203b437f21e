/*
 * Checks that Shared makes one instance, which Shared and Instance both return. Release hands back
 * that pointer and drops the singleton's hold, so the object dies once outside holders let go. A
 * later Shared builds a new one.
 */
#include "common/Singleton.h"

#include <gtest/gtest.h>

namespace {

struct Counted
{
    static inline int alive = 0;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};

} // namespace

TEST(Singleton, SharedMakesOneInstanceAndReleaseEndsIt)
{
    auto first = Singleton<Counted>::Shared();
    EXPECT_EQ(Singleton<Counted>::Shared(), first);
    EXPECT_EQ(Singleton<Counted>::Instance(), first);
    EXPECT_EQ(Counted::alive, 1);

    auto released = Singleton<Counted>::Release();
    EXPECT_EQ(released, first);
    first.reset();
    released.reset();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(Singleton<Counted>::Release(), nullptr);

    auto next = Singleton<Counted>::Shared();
    EXPECT_EQ(Counted::alive, 1);
    Singleton<Counted>::Release();
    next.reset();
    EXPECT_EQ(Counted::alive, 0);
}
