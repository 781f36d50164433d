// The frame both programs run in, end to end: a standard descriptor that is open in a mode the
// programs cannot use (O_PATH) is handed on as it stands.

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

#include "rig/fixture.hpp"
#include "rig/launcher.hpp"
#include "rig/probe_record.hpp"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

enum class Program { toolchain, clang };

const char* name_of(Program program) {
    return program == Program::toolchain ? "quarn-shim" : "quarn-clang-shim";
}

// The name each program is started as, and the program it then looks for.
const char* argv0_of(Program program) {
    return program == Program::toolchain ? "rustc" : "clang";
}
const char* wanted_of(Program program) {
    return program == Program::toolchain ? "quarn" : "clang";
}

// The shims in own/, the probe as quarn and clang in real/, the same names without execute
// permission in noexec/, and an empty directory.
class Frame : public ::testing::Test {
  protected:
    Frame() : root_(rig::canonical(tree_.root())) {
        shims_[0] = tree_.copy_file("own/quarn-shim", QUARN_PROGRAM_QUARN_SHIM);
        shims_[1] = tree_.copy_file("own/quarn-clang-shim", QUARN_PROGRAM_QUARN_CLANG_SHIM);
        for (const char* name : {"quarn", "clang"}) {
            tree_.install_probe(std::string("real/") + name);
            tree_.write_file(std::string("noexec/") + name, "not run\n", 0644);
        }
        tree_.mkdir("empty");
    }

    std::string at(const std::string& relative) const { return root_ + "/" + relative; }

    rig::RunSpec setup(Program program, Strings argv, const std::string& path) const {
        rig::RunSpec s;
        s.program = shims_[program == Program::toolchain ? 0 : 1];
        s.argv = std::move(argv);
        s.env = {"HOME=/nonexistent", rig::env_entry("PATH", path)};
        s.timeout = 60s;
        return s;
    }

    // The records the probe at `relative` has written since the last call.
    std::vector<rig::ProbeRecord> take_records(const std::string& relative) const {
        const std::string file = rig::record_path(at(relative));
        auto records = rig::read_records(file);
        if (::truncate(file.c_str(), 0) != 0 && errno != ENOENT) ADD_FAILURE() << file;
        return records;
    }

    rig::TempTree tree_;
    std::string root_;
    std::string shims_[2];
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

}  // namespace
