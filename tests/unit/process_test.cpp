/*
 * Checks process start-up, program replacement and the report of a failed allocation. Each test
 * changes descriptors or signal handling, or aborts, inside a death-test child, which reports its
 * findings through its exit status or its message.
 */
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <new>

namespace quarn {
namespace {

bool is_open(int fd) {
    // F_GETFD changes nothing and fails on a descriptor that is not open.
    return ::fcntl(fd, F_GETFD) != -1;
}

bool sigpipe_is(void (*handler)(int)) {
    // A null new action makes sigaction only read the current one.
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == handler;
}

TEST(StartProcess, ReopensClosedStandardDescriptorsAndIgnoresSigpipe) {
    EXPECT_EXIT(
        {
            ::close(0);
            ::close(1);
            start_process("quarn-shim");
            const bool ok = is_open(0) && is_open(1) && is_open(2) &&
                            (::fcntl(0, F_GETFL) & O_ACCMODE) == O_RDWR && sigpipe_is(SIG_IGN);
            ::_exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ReplaceProcess, ReturnsErrorNumberWithSigpipeBackAtDefault) {
    // An ignored signal stays ignored across exec, so the child ignores SIGPIPE first and then
    // checks that the default is back.
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, SIG_IGN);
            const char* args[] = {"x"};
            const int error = replace_process("/nonexistent/dir/prog", args);
            ::_exit(error == ENOENT && sigpipe_is(SIG_DFL) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(AllocationFailure, ReportsRequestedSizeAndAborts) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer's malloc reports an oversized request itself and "
                        "aborts, so the program never sees it fail";
    }
    // 2^62 is the 4611686018427387904 in the message. The volatile variable keeps the compiler
    // from treating the size as a known constant.
    EXPECT_DEATH(
        {
            volatile std::size_t huge = std::size_t{1} << 62;
            void* p = ::operator new(huge);
            ::operator delete(p);
        },
        "^memory allocation of 4611686018427387904 bytes failed\n$");
}

}  // namespace
}  // namespace quarn
