#pragma once
// A fixture for tests that run either program in the same tree: the shims copied into own/,
// runs set up with a PATH of the test's choosing, and the probe's records read back. A test
// file that includes it is built with both programs (QUARN_PROGRAM_QUARN_SHIM and
// QUARN_PROGRAM_QUARN_CLANG_SHIM).

#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "rig/fixture.hpp"
#include "rig/launcher.hpp"
#include "rig/probe_record.hpp"

namespace rig {

enum class Program { toolchain, clang };

inline const char* name_of(Program program) {
    return program == Program::toolchain ? "quarn-shim" : "quarn-clang-shim";
}

class BothShims : public ::testing::Test {
  protected:
    BothShims() : root_(canonical(tree_.root())) {
        shims_[0] = tree_.copy_file("own/quarn-shim", QUARN_PROGRAM_QUARN_SHIM);
        shims_[1] = tree_.copy_file("own/quarn-clang-shim", QUARN_PROGRAM_QUARN_CLANG_SHIM);
    }

    const std::string& shim(Program program) const {
        return shims_[program == Program::toolchain ? 0 : 1];
    }

    std::string at(const std::string& relative) const { return root_ + "/" + relative; }

    // A run of `program` with only HOME and PATH in its environment.
    RunSpec setup(Program program, std::vector<std::string> argv, const std::string& path) const {
        RunSpec s;
        s.program = shim(program);
        s.argv = std::move(argv);
        s.env = {"HOME=/nonexistent", env_entry("PATH", path)};
        s.timeout = std::chrono::seconds(60);
        return s;
    }

    // The records the probe at `relative` has written since the last call.
    std::vector<ProbeRecord> take_records(const std::string& relative) const {
        const std::string file = record_path(at(relative));
        auto records = read_records(file);
        if (::truncate(file.c_str(), 0) != 0 && errno != ENOENT) ADD_FAILURE() << file;
        return records;
    }

    TempTree tree_;
    std::string root_;
    std::string shims_[2];
};

}  // namespace rig
