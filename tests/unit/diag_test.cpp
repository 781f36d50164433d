/*
 * Compares the exact text and exit status of the diagnostics functions. Calls that write to
 * descriptor 2 or end the process run inside EXPECT_EXIT, so the redirected descriptor and the
 * program name change only in a child process. A table pairs each kind of standard error with the
 * status the child must end with.
 */
#include "support/diag.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

namespace quarn {
namespace {

TEST(SystemErrorText, MessageThenOsErrorNumber) {
    EXPECT_EQ(system_error_text(13), "Permission denied (os error 13)");
    EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(4242), "Unknown error 4242 (os error 4242)");
}

// Points descriptor 2 at `target` inside a death-test child, where the change cannot leak.
void redirect_stderr(int target) {
    ::dup2(target, STDERR_FILENO);
    ::close(target);
}

struct StderrCase {
    const char* name;
    int (*open_target)();
    int exit_status;
};

// The run keeps its own status (7 here) when the message is merely lost, and ends with 101
// when the write itself fails.
const StderrCase kStderrCases[] = {
    {"read-only descriptor drops the message", [] { return ::open("/dev/null", O_RDONLY); }, 7},
    {"/dev/full is fatal", [] { return ::open("/dev/full", O_WRONLY); }, 101},
    {"pipe without reader is fatal",
     [] {
         int fds[2];
         // With -1, dup2 fails and descriptor 2 stays as it was, so the child would end with 7 and
         // this case would fail.
         if (::pipe(fds) != 0) return -1;
         ::close(fds[0]);
         return fds[1];
     },
     101},
};

TEST(WriteMessage, FailureRules) {
    for (const auto& c : kStderrCases) {
        // SIGPIPE is ignored first, because the write into the readerless pipe would otherwise
        // kill the child by signal, which ExitedWithCode(101) does not match.
        EXPECT_EXIT(
            {
                ::signal(SIGPIPE, SIG_IGN);
                redirect_stderr(c.open_target());
                write_message({"some message"});
                ::_exit(7);
            },
            ::testing::ExitedWithCode(c.exit_status), "")
            << c.name;
    }
}

TEST(WriteMessage, OneLineAfterTheProgramName) {
    // The pieces are joined with nothing between them, and the empty one leaves no trace.
    EXPECT_EXIT(
        {
            set_program_name("quarn-clang-shim");
            write_message({"exec(", "\"/a b\"", ") failed: ", "", "it broke"});
            ::_exit(7);
        },
        ::testing::ExitedWithCode(7), "^quarn-clang-shim: exec\\(\"/a b\"\\) failed: it broke\n$");
}

TEST(FatalFailure, PrefixesProgramNameAndExits101) {
    // No _exit follows, so a fatal_failure that returned would fail the test.
    EXPECT_EXIT(
        {
            set_program_name("quarn-shim");
            fatal_failure("it broke");
        },
        ::testing::ExitedWithCode(101), "^quarn-shim: it broke\n$");
}

}  // namespace
}  // namespace quarn
