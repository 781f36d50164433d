// The rig's own tests: what the program tests rely on, the launcher setting up a run exactly
// and the probe recording it exactly, is shown here against the real system.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include "rig/fixture.hpp"
#include "rig/launcher.hpp"
#include "rig/probe_record.hpp"
#include "rig/require_root.hpp"

namespace rig {
namespace {

// A fatal ASSERT cannot be used in a function that returns a value, so a wrong count is only noted
// here and an empty list yields a default record instead of calling front() on nothing.
ProbeRecord only_record(const std::string& probe) {
    const auto records = read_records(record_path(probe));
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? ProbeRecord{} : records.front();
}

TEST(Rig, ProbeRecordsExactArgvAndEnvironment) {
    TempTree tree;
    const std::string probe = tree.install_probe("bin/clang");
    RunSpec setup;
    setup.program = probe;
    // The last argument is just "a": execve strings end at the first NUL, so no argument can carry
    // one. The bytes that are not UTF-8, the empty item and the line break exercise the
    // length-prefixed record.
    setup.argv = {"\xFF odd argv[0]", "", "-c", "two\nlines", std::string("a\0b", 3).substr(0, 1)};
    setup.env = {"ZED=1", "A=\xFE\xFF", "EMPTY=", "=no name", "NOEQUALS"};  // no PATH at all
    setup.cwd = tree.mkdir("work");
    const RunResult result = run(setup);
    ASSERT_EQ(result.exit_status, 0) << describe(result);

    const ProbeRecord record = only_record(probe);
    EXPECT_EQ(record.argv, setup.argv);
    EXPECT_EQ(record.env, setup.env);
    // /proc/self/exe gives the resolved path, so this equality needs a probe path without symbolic
    // links.
    EXPECT_EQ(record.exe, probe);
    EXPECT_EQ(record.cwd, setup.cwd);
    EXPECT_TRUE(record.sigpipe_default);
    EXPECT_TRUE(record.blocked.empty());
    EXPECT_TRUE(record.fd_open[0] && record.fd_open[1] && record.fd_open[2]);
    EXPECT_EQ(record.other_open_fds, std::vector<int>{}) << "the launcher leaked a descriptor";
}

// Since Linux 5.18 the kernel turns an empty argument vector into one empty argument, so a run
// with argc 0 cannot be produced; the nearest a test can get is an empty argv[0].
TEST(Rig, EmptyArgumentVectorArrivesAsOneEmptyArgument) {
    TempTree tree;
    const std::string probe = tree.install_probe("bin/quarn");
    const RunResult result = run({.program = probe, .argv = {}, .env = {}});
    ASSERT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_EQ(only_record(probe).argv, std::vector<std::string>{""});
}

TEST(Rig, StartsWithTheRequestedDescriptorsAndSignals) {
    TempTree tree;
    const std::string probe = tree.install_probe("bin/quarn");
    RunSpec setup{.program = probe, .argv = {"quarn"}, .env = {}};
    setup.close_stdin = true;
    setup.close_stdout = true;
    setup.stderr_mode = StderrMode::closed;
    setup.ignore_sigpipe = true;
    setup.blocked_signals = {SIGUSR1, SIGTERM};
    const RunResult result = run(setup);
    ASSERT_EQ(result.exit_status, 0) << describe(result);

    const ProbeRecord record = only_record(probe);
    EXPECT_FALSE(record.fd_open[0] || record.fd_open[1] || record.fd_open[2]);
    EXPECT_FALSE(record.sigpipe_default);
    EXPECT_EQ(record.blocked, (std::vector<int>{SIGUSR1, SIGTERM}));
}

TEST(Rig, StartsAsNobody) {
    RIG_REQUIRE_ROOT("to start a run as nobody");
    TempTree tree;
    const std::string probe = tree.install_probe("bin/quarn");
    RunSpec setup{.program = probe, .argv = {"quarn"}, .env = {}};
    setup.drop_to_nobody = true;
    const RunResult result = run(setup);
    ASSERT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_EQ(only_record(probe).uid, 65534u);
}

// The probe tells a descriptor open by O_PATH from the others by its mode, and names the file
// it is open on, whichever of the three it is.
TEST(Rig, StartsWithAStandardDescriptorOpenByPath) {
    TempTree tree;
    const std::string probe = tree.install_probe("bin/quarn");
    const std::string marker = tree.write_file("marker", "");
    struct stat status {};
    ASSERT_EQ(::stat(marker.c_str(), &status), 0);
    for (int fd = 0; fd < 3; ++fd) {
        SCOPED_TRACE(fd);
        RunSpec setup{.program = probe, .argv = {"quarn"}, .env = {}};
        setup.close_stdin = setup.close_stdout = true;
        setup.path_descriptor = PathDescriptor{fd, marker};
        ASSERT_EQ(run(setup).exit_status, 0);
        const auto records = read_records(record_path(probe));
        ASSERT_EQ(records.size(), static_cast<std::size_t>(fd + 1));
        const ProbeRecord& record = records.back();
        EXPECT_TRUE(record.fd_open[fd]);
        EXPECT_EQ(record.fd_file[fd].mode, O_PATH);
        EXPECT_EQ(record.fd_file[fd].device, status.st_dev);
        EXPECT_EQ(record.fd_file[fd].inode, status.st_ino);
        // Descriptor 2 is the capture file, opened for writing; 0 and 1 were closed.
        if (fd != 2) {
            EXPECT_EQ(record.fd_file[2].mode, O_WRONLY);
        }
        for (int other = 0; other < 2; ++other) {
            if (other != fd) {
                EXPECT_FALSE(record.fd_open[other]) << other;
            }
        }
    }
}

TEST(Rig, StandardErrorModes) {
    struct Case {
        StderrMode mode;
        bool ignore_sigpipe;
        std::optional<int> exit_status;  // the errno of the helper's write
        std::optional<int> signal;
    };
    // A dead pipe ends in two ways: with SIGPIPE ignored the write returns EPIPE, which becomes
    // the exit status; otherwise the signal kills the writer and no exit status is set.
    const Case cases[] = {
        {StderrMode::capture, false, 0, std::nullopt},
        {StderrMode::closed, false, EBADF, std::nullopt},
        {StderrMode::read_only, false, EBADF, std::nullopt},
        {StderrMode::dev_full, false, ENOSPC, std::nullopt},
        {StderrMode::dead_pipe, true, EPIPE, std::nullopt},
        {StderrMode::dead_pipe, false, std::nullopt, SIGPIPE},
    };
    for (const auto& c : cases) {
        RunSpec setup{.program = QUARN_STDERR_WRITER, .argv = {"writer"}, .env = {}};
        setup.stderr_mode = c.mode;
        setup.ignore_sigpipe = c.ignore_sigpipe;
        const RunResult result = run(setup);
        // The mode prints as its enum number, so both dead_pipe rows show 3.
        EXPECT_EQ(result.exit_status, c.exit_status) << static_cast<int>(c.mode);
        EXPECT_EQ(result.signal, c.signal) << static_cast<int>(c.mode);
        EXPECT_EQ(result.stderr_bytes, c.mode == StderrMode::capture ? "hello\n" : "");
    }
}

// Runs started together share one pipe for standard error, which receives all they wrote.
TEST(Rig, RunsStartedTogetherShareStandardError) {
    const RunSpec writer{.program = QUARN_STDERR_WRITER, .argv = {"writer"}, .env = {}};
    const SharedRuns runs = run_together(std::vector<RunSpec>(20, writer));
    ASSERT_EQ(runs.results.size(), 20u);
    for (const auto& result : runs.results) EXPECT_EQ(describe(result), "exit 0");
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += "hello\n";
    EXPECT_EQ(runs.stderr_bytes, expected);
}

TEST(Rig, AppliesAddressSpaceLimitAndTimeout) {
    RunSpec limited{.program = QUARN_STDERR_WRITER, .argv = {"writer", "limit"}, .env = {}};
    // 512 MiB, or 536870912 bytes, which the writer reads back from its own soft limit.
    limited.address_space_limit = 512ul << 20;
    EXPECT_EQ(run(limited).stderr_bytes, std::to_string(512ul << 20) + "\n");

    RunSpec sleeper{.program = "/bin/sleep", .argv = {"sleep", "30"}, .env = {}};
    sleeper.timeout = std::chrono::milliseconds(200);
    const RunResult result = run(sleeper);
    // Sleep would exit by itself only after 30 seconds, so a missing exit status shows that the
    // kill at 200 ms ended it.
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.exit_status);
}

TEST(Rig, TracesEveryExecutionStopsBeforeTheHandoffAndPassesSignalsOn) {
    TempTree tree;
    const std::string probe = tree.install_probe("bin/quarn");
    // `exec` replaces the shell without a fork, so one process makes both executions. The probe
    // path goes into the command unquoted and must hold no characters special to the shell.
    RunSpec chain{.program = "/bin/sh", .argv = {"sh", "-c", "exec " + probe + " x"}, .env = {}};
    chain.trace_execs = true;
    const RunResult result = run(chain);
    ASSERT_EQ(result.exit_status, 0) << describe(result);
    char shell[4096] = {};
    // /bin/sh is often a symbolic link, while the trace lists resolved /proc/<pid>/exe paths.
    ASSERT_NE(::realpath("/bin/sh", shell), nullptr);
    EXPECT_EQ(result.executed, (std::vector<std::string>{shell, probe}));
    EXPECT_EQ(only_record(probe).argv, (std::vector<std::string>{probe, "x"}));

    // The step before the hand-off runs once, while the shell is about to execute the probe.
    int steps = 0;
    // Removing the probe while execve is being entered makes that call fail, so the shell reports
    // 127 and the trace holds the shell alone. This run must come after the one above, which still
    // needs the probe.
    chain.before_handoff = [&] {
        ++steps;
        ASSERT_EQ(::unlink(probe.c_str()), 0);
    };
    const RunResult removed = run(chain);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(removed.exit_status, 127) << describe(removed);
    EXPECT_EQ(removed.executed, std::vector<std::string>{shell});

    // A traced process stops before a signal is delivered, and the tracer must pass it on; if it
    // were dropped, the shell would survive its own SIGTERM and exit normally.
    RunSpec killed{.program = "/bin/sh", .argv = {"sh", "-c", "kill -TERM $$"}, .env = {}};
    killed.trace_execs = true;
    EXPECT_EQ(run(killed).signal, SIGTERM);
}

TEST(Rig, AppliesOpenFilesLimit) {
    RunSpec setup{.program = QUARN_STDERR_WRITER, .argv = {"writer", "files"}, .env = {}};
    setup.open_files_limit = 4;  // the loader needs one descriptor beyond 0, 1 and 2
    EXPECT_EQ(run(setup).stderr_bytes, "4\n");
}

// A test may skip on Unsupported alone, so only a privileged step that the system refuses is
// one; a program that cannot be started or a set-up step that fails otherwise is a plain error.
TEST(Rig, ReportsASetUpThatFailsAndTellsARefusedPrivilegeApart) {
    TempTree tree;
    const std::string probe = tree.install_probe("bin/quarn");
    RunSpec refused{.program = probe, .argv = {"quarn"}, .env = {}};
    refused.open_files_limit = RLIM_INFINITY;  // above fs.nr_open, which not even root may pass
    EXPECT_THROW(run(refused), Unsupported);

    const RunSpec failing[] = {
        {.program = "/nonexistent/program", .argv = {"x"}, .env = {}},
        {.program = probe, .argv = {"quarn"}, .env = {}, .cwd = tree.path("nonexistent")},
    };
    for (const RunSpec& setup : failing) {
        SCOPED_TRACE(setup.program + " in " + setup.cwd);
        try {
            run(setup);
            ADD_FAILURE() << "the run started";
        } catch (const Unsupported& e) {
            ADD_FAILURE() << "taken for a refused privilege: " << e.what();
        } catch (const std::runtime_error&) {
        }
    }
}

}  // namespace
}  // namespace rig

namespace rig {
namespace {

TEST(Rig, HidesProcInAPrivateMountNamespace) {
    RIG_REQUIRE_ROOT("to mount over /proc in a mount namespace of its own");
    TempTree tree;
    const std::string probe = tree.install_probe("bin/clang");
    RunSpec setup{.program = probe, .argv = {"clang"}};
    setup.hide_proc = true;
    RunResult result;
    try {
        result = run(setup);
    } catch (const Unsupported& e) {
        GTEST_SKIP() << "no private mount namespace here: " << e.what();
    }
    ASSERT_EQ(result.exit_status, 90) << "the probe cannot find its record file without /proc";
}

}  // namespace
}  // namespace rig
