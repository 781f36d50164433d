// The Clang shim as installed, stripped, beside the build that keeps its symbols. Each must know
// the other for a build of itself: a PATH that holds both (an installed prefix and a build tree,
// say) would otherwise have them hand a call back and forth without end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "rig/fixture.hpp"
#include "rig/launcher.hpp"
#include "rig/probe_record.hpp"

namespace {

using namespace std::chrono_literals;

// A symbol table is named ".symtab" in the section name table; strip removes both.
bool has_symbol_table(const std::string& bytes) {
    return bytes.find(std::string_view(".symtab\0", 8)) != std::string::npos;
}

TEST(StrippedClangShim, AndUnstrippedPassOverEachOther) {
    rig::TempTree tree;
    const std::string stripped =
        tree.copy_file("stripped/quarn-clang-shim", QUARN_INSTALLED_CLANG_SHIM);
    const std::string full =
        tree.copy_file("full/quarn-clang-shim", QUARN_PROGRAM_QUARN_CLANG_SHIM);
    for (const char* dir : {"stripped", "full"}) {
        tree.symlink(std::string(dir) + "/clang", "quarn-clang-shim");
    }
    const std::string compiler = tree.install_probe("usr/bin/clang");
    ASSERT_FALSE(has_symbol_table(rig::read_file(stripped)));
    ASSERT_TRUE(has_symbol_table(rig::read_file(full)));

    struct Order {
        const char* first;
        const char* second;
    };
    for (const Order order : {Order{"stripped", "full"}, Order{"full", "stripped"}}) {
        SCOPED_TRACE(std::string(order.first) + " first, then " + order.second);
        rig::RunSpec s;
        s.program = tree.path(std::string(order.first) + "/clang");
        s.argv = {"clang", "-c", "a.c"};
        s.env = {rig::env_entry("PATH", tree.path(order.first) + ":" + tree.path(order.second) +
                                            ":" + tree.path("usr/bin"))};
        if (rig::sanitized_build()) s.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        s.trace_execs = true;
        s.timeout = 5s;
        const rig::RunResult result = rig::run(s);
        ASSERT_FALSE(result.timed_out) << result.executed.size() << " executions";
        EXPECT_EQ(result.exit_status, 0) << rig::describe(result) << result.stderr_bytes;
        const std::vector<std::string> expected = {
            rig::canonical(tree.path(std::string(order.first) + "/quarn-clang-shim")),
            rig::canonical(compiler)};
        EXPECT_EQ(result.executed, expected);
        const std::string records = rig::record_path(compiler);
        EXPECT_EQ(rig::read_records(records).size(), 1u);
        std::remove(records.c_str());
    }
}

}  // namespace
