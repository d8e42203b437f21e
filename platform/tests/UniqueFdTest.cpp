/*
 * Tests UniqueFd, an owner of one POSIX file descriptor that uses -1 for none: closing on
 * destruction, release, reset, close with its result, move-only transfer, and FdOpen handing the
 * descriptor on to a stdio stream. The helpers open /dev/null and probe whether a number is still
 * open.
 */
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>

using platform::UniqueFd;

namespace {

bool IsOpen(int fd)
{
    // F_GETFD fails with -1 on a number that is not an open descriptor, so this checks the
    // descriptor without changing it.
    return fcntl(fd, F_GETFD) != -1;
}

int OpenDevNull()
{
    // O_CLOEXEC keeps the descriptor out of any program this test process executes.
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

TEST(UniqueFd, DefaultOwnsNothing)
{
    UniqueFd fd;
    EXPECT_EQ(fd.get(), -1);
    EXPECT_FALSE(fd);
}

TEST(UniqueFd, ClosesOnDestruction)
{
    const int raw = OpenDevNull();
    ASSERT_GE(raw, 0);
    {
        UniqueFd fd(raw);
        EXPECT_TRUE(fd);
        EXPECT_EQ(fd.get(), raw);
    }
    EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueFd, ReleaseHandsOnWithoutClosing)
{
    const int raw = OpenDevNull();
    ASSERT_GE(raw, 0);
    {
        UniqueFd fd(raw);
        EXPECT_EQ(fd.release(), raw);
        EXPECT_EQ(fd.get(), -1);
    }
    EXPECT_TRUE(IsOpen(raw));
    close(raw);
}

TEST(UniqueFd, ResetClosesTheOldAndTakesTheNew)
{
    const int first = OpenDevNull();
    UniqueFd fd(first);
    const int second = OpenDevNull();
    ASSERT_GE(second, 0);
    fd.reset(second);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(fd.get(), second);
    fd.reset(second); // the same number again: still held, not closed
    EXPECT_TRUE(IsOpen(second));
    fd.reset();
    EXPECT_FALSE(IsOpen(second));
    EXPECT_EQ(fd.get(), -1);
}

TEST(UniqueFd, CloseReportsTheResultAndOwnsNothingAfter)
{
    const int raw = OpenDevNull();
    ASSERT_GE(raw, 0);
    UniqueFd fd(raw);
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(IsOpen(raw));
    EXPECT_EQ(fd.get(), -1);
    EXPECT_EQ(fd.close(), 0); // nothing held: nothing to report

    UniqueFd stale(1 << 20); // a number nobody opened: the failure reaches the caller
    errno = 0;
    EXPECT_EQ(stale.close(), -1);
    EXPECT_EQ(errno, EBADF);
    // Even a failed close leaves the object owning nothing.
    EXPECT_EQ(stale.get(), -1);
}

TEST(UniqueFd, FdOpen_TheStreamTakesTheDescriptor_OrItIsClosed)
{
    const int raw = OpenDevNull();
    ASSERT_GE(raw, 0);
    std::FILE* stream = platform::FdOpen(UniqueFd(raw), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(IsOpen(raw));
    // Once the stream is made, it owns the number: fclose is what closes it.
    std::fclose(stream);
    EXPECT_FALSE(IsOpen(raw));

    const int readOnly = OpenDevNull();
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(platform::FdOpen(UniqueFd(readOnly), "wb"), nullptr); // the mode the descriptor refuses
    // Ownership passed in by value, so the descriptor is closed even though no stream was made.
    EXPECT_FALSE(IsOpen(readOnly));
    EXPECT_EQ(platform::FdOpen(UniqueFd(), "rb"), nullptr);
}

TEST(UniqueFd, MoveLeavesTheSourceEmpty)
{
    const int first = OpenDevNull();
    const int second = OpenDevNull();
    UniqueFd a(first);
    UniqueFd b(std::move(a));
    EXPECT_EQ(a.get(), -1);
    EXPECT_EQ(b.get(), first);

    UniqueFd c(second);
    c = std::move(b);
    // Move assignment closes the descriptor the target held before taking the new one, and leaves
    // the source empty.
    EXPECT_FALSE(IsOpen(second));
    EXPECT_EQ(c.get(), first);
    EXPECT_EQ(b.get(), -1);
    EXPECT_TRUE(IsOpen(first));
}

// Copying is disallowed, so each number has a single owner; moving must not throw.
static_assert(!std::is_copy_constructible_v<UniqueFd>);
static_assert(!std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd>);
