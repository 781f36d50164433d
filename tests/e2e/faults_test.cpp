// Both programs with the system failing under them, end to end: hand-offs that fail with each
// error number a build can meet, too little memory, and input longer or larger than the system's
// own limits. Each case checks what the user sees and that nothing else happened (no program ran
// that should not have).
//
// The program tests cover the other faults the programs meet: standard error closed, read-only,
// full or a dead pipe for their messages, descriptors 0 to 2 closed at start, a file without
// execute permission as root, and a script without an interpreter line. The rows here add the
// messages those tables leave out.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rig/both_shims.hpp"
#include "rig/fixture.hpp"
#include "rig/launcher.hpp"
#include "rig/probe_record.hpp"
#include "rig/require_root.hpp"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

using rig::name_of;
using rig::Program;

// What each program is started as, looks for, and shows when the hand-off to `path` fails.
struct Shape {
    const char* argv0;
    const char* wanted;
    int exec_status;
};

Shape shape_of(Program program) {
    return program == Program::toolchain ? Shape{"cargo", "quarn", 127}
                                         : Shape{"clang", "clang", 126};
}

std::string exec_failed_message(Program program, const std::string& path, int error) {
    const std::string text =
        std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")\n";
    if (program == Program::toolchain) return "quarn-shim: failed to exec `" + path + "`: " + text;
    return "quarn-clang-shim: exec(\"" + path + "\") failed: " + text;
}

std::string not_found_message(Program program) {
    return program == Program::toolchain
               ? "quarn-shim: could not locate `quarn` on PATH after self-strip\n"
               : "quarn-clang-shim: passthrough mode but `clang` is not on PATH after stripping "
                 "the shim's own directory\n";
}

using rig::canonical;

// The arguments the shim hands on after the path it found.
Strings handed_on(Program program, const Strings& argv) {
    Strings args;
    if (program == Program::toolchain) args.push_back(shape_of(program).argv0);
    args.insert(args.end(), argv.begin() + 1, argv.end());
    return args;
}

// LeakSanitizer cannot run in a process that is being traced.
void allow_tracing(rig::RunSpec& setup) {
    if (rig::sanitized_build()) setup.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
}

// The shims in own/, the probe as quarn and clang in real/, and an empty directory.
class Faults : public rig::BothShims {
  protected:
    Faults() {
        for (const char* name : {"quarn", "clang"})
            tree_.install_probe(std::string("real/") + name);
        tree_.mkdir("empty");
    }
};

// ---------------------------------------------------------------------------------------------
// Standard error that cannot take a message: the toolchain shim's fatal report of an argument
// that is not UTF-8 (itself lost, the status still 101) and the Clang shim's MSVC not-found
// message. Nothing runs, not even the compiler the arguments would have named.

struct StderrCase {
    Program program;
    Strings argv;
    rig::StderrMode mode;
};

const StderrCase kStderrCases[] = {
    {Program::toolchain, {"cargo", "\xFF"}, rig::StderrMode::dev_full},
    {Program::toolchain, {"cargo", "\xFF"}, rig::StderrMode::dead_pipe},
    {Program::clang, {"clang", "--target=x86_64-pc-windows-msvc"}, rig::StderrMode::dev_full},
    {Program::clang, {"clang", "--target=x86_64-pc-windows-msvc"}, rig::StderrMode::dead_pipe},
};

