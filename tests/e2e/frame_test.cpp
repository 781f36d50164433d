// The frame both programs run in, end to end: a standard descriptor that is open in a mode the
// programs cannot use (O_PATH) is handed on as it stands, and the messages of runs that share
// one standard error, as under `make -j`, arrive each as a whole line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "rig/both_shims.hpp"
#include "rig/fixture.hpp"
#include "rig/launcher.hpp"
#include "rig/probe_record.hpp"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

using rig::name_of;
using rig::Program;

// The name each program is started as, and the program it then looks for.
const char* argv0_of(Program program) {
    return program == Program::toolchain ? "rustc" : "clang";
}
const char* wanted_of(Program program) {
    return program == Program::toolchain ? "quarn" : "clang";
}

// The shims in own/, the probe as quarn and clang in real/, the same names without execute
// permission in noexec/, and an empty directory.
class Frame : public rig::BothShims {
  protected:
    Frame() {
        for (const char* name : {"quarn", "clang"}) {
            tree_.install_probe(std::string("real/") + name);
            tree_.write_file(std::string("noexec/") + name, "not run\n", 0644);
        }
        tree_.mkdir("empty");
    }
};

// ---------------------------------------------------------------------------------------------
// A standard descriptor open by O_PATH is open: poll() calls it invalid all the same, and
// taking that for closed would put /dev/null on a number that is not free.

TEST_F(Frame, StandardDescriptorOpenByPathIsHandedOnAsItStands) {
    struct stat root_status {};
    ASSERT_EQ(::stat("/", &root_status), 0);
    for (const Program program : {Program::toolchain, Program::clang}) {
        for (int fd = 0; fd < 3; ++fd) {
            SCOPED_TRACE(::testing::Message() << name_of(program) << ", descriptor " << fd);
            auto s = setup(program, {argv0_of(program), "--version"}, at("real"));
            s.path_descriptor = rig::PathDescriptor{fd, "/"};
            const auto result = rig::run(s);
            EXPECT_EQ(rig::describe(result), "exit 0");
            EXPECT_EQ(result.stderr_bytes, "");
            const auto records = take_records(std::string("real/") + wanted_of(program));
            EXPECT_EQ(records.size(), 1u);
            if (records.size() != 1) continue;
            const rig::ProbeRecord& record = records[0];
            const Strings handed_on = program == Program::toolchain
                                          ? Strings{at("real/quarn"), "rustc", "--version"}
                                          : Strings{at("real/clang"), "--version"};
            EXPECT_EQ(record.argv, handed_on);
            EXPECT_TRUE(record.fd_open[0] && record.fd_open[1] && record.fd_open[2]);
            EXPECT_EQ(record.fd_file[fd].mode, O_PATH);
            EXPECT_EQ(record.fd_file[fd].device, root_status.st_dev);
            EXPECT_EQ(record.fd_file[fd].inode, root_status.st_ino);
            EXPECT_EQ(record.other_open_fds, std::vector<int>{});
        }
        // Standard error open by O_PATH cannot take a message (EBADF): it is lost and the run
        // keeps its status.
        SCOPED_TRACE(::testing::Message() << name_of(program) << ", unknown name");
        auto s = setup(program, {"gcc"}, at("real"));
        s.path_descriptor = rig::PathDescriptor{2, "/"};
        EXPECT_EQ(rig::describe(rig::run(s)), "exit 2");
    }
}

// ---------------------------------------------------------------------------------------------
// Messages of runs that share one standard error pipe. Each is written with one write, which
// a pipe takes whole up to PIPE_BUF bytes, so that no other run's bytes come between its
// pieces. The unknown-name messages carry an argv[0] of some 3000 bytes, long enough that
// rendering it takes a while, short enough that the message stays under PIPE_BUF.

struct SharedCase {
    Program program;
    std::string ending;  // "unknown", "not found" or "exec"
};

const SharedCase kSharedCases[] = {
    {Program::toolchain, "unknown"},   {Program::clang, "unknown"},
    {Program::toolchain, "not found"}, {Program::clang, "not found"},
    {Program::toolchain, "exec"},      {Program::clang, "exec"},
};

TEST_F(Frame, MessagesOfRunsSharingStandardErrorArriveWhole) {
    constexpr int kRounds = 24;
    std::vector<rig::RunSpec> setups;
    Strings expected;
    std::vector<int> statuses;
    const std::string eacces =
        std::string(std::strerror(EACCES)) + " (os error " + std::to_string(EACCES) + ")\n";
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& c : kSharedCases) {
            if (c.ending == "unknown") {
                // Each argv[0] its own, so that each message can be told from the others.
                const std::string argv0 =
                    "gcc-" + std::to_string(round) + "-" +
                    std::string(3000, c.program == Program::clang ? 'c' : 't');
                setups.push_back(setup(c.program, {argv0}, at("real")));
                expected.push_back(
                    c.program == Program::toolchain
                        ? "quarn-shim: unknown tool basename from argv[0]=\"" + argv0 +
                              "\"; expected one of: [\"cargo\", \"rustc\", "
                              "\"rustfmt\", \"clippy-driver\", \"rustdoc\"]\n"
                        : "quarn-clang-shim: unrecognized argv[0] basename \"" + argv0 +
                              "\"; expected one of: clang, clang++, "
                              "quarn-clang-shim\n");
                statuses.push_back(2);
            } else if (c.ending == "not found") {
                setups.push_back(setup(c.program, {argv0_of(c.program)}, at("empty")));
                expected.push_back(
                    c.program == Program::toolchain
                        ? "quarn-shim: could not locate `quarn` on PATH after self-strip\n"
                        : "quarn-clang-shim: passthrough mode but `clang` is not on PATH after "
                          "stripping the shim's own directory\n");
                statuses.push_back(127);
            } else {
                setups.push_back(setup(c.program, {argv0_of(c.program)}, at("noexec")));
                const std::string found = at(std::string("noexec/") + wanted_of(c.program));
                expected.push_back(c.program == Program::toolchain
                                       ? "quarn-shim: failed to exec `" + found + "`: " + eacces
                                       : "quarn-clang-shim: exec(\"" + found +
                                             "\") failed: " + eacces);
                statuses.push_back(c.program == Program::toolchain ? 127 : 126);
            }
            ASSERT_LT(expected.back().size(), static_cast<std::size_t>(PIPE_BUF));
        }
    }

    const rig::SharedRuns runs = rig::run_together(setups);
    ASSERT_EQ(runs.results.size(), setups.size());
    for (std::size_t i = 0; i < setups.size(); ++i) {
        EXPECT_EQ(runs.results[i].exit_status, statuses[i])
            << i << ": " << rig::describe(runs.results[i]);
    }

    Strings lines;
    for (std::size_t start = 0; start < runs.stderr_bytes.size();) {
        const std::size_t end = runs.stderr_bytes.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(runs.stderr_bytes.substr(start));
            break;
        }
        lines.push_back(runs.stderr_bytes.substr(start, end + 1 - start));
        start = end + 1;
    }
    // Every line is one of the messages, and every message is there once. A message is shown
    // cut short: the long ones would hide everything else.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    Strings broken;
    std::set_difference(lines.begin(), lines.end(), expected.begin(), expected.end(),
                        std::back_inserter(broken));
    Strings missing;
    std::set_difference(expected.begin(), expected.end(), lines.begin(), lines.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(broken.empty() && missing.empty())
        << broken.size() << " of " << lines.size() << " lines are no message, " << missing.size()
        << " of " << expected.size() << " messages are missing; the first line that is none:\n"
        << (broken.empty() ? "" : broken.front().substr(0, 300));
}

}  // namespace