TEST_F(Faults, MessageThatCannotBeWrittenIsFatal) {
    // clang-cl is missing, and the base compiler that is there must not stand in for it.
    tree_.install_probe("base/clang");
    for (const auto& c : kStderrCases) {
        SCOPED_TRACE(::testing::Message()
                     << name_of(c.program) << " " << ::testing::PrintToString(c.argv) << " mode "
                     << static_cast<int>(c.mode));
        auto s = setup(c.program, c.argv, at("base") + ":" + at("real"));
        s.stderr_mode = c.mode;
        const auto result = rig::run(s);
        EXPECT_EQ(rig::describe(result), "exit 101");
        for (const char* ran : {"base/clang", "real/quarn", "real/clang"}) {
            EXPECT_TRUE(take_records(ran).empty()) << ran << " ran";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Hand-offs that fail, each with its real error number. The file found is always the first
// entry's; real/ behind it must never be tried.

// The largest size of filler arguments for which `make` still gives a run the system starts;
// the runs in between are real runs of the program.
std::size_t largest_startable(const std::function<rig::RunSpec(std::size_t)>& make) {
    const auto starts = [&](std::size_t size) {
        try {
            rig::run(make(size));
            return true;
        } catch (const std::runtime_error& e) {
            if (std::strstr(e.what(), std::strerror(E2BIG)) == nullptr) throw;
            return false;
        }
    };
    std::size_t low = 0;          // starts
    std::size_t high = 8u << 20;  // does not: no stack limit lets more than 6 MiB through
    EXPECT_TRUE(starts(low));
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        (starts(middle) ? low : high) = middle;
    }
    return low;
}

// Arguments of `size` bytes in all (terminating NULs included), none longer than the system
// takes for one argument.
Strings filler(std::size_t size) {
    Strings args;
    constexpr std::size_t kChunk = 100000;
    while (size > 0) {
        const std::size_t take = std::min(size, kChunk + 1);
        args.emplace_back(take - 1, 'f');
        size -= take;
    }
    return args;
}

// A directory path of about `length` bytes under `base`, made of nested names of 200 bytes.
std::string nested_name(std::size_t length) {
    std::string path;
    while (path.size() + 201 <= length) path += "/" + std::string(200, 'd');
    if (path.size() < length) path += "/" + std::string(length - path.size() - 1, 'e');
    return path.substr(1);
}

TEST_F(Faults, ArgumentListTooLargeForTheHandOff) {
    // The path found is thousands of bytes longer than argv[0], and it comes twice into the new
    // argument vector (the file executed and its argv[0]): arguments that only just let the shim
    // start leave no room for it.
    const std::string dir = "long/" + nested_name(3000);
    for (const Program program : {Program::toolchain, Program::clang}) {
        SCOPED_TRACE(name_of(program));
        const Shape shape = shape_of(program);
        const std::string found = tree_.install_probe(dir + "/" + shape.wanted);
        const auto make = [&](std::size_t size) {
            Strings argv = {shape.argv0};
            for (auto& arg : filler(size)) argv.push_back(std::move(arg));
            return setup(program, argv, at(dir) + ":" + at("real"));
        };
        const std::size_t size = largest_startable(make);
        (void)take_records(dir + "/" + shape.wanted);
        const auto result = rig::run(make(size));
        EXPECT_EQ(result.exit_status, shape.exec_status) << rig::describe(result);
        EXPECT_EQ(result.stderr_bytes, exec_failed_message(program, found, E2BIG));
        EXPECT_TRUE(take_records(dir + "/" + shape.wanted).empty());
        EXPECT_TRUE(take_records(std::string("real/") + shape.wanted).empty());
    }
}

TEST_F(Faults, FileOpenForWritingCannotBeExecuted) {
    for (const Program program : {Program::toolchain, Program::clang}) {
        SCOPED_TRACE(name_of(program));
        const Shape shape = shape_of(program);
        const std::string found = tree_.install_probe(std::string("busy/") + shape.wanted);
        const int writer = ::open(found.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const auto result = rig::run(setup(program, {shape.argv0}, at("busy") + ":" + at("real")));
        ::close(writer);
        EXPECT_EQ(result.exit_status, shape.exec_status) << rig::describe(result);
        EXPECT_EQ(result.stderr_bytes, exec_failed_message(program, found, ETXTBSY));
        EXPECT_TRUE(take_records(std::string("busy/") + shape.wanted).empty());
        EXPECT_TRUE(take_records(std::string("real/") + shape.wanted).empty());
    }
}

// Only its owner, root, may run the file; the shim runs as nobody, for whom the search still
// accepts it (permissions are not looked at), and the hand-off fails.
TEST_F(Faults, FileOnlyItsOwnerMayRunUnderADroppedUser) {
    RIG_REQUIRE_ROOT("to run the shims as nobody");
    for (const Program program : {Program::toolchain, Program::clang}) {
        SCOPED_TRACE(name_of(program));
        const Shape shape = shape_of(program);
        const std::string relative = std::string("owner/") + shape.wanted;
        const std::string found = tree_.install_probe(relative);
        tree_.chmod(relative, 0744);
        auto s = setup(program, {shape.argv0}, at("owner") + ":" + at("real"));
        s.drop_to_nobody = true;
        const auto result = rig::run(s);
        EXPECT_EQ(result.exit_status, shape.exec_status) << rig::describe(result);
        EXPECT_EQ(result.stderr_bytes, exec_failed_message(program, found, EACCES));
        EXPECT_TRUE(take_records(relative).empty());
        EXPECT_TRUE(take_records(std::string("real/") + shape.wanted).empty());
    }
}

// The file is removed after the search has tested it and before the hand-off: the run is
// stopped on entering its execve while the test deletes the file.
TEST_F(Faults, FileRemovedBetweenTheSearchAndTheHandOff) {
    for (const Program program : {Program::toolchain, Program::clang}) {
        SCOPED_TRACE(name_of(program));
        const Shape shape = shape_of(program);
        const std::string found = tree_.install_probe(std::string("gone/") + shape.wanted);
        auto s = setup(program, {shape.argv0}, at("gone") + ":" + at("real"));
        s.trace_execs = true;
        allow_tracing(s);
        bool removed = false;
        s.before_handoff = [&] { removed = ::unlink(found.c_str()) == 0; };
        const auto result = rig::run(s);
        EXPECT_TRUE(removed);
        EXPECT_EQ(result.exit_status, shape.exec_status) << rig::describe(result);
        EXPECT_EQ(result.stderr_bytes, exec_failed_message(program, found, ENOENT));
        EXPECT_EQ(result.executed.size(), 1u);
        EXPECT_TRUE(take_records(std::string("real/") + shape.wanted).empty());
    }
}

// The Clang shim opens the file it has found to look for its note. Here a FIFO takes the file's
// place after the status query, while the run is stopped on entering that open: with no writer
// on the other end, a blocking open would wait forever, and the build with it. The run ends, and
// the hand-off, given the FIFO, fails.
TEST_F(Faults, ClangShimCandidateReplacedByAFifoBeforeItsNoteIsRead) {
    const std::string found = at("swap/clang");
    tree_.install_probe("swap/clang");
    auto s = setup(Program::clang, {"clang"}, at("swap") + ":" + at("real"));
    s.trace_execs = true;
    allow_tracing(s);
    s.timeout = 10s;
    bool swapped = false;
    s.at_open = [&](const std::string& path) {
        if (path != found || swapped) return;
        swapped = ::unlink(found.c_str()) == 0 && ::mkfifo(found.c_str(), 0755) == 0;
    };
    const auto result = rig::run(s);
    EXPECT_TRUE(swapped) << "the shim never opened " << found;
    ASSERT_FALSE(result.timed_out) << "the shim blocked opening the FIFO";
    EXPECT_EQ(result.exit_status, 126) << rig::describe(result);
    EXPECT_EQ(result.stderr_bytes, exec_failed_message(Program::clang, found, EACCES));
    EXPECT_EQ(result.executed.size(), 1u);
    EXPECT_TRUE(take_records("real/clang").empty());
}

// ---------------------------------------------------------------------------------------------
// Memory exhaustion. A PATH close to the largest single string the system passes (128 KiB)
// must be copied whole by both programs. Under address-space limits rising in small steps, a
// run first cannot start at all (the loader or the C library's start-up fails before the
// program's code runs); from the first limit under which the program's code runs, every run
// either ends by SIGABRT after "memory allocation of N bytes failed" and nothing else, or gives
// the normal answer. It never crashes, prints half a message or hands anything off.

TEST_F(Faults, MemoryExhaustionAbortsWithItsMessage) {
    if (rig::sanitized_build()) {
        GTEST_SKIP() << "a sanitizer runtime reserves far more address space than any limit "
                        "that could fail the programs' own allocations";
    }
    std::string path;
    while (path.size() < 120000) path += at("nothing") + "/" + std::to_string(path.size()) + ":";
    path += at("empty");
    const std::regex allocation_failed("memory allocation of [0-9]+ bytes failed\n");
    const std::regex store_failed_message(
        "quarn-shim: failed to set environment variable `\"PATH\"` to `[^\n]*\n");

    for (const Program program : {Program::toolchain, Program::clang}) {
        SCOPED_TRACE(name_of(program));
        const std::string prefix = std::string(name_of(program)) + ": ";
        bool started = false;
        int aborted = 0;
        int normal_in_a_row = 0;
        for (unsigned long limit = 512ul << 10; normal_in_a_row < 4 && limit < (64ul << 20);
             limit += 16ul << 10) {
            SCOPED_TRACE(::testing::Message() << "RLIMIT_AS " << (limit >> 10) << " KiB");
            auto s = setup(program, {shape_of(program).argv0}, path);
            s.address_space_limit = limit;
            rig::RunResult result;
            try {
                result = rig::run(s);
            } catch (const std::runtime_error&) {
                ASSERT_FALSE(started) << "the program started under a smaller limit";
                continue;  // the system could not even load the program
            }
            const bool normal =
                result.exit_status == 127 && result.stderr_bytes == not_found_message(program);
            const bool abort = result.signal == SIGABRT &&
                               std::regex_match(result.stderr_bytes, allocation_failed);
            // The toolchain shim may instead fail to store PATH, which is fatal (101).
            const bool store_failed = program == Program::toolchain && result.exit_status == 101 &&
                                      std::regex_match(result.stderr_bytes, store_failed_message);
            normal_in_a_row = normal ? normal_in_a_row + 1 : 0;
            aborted += abort ? 1 : 0;
            if (normal || abort || store_failed) {
                started = true;
                continue;
            }
            // Before the program's code runs, only the system speaks, never the program.
            EXPECT_FALSE(started) << rig::describe(result) << " "
                                  << ::testing::PrintToString(result.stderr_bytes);
            EXPECT_EQ(result.stderr_bytes.rfind(prefix, 0), std::string::npos)
                << ::testing::PrintToString(result.stderr_bytes);
        }
        EXPECT_GT(aborted, 0) << "no limit made an allocation fail";
        EXPECT_EQ(normal_in_a_row, 4) << "no limit was large enough for a normal run";
    }
}

// Canonical forms are made by realpath, which allocates on its own: a symbolic link whose target
// text is long makes it grow its buffers. When that fails for want of memory, taking the path as
// written (as for a path that cannot be resolved) would leave the shim blind to its own
// directory: the toolchain shim would keep it on the PATH quarn inherits, the Clang shim would
// run the compiler that lies beside it. Arguments or PATH padding of rising length use up the
// heap a little more in each run, under a few limits that leave no room to grow it; wherever
// realpath runs out, the run must end as a memory exhaustion, never hand off to own/. Every run
// ends in one of the ways named below; any other end (a crash, a status or a line the program
// should not give) fails, and so does a failure of the rig that is not "unsupported".
TEST_F(Faults, MemoryExhaustionNeverMistakesTheOwnDirectory) {
    if (rig::sanitized_build()) {
        GTEST_SKIP() << "a sanitizer runtime reserves far more address space than any limit "
                        "that could fail the programs' own allocations";
    }
    for (const char* file : {"own/quarn", "own/clang", "real/quarn", "real/clang"}) {
        ::unlink(at(file).c_str());
        tree_.copy_file(file, QUARN_TINY_STAND_IN);
    }
    std::string target = ".";
    while (target.size() < 3000) target += "/.";
    tree_.symlink("ownlink", target + "/own");
    const std::regex allocation_failed("memory allocation of [0-9]+ bytes failed\n");

    const std::regex store_failed_message(
        "quarn-shim: failed to set environment variable `\"PATH\"` to `[^\n]*\n");
    constexpr std::size_t kPaddingStep = 4096;
    constexpr std::size_t kPaddings = 32;

    for (const Program program : {Program::toolchain, Program::clang}) {
        SCOPED_TRACE(name_of(program));
        const Shape shape = shape_of(program);
        const std::string right = at(std::string("real/") + shape.wanted);
        const std::string wrong = at(std::string("own/") + shape.wanted);
        int aborted = 0;
        int handed_off = 0;
        std::string mistaken;  // the runs that handed off to own/
        // Starting a program takes the system more memory the longer its padding, and the limits
        // rise: once a limit has let the program's own code run with some padding, every larger
        // limit lets it run with that padding and every shorter one. The paddings below `reach`
        // have been shown so under a smaller limit.
        std::size_t reach = 0;
        for (unsigned long limit = 1024ul << 10; limit <= (1536ul << 10); limit += 32ul << 10) {
            std::size_t next_reach = reach;
            for (std::size_t step = 0; step < kPaddings; ++step) {
                const std::size_t padding = step * kPaddingStep;
                SCOPED_TRACE(::testing::Message()
                             << "RLIMIT_AS " << (limit >> 10) << " KiB, padding " << padding);
                // The toolchain shim's own directory comes from argv[0] ("." segments before
                // the link pad it); the Clang shim's from its executable, passed through the
                // link on PATH (a long PATH pads it).
                rig::RunSpec s;
                if (program == Program::toolchain) {
                    std::string argv0 = root_;
                    for (std::size_t i = 0; i < padding / 2; ++i) argv0 += "/.";
                    s = setup(program, {argv0 + "/ownlink/cargo"}, at("own") + ":" + at("real"));
                } else {
                    s = setup(program, {"clang"},
                              at("ownlink") + ":" + at("real") + ":" + std::string(padding, 'p'));
                }
                s.address_space_limit = limit;
                s.trace_execs = true;
                rig::RunResult result;
                try {
                    result = rig::run(s);
                } catch (const rig::Unsupported& e) {
                    GTEST_SKIP() << "this system cannot run a program under RLIMIT_AS: "
                                 << e.what();
                }  // any other failure of the rig fails the test
                const bool handoff = result.executed.size() > 1;
                if (handoff && result.executed[1] == wrong) {
                    mistaken +=
                        " " + std::to_string(limit >> 10) + "KiB/" + std::to_string(padding);
                    next_reach = std::max(next_reach, step + 1);
                    continue;
                }
                const bool handed_right =
                    handoff && result.executed.size() == 2 && result.executed[1] == right &&
                    rig::describe(result) == "exit 42" && result.stderr_bytes.empty();
                const bool abort = !handoff && result.signal == SIGABRT &&
                                   std::regex_match(result.stderr_bytes, allocation_failed);
                // The toolchain shim may instead fail to store PATH, which is fatal (101).
                const bool store_failed =
                    !handoff && program == Program::toolchain && result.exit_status == 101 &&
                    std::regex_match(result.stderr_bytes, store_failed_message);
                handed_off += handed_right ? 1 : 0;
                aborted += abort ? 1 : 0;
                if (handed_right || abort || store_failed) {
                    next_reach = std::max(next_reach, step + 1);
                    continue;
                }
                // Otherwise the system refused to start the program: killed in the exec or in
                // the C library's start-up, silent or with the library's own message. That
                // cannot happen where the program's code has run under a smaller limit.
                const bool killed = (result.signal == SIGSEGV || result.signal == SIGKILL) &&
                                    result.stderr_bytes.empty();
                const bool libc_failed = result.exit_status == 127 &&
                                         result.stderr_bytes.rfind("Fatal glibc error: ", 0) == 0;
                const bool refused = !handoff && (killed || libc_failed);
                EXPECT_TRUE(refused && step >= reach)
                    << "not an outcome of a run out of memory: " << rig::describe(result) << " "
                    << ::testing::PrintToString(result.stderr_bytes) << " executed "
                    << ::testing::PrintToString(result.executed);
            }
            reach = next_reach;
        }
        EXPECT_EQ(mistaken, "") << "handed off to the file in the shim's own directory under "
                                   "these limits and paddings";
        EXPECT_GT(aborted, 0);
        EXPECT_GT(handed_off, 0);
        EXPECT_EQ(reach, kPaddings) << "no limit let the program run with the longer paddings";
    }
}

// With no descriptor left (RLIMIT_NOFILE reached by descriptors 0 to 2), the Clang shim cannot
// open a candidate to look for its note. Two copies of it on PATH, each started in that state,
// must not hand the call to each other without end; the compiler behind them cannot be looked
// at either, so the run ends as not found.
TEST_F(Faults, ClangShimOutOfDescriptorsNeverStartsItselfAgain) {
    if (rig::sanitized_build()) {
        GTEST_SKIP() << "the sanitized build is linked dynamically, and its loader needs a free "
                        "descriptor to start at all";
    }
    const std::string one = tree_.copy_file("one/clang", shim(Program::clang));
    tree_.copy_file("two/clang", shim(Program::clang));
    auto s = setup(Program::clang, {"clang"}, at("two") + ":" + at("one") + ":" + at("real"));
    s.program = one;
    s.open_files_limit = 3;
    s.trace_execs = true;
    s.timeout = 5s;
    const auto result = rig::run(s);
    ASSERT_FALSE(result.timed_out) << result.executed.size() << " executions";
    EXPECT_EQ(result.executed, Strings{one});
    EXPECT_EQ(result.exit_status, 127) << rig::describe(result);
    EXPECT_EQ(result.stderr_bytes, not_found_message(Program::clang));
}

// ---------------------------------------------------------------------------------------------
// Long and large input.

// A directory nested deeper than PATH_MAX allows a path to name, made and removed through
// descriptors since no single path reaches it. `base` is an existing directory.
class DeepDirectory {
  public:
    DeepDirectory(const std::string& base, std::size_t depth) : base_(base) {
        int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) throw std::runtime_error("open " + base);
        const std::string name(200, 'd');
        for (std::size_t i = 0; i < depth; ++i) {
            if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
                throw std::runtime_error("mkdirat");
            }
            const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(dir);
            if (next < 0) throw std::runtime_error("openat");
            dir = next;
            relative_ += (i == 0 ? "" : "/") + name;
        }
        leaf_ = dir;
    }
    ~DeepDirectory() {
        ::close(leaf_);
        const int dir = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) remove_all(dir, std::string(200, 'd'));
        ::close(dir);
    }
    DeepDirectory(const DeepDirectory&) = delete;
    DeepDirectory& operator=(const DeepDirectory&) = delete;

    // The path of the deepest directory, relative to the base and absolute.
    const std::string& relative() const { return relative_; }
    std::string absolute() const { return base_ + "/" + relative_; }

    void write_file(const std::string& name, const std::string& content, mode_t mode) const {
        const int fd =
            ::openat(leaf_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0) throw std::runtime_error("openat " + name);
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::fchmod(fd, mode);
        ::close(fd);
    }

  private:
    static void remove_all(int parent, const std::string& name) {
        const int dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            if (DIR* listing = ::fdopendir(::dup(dir))) {
                while (const dirent* entry = ::readdir(listing)) {
                    const std::string child = entry->d_name;
                    if (child == "." || child == "..") continue;
                    if (::unlinkat(dir, child.c_str(), 0) != 0) remove_all(dir, child);
                }
                ::closedir(listing);
            }
            ::close(dir);
        }
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }

    std::string base_;
    std::string relative_;
    int leaf_ = -1;
};

// A script that names itself and its arguments on standard error stands in where the probe
// could not record (it finds its record file through /proc/self/exe, which a path longer than
// a page cannot be read from).
const char kNamingScript[] = "#!/bin/sh\necho \"$0 $*\" >&2\n";

// argv[0] whose directory part is longer than PATH_MAX (the toolchain shim's own directory,
// which cannot be made canonical then and is compared as written), PATH entries longer than
// PATH_MAX holding the wanted program (the status query fails and the entry is passed over),
// and a relative entry that reaches below PATH_MAX from a deep working directory (found).
TEST_F(Faults, PathsLongerThanPathMax) {
    const DeepDirectory deep(root_, 25);  // 25 * 201 bytes below the root
    ASSERT_GT(deep.absolute().size(), static_cast<std::size_t>(PATH_MAX));
    deep.write_file("quarn", rig::read_file(rig::probe_binary()), 0755);
    deep.write_file("clang", rig::read_file(rig::probe_binary()), 0755);

    {
        SCOPED_TRACE("toolchain shim, own directory longer than PATH_MAX");
        const auto result = rig::run(setup(Program::toolchain, {deep.absolute() + "/cargo", "-V"},
                                           deep.absolute() + ":" + at("real")));
        EXPECT_EQ(rig::describe(result), "exit 0") << result.stderr_bytes;
        const auto records = take_records("real/quarn");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].argv, (Strings{at("real/quarn"), "cargo", "-V"}));
        EXPECT_EQ(records[0].env, (Strings{"HOME=/nonexistent", "PATH=" + at("real")}));
    }
    for (const Program program : {Program::toolchain, Program::clang}) {
        SCOPED_TRACE(std::string(name_of(program)) + ", entry longer than PATH_MAX");
        const Shape shape = shape_of(program);
        const std::string path = deep.absolute() + ":" + at("real");
        const auto result = rig::run(setup(program, {shape.argv0, "-V"}, path));
        EXPECT_EQ(rig::describe(result), "exit 0") << result.stderr_bytes;
        const auto records = take_records(std::string("real/") + shape.wanted);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].argv[0], at(std::string("real/") + shape.wanted));
        EXPECT_EQ(records[0].env, (Strings{"HOME=/nonexistent", "PATH=" + path}));
    }

    // From 10 levels down, the last 15 are a relative entry of about 3000 bytes.
    const std::string upper = deep.relative().substr(0, 10 * 201 - 1);
    const std::string lower = deep.relative().substr(10 * 201);
    deep.write_file("quarn", kNamingScript, 0755);
    deep.write_file("clang", kNamingScript, 0755);
    for (const Program program : {Program::toolchain, Program::clang}) {
        SCOPED_TRACE(std::string(name_of(program)) + ", relative entry deeper than PATH_MAX");
        const Shape shape = shape_of(program);
        auto s = setup(program, {shape.argv0, "-V"}, lower + ":" + at("real"));
        s.cwd = root_ + "/" + upper;
        const auto result = rig::run(s);
        EXPECT_EQ(rig::describe(result), "exit 0");
        const std::string found = lower + "/" + shape.wanted;
        EXPECT_EQ(result.stderr_bytes,
                  found + (program == Program::toolchain ? " cargo -V\n" : " -V\n"));
        EXPECT_TRUE(take_records(std::string("real/") + shape.wanted).empty());
    }
}

// 100,000 entries, most of them empty (the toolchain shim drops them, the Clang shim looks for
// the compiler in the working directory for each) or relative names of nothing, before the one
// that holds the program.
TEST_F(Faults, PathOfAHundredThousandEntries) {
    std::string path;
    std::string stored;
    for (int i = 0; i < 99999; ++i) {
        if (i % 4 == 0) {
            path += "r";
            stored += "r:";
        }
        path += ":";
    }
    path += at("real");
    stored += at("real");
    for (const Program program : {Program::toolchain, Program::clang}) {
        SCOPED_TRACE(name_of(program));
        const Shape shape = shape_of(program);
        auto s = setup(program, {shape.argv0, "-c"}, path);
        s.cwd = at("empty");
        const auto result = rig::run(s);
        EXPECT_EQ(rig::describe(result), "exit 0") << result.stderr_bytes;
        const auto records = take_records(std::string("real/") + shape.wanted);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].argv[0], at(std::string("real/") + shape.wanted));
        EXPECT_EQ(Strings(records[0].argv.begin() + 1, records[0].argv.end()),
                  handed_on(program, {shape.argv0, "-c"}));
        const std::string expected_path = program == Program::toolchain ? stored : path;
        EXPECT_EQ(records[0].env, (Strings{"HOME=/nonexistent", "PATH=" + expected_path}));
    }
}

// As many argument bytes as the system lets the shim start with; argv[0] is longer than the
// path found, so the hand-off fits too and the program receives every byte.
TEST_F(Faults, ArgumentListNearTheSystemLimit) {
    for (const Program program : {Program::toolchain, Program::clang}) {
        SCOPED_TRACE(name_of(program));
        const Shape shape = shape_of(program);
        const std::string argv0 = nested_name(3000) + "/" + shape.argv0;
        const auto make = [&](std::size_t size) {
            Strings argv = {argv0};
            for (auto& arg : filler(size)) argv.push_back(std::move(arg));
            argv.push_back("last");
            return setup(program, argv, at("real"));
        };
        const std::size_t size = largest_startable(make);
        (void)take_records(std::string("real/") + shape.wanted);
        const auto s = make(size);
        const auto result = rig::run(s);
        EXPECT_EQ(rig::describe(result), "exit 0") << result.stderr_bytes;
        const auto records = take_records(std::string("real/") + shape.wanted);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(Strings(records[0].argv.begin() + 1, records[0].argv.end()) ==
                    handed_on(program, s.argv))
            << "the arguments did not arrive whole";
        EXPECT_GT(size, 100000u);
    }
}

// The Clang shim reads its own directory from /proc/self/exe however long the link is: here
// nearly PATH_MAX. Its directory also holds a clang (the probe), which it must pass over; a
// shim that lost its own directory (argv[0] is a bare name) would run that one.
TEST_F(Faults, ClangShimWithALongExecutablePath) {
    const std::string dir = "exe/" + nested_name(4000 - root_.size() - 40);
    const std::string copy = tree_.copy_file(dir + "/quarn-clang-shim", shim(Program::clang));
    ASSERT_GT(copy.size(), 3900u);
    ASSERT_LT(copy.size(), static_cast<std::size_t>(PATH_MAX));
    tree_.install_probe(dir + "/clang");
    auto s = setup(Program::clang, {"clang", "-c"}, at(dir) + ":" + at("real"));
    s.program = copy;
    const auto result = rig::run(s);
    EXPECT_EQ(rig::describe(result), "exit 0") << result.stderr_bytes;
    EXPECT_TRUE(take_records(dir + "/clang").empty()) << "the shim ran the clang beside it";
    const auto records = take_records("real/clang");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv, (Strings{at("real/clang"), "-c"}));
}

// Deeper than the system can name in /proc/self/exe (the link cannot be read beyond a page),
// the shim takes the directory of its argv[0] text, here the relative path it was started by.
TEST_F(Faults, ClangShimDeeperThanItsLinkCanName) {
    const DeepDirectory deep(root_, 25);
    deep.write_file("quarn-clang-shim", rig::read_file(shim(Program::clang)), 0755);
    deep.write_file("clang", kNamingScript, 0755);
    const std::string upper = deep.relative().substr(0, 10 * 201 - 1);
    const std::string lower = deep.relative().substr(10 * 201);
    auto s = setup(Program::clang, {lower + "/clang", "-c"}, lower + ":" + at("real"));
    s.program = lower + "/quarn-clang-shim";
    s.cwd = root_ + "/" + upper;
    const auto result = rig::run(s);
    EXPECT_EQ(rig::describe(result), "exit 0") << result.stderr_bytes;
    // The script beside the shim would name itself here (a sanitized build warns here too).
    EXPECT_EQ(result.stderr_bytes.find("clang -c"), std::string::npos) << result.stderr_bytes;
    const auto records = take_records("real/clang");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv, (Strings{at("real/clang"), "-c"}));
}

}  // namespace
