// quarn-clang-shim end to end: the real program, copied into a fixture tree, started under an
// exact argv[0], PATH and working directory, with the probe standing in for clang, clang++ and
// clang-cl. Each probe copy records beside itself, so a test sees which file ran and with what.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rig/fixture.hpp"
#include "rig/launcher.hpp"
#include "rig/probe_record.hpp"
#include "rig/require_root.hpp"

namespace {

using namespace std::chrono_literals;

// The tests compare standard error as a whole, so these two halves must match the program's
// wording byte for byte, down to the space that ends the head and the newline that ends the tail.
constexpr std::string_view kUnrecognizedHead = "quarn-clang-shim: unrecognized argv[0] basename ";
constexpr std::string_view kUnrecognizedTail =
    "; expected one of: clang, clang++, quarn-clang-shim\n";

// The program's path comes from a macro, so the file compiles only where that macro is defined.
// The fixture copies the program from there and runs the copy.
std::string shim_binary() {
    return QUARN_PROGRAM_QUARN_CLANG_SHIM;
}

// `shown` must arrive already quoted and escaped, as nothing is added around it: `"cc"` with its
// quotes gives `basename "cc"; expected one of`.
std::string unrecognized_message(std::string_view shown) {
    return std::string(kUnrecognizedHead).append(shown).append(kUnrecognizedTail);
}

// `compiler` is the bare name that was searched for, clang or clang++, never a path.
std::string passthrough_message(std::string_view compiler) {
    return "quarn-clang-shim: passthrough mode but `" + std::string(compiler) +
           "` is not on PATH after stripping the shim's own directory\n";
}

// It takes no name because an MSVC target makes the shim look for clang-cl whichever name it was
// started under.
std::string msvc_message() {
    return "quarn-clang-shim: detected --target=*-pc-windows-msvc in argv but `clang-cl` is not on "
           "PATH\n";
}

// `shown_path` brings its own double quotes and escapes. The text and the number both come from
// `error`, so EACCES on Linux ends the line with "Permission denied (os error 13)".
std::string exec_failed_message(std::string_view shown_path, int error) {
    return "quarn-clang-shim: exec(" + std::string(shown_path) +
           ") failed: " + std::strerror(error) + " (os error " + std::to_string(error) + ")\n";
}

// The shim installed as it would be: opt/shim/bin/quarn-clang-shim, with the compiler names
// as links to it when the test wants them. "@" in PATH values and expected paths stands for
// the tree's root.
class ClangShim : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so each one gets its own tree and its
    // own copy of the shim. The compiler names are left out here, since some tests put a probe at
    // the same path.
    ClangShim() : shim_(tree_.copy_file("opt/shim/bin/quarn-clang-shim", shim_binary())) {}

    // The targets are bare names, which resolve in the links' own directory. A test that installs
    // the decoy probe at opt/shim/bin/clang must not call this, as both want that path.
    void link_compiler_names() {
        tree_.symlink("opt/shim/bin/clang", "quarn-clang-shim");
        tree_.symlink("opt/shim/bin/clang++", "quarn-clang-shim");
    }

    // Every '@' is replaced and there is no escape for a literal one: "@/lnk:@/usr/bin" becomes
    // the root twice over. Arguments such as "@msvc.rsp" must therefore reach the shim without
    // passing through here.
    std::string expand(std::string_view text) const {
        std::string out;
        for (char c : text) {
            if (c == '@') {
                out += tree_.root();
            } else {
                out += c;
            }
        }
        return out;
    }

    // A run of the shim's own file under `argv`, with PATH set to `path` (expanded) or unset.
    rig::RunSpec setup(std::vector<std::string> argv, std::optional<std::string_view> path,
                       std::string_view cwd = "") const {
        rig::RunSpec s;
        // The file to execute and argv[0] are set apart, so argv[0] can be any text at all. A test
        // that wants a link or a copy started overwrites `program` afterwards.
        s.program = shim_;
        s.argv = std::move(argv);
        // No value leaves PATH out of the environment, while an empty string sets it to nothing;
        // the search cases cover both.
        if (path) s.env.push_back(rig::env_entry("PATH", expand(*path)));
        s.cwd = tree_.path(std::string(cwd));
        // A shim that kept executing itself would never end by itself; the limit turns that into
        // `timed_out`, which the tests assert on.
        s.timeout = 5s;
        return s;
    }

    // The records a probe has written since the last call, which empties its record file.
    std::vector<rig::ProbeRecord> take_records(const std::string& relative) const {
        // The records are read before the file is emptied, so the order matters. A probe that has
        // not run has left no file, hence ENOENT is accepted. Any other failure is only added to
        // the test's result, because GoogleTest's fatal assertions cannot be used in a function
        // that returns a value.
        const std::string file = rig::record_path(tree_.path(relative));
        auto records = rig::read_records(file);
        if (::truncate(file.c_str(), 0) != 0 && errno != ENOENT) ADD_FAILURE() << file;
        return records;
    }

    // Must stay above `shim_`: members are initialised in declaration order, and the initialiser
    // of `shim_` copies into this tree.
    rig::TempTree tree_;
    std::string shim_;
};

// The probe's status when it ran to its end.
constexpr int kProbeStatus = 0;

// ---------------------------------------------------------------------------------------------
// The name the shim was started under.

struct StemCase {
    std::string_view argv0;
    std::optional<std::string_view> compiler;  // none: unrecognized
    std::string_view shown = "";               // the argv[0] text as the message quotes it
};

// The name compared is the last path component less one extension: "clang.real" gives clang, but
// "clang.tar.gz" leaves "clang.tar" and "x.clang" leaves "x". A leading dot starts no extension,
// so ".clang" stays whole. A trailing "/" or "/." is ignored, while ".." yields no name. Only that
// component has to match, so a stray \xFF in a directory does no harm. The message quotes the
// whole argv[0], with invalid bytes turned into U+FFFD (EF BF BD) and control characters escaped.
const StemCase kStemCases[] = {
    {"clang", "clang"},
    {"./clang", "clang"},
    {"/usr/bin/clang", "clang"},
    {"clang++", "clang++"},
    {"/opt/tc/bin/clang++", "clang++"},
    {"quarn-clang-shim", "clang"},
    {"/opt/x/quarn-clang-shim", "clang"},
    {"quarn-clang-shim.exe", "clang"},
    {"clang.exe", "clang"},
    {"clang.", "clang"},
    {"clang.real", "clang"},
    {"clang++.exe", "clang++"},
    {"/p/clang/", "clang"},
    {"/p/clang/.", "clang"},
    {"/p/\xFF/clang", "clang"},
    {"clang-18", std::nullopt, R"("clang-18")"},
    {"clang++-18", std::nullopt, R"("clang++-18")"},
    {"Clang", std::nullopt, R"("Clang")"},
    {"CLANG", std::nullopt, R"("CLANG")"},
    {"cc", std::nullopt, R"("cc")"},
    {"c++", std::nullopt, R"("c++")"},
    {"gcc", std::nullopt, R"("gcc")"},
    {"clang-cl", std::nullopt, R"("clang-cl")"},
    {".clang", std::nullopt, R"(".clang")"},
    {"x.clang", std::nullopt, R"("x.clang")"},
    {"clang.tar.gz", std::nullopt, R"("clang.tar.gz")"},
    {"", std::nullopt, R"("")"},
    {"/", std::nullopt, R"("/")"},
    {".", std::nullopt, R"(".")"},
    {"..", std::nullopt, R"("..")"},
    {"/p/clang/..", std::nullopt, R"("/p/clang/..")"},
    {"clang\xFF", std::nullopt, "\"clang\xEF\xBF\xBD\""},
    {"/o/it's \"q\" \\ a\tb\nc/gcc", std::nullopt, R"("/o/it's \"q\" \\ a\tb\nc/gcc")"},
    {"/o/\x1B[1m\x7F/cc", std::nullopt, R"("/o/\u{1b}[1m\u{7f}/cc")"},
};

// Both compilers stay on PATH for all rows, so a wrong choice shows as a record from the idle
// probe and not as a failed search.
TEST_F(ClangShim, StemSelectsTheBaseCompiler) {
    tree_.install_probe("usr/bin/clang");
    tree_.install_probe("usr/bin/clang++");
    for (const auto& c : kStemCases) {
        SCOPED_TRACE(testing::Message() << "argv[0] " << testing::PrintToString(c.argv0));
        const auto result = rig::run(setup({std::string(c.argv0), "-c", "x.c"}, "@/usr/bin"));
        // Both record files are emptied before the branches below, so nothing a row leaves behind
        // counts in the next one.
        const auto clang = take_records("usr/bin/clang");
        const auto clangxx = take_records("usr/bin/clang++");
        ASSERT_FALSE(result.timed_out);
        // An unrecognized name must stop the shim before it starts anything, even though two
        // usable compilers are on PATH.
        if (!c.compiler) {
            EXPECT_EQ(result.exit_status, 2) << rig::describe(result);
            EXPECT_EQ(result.stderr_bytes, unrecognized_message(c.shown));
            EXPECT_TRUE(clang.empty() && clangxx.empty());
            continue;
        }
        EXPECT_EQ(result.exit_status, kProbeStatus) << rig::describe(result);
        EXPECT_EQ(result.stderr_bytes, "");
        const auto& ran = *c.compiler == "clang" ? clang : clangxx;
        const auto& idle = *c.compiler == "clang" ? clangxx : clang;
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_TRUE(idle.empty());
        // The compiler's argv[0] is the path found through PATH, not the name the shim was given:
        // "/opt/tc/bin/clang++" still arrives as usr/bin/clang++ under the root. The other
        // arguments stay as they were.
        const std::vector<std::string> argv = {expand("@/usr/bin/") + std::string(*c.compiler),
                                               "-c", "x.c"};
        EXPECT_EQ(ran[0].argv, argv);
    }
}

// An empty argument vector must give the same message as an argv[0] that is the empty string,
// which is a row of its own in kStemCases.
TEST_F(ClangShim, EmptyArgumentVectorIsUnrecognized) {
    tree_.install_probe("usr/bin/clang");
    auto s = setup({}, "@/usr/bin");
    const auto result = rig::run(s);
    EXPECT_EQ(result.exit_status, 2) << rig::describe(result);
    EXPECT_EQ(result.stderr_bytes, unrecognized_message(R"("")"));
    EXPECT_TRUE(take_records("usr/bin/clang").empty());
}

// ---------------------------------------------------------------------------------------------
// MSVC targets: every argument list, run as clang with clang and clang-cl on PATH.

struct MsvcCase {
    // What follows argv[0], which is "clang" in each row.
    std::vector<std::string> args;
    bool msvc;
};

// A target counts when the text after `--target=`, or the argument after a bare `--target`, ends
// in exactly "-pc-windows-msvc", case included; "pc-windows-msvc" fails for want of the hyphen.
// One match anywhere is enough: after `--`, as the value of -o, or before a later Linux target. In
// `--target --target x86_64-pc-windows-msvc` the first flag sees only another flag, and the second
// one matches. Nothing checks that the value is a real triple, so "out/obj-pc-windows-msvc"
// matches too.
const std::vector<MsvcCase> kMsvcCases = {
    {{}, false},
    {{"--target=x86_64-pc-windows-msvc", "-c", "a.c"}, true},
    {{"-c", "a.c", "--target", "x86_64-pc-windows-msvc"}, true},
    {{"--target=-pc-windows-msvc"}, true},
    {{"--target", "-pc-windows-msvc"}, true},
    {{"--target=pc-windows-msvc"}, false},
    {{"--target", "pc-windows-msvc"}, false},
    {{"--target=x86_64-pc-windows-msvc19.0"}, false},
    {{"--target=x86_64-PC-Windows-MSVC"}, false},
    {{"--TARGET=x86_64-pc-windows-msvc"}, false},
    {{"--target=x86_64-pc-windows-gnu"}, false},
    {{"-target", "x86_64-pc-windows-msvc"}, false},
    {{"-target=x86_64-pc-windows-msvc"}, false},
    {{"--target:x86_64-pc-windows-msvc"}, false},
    {{"--target x86_64-pc-windows-msvc"}, false},
    {{"--target"}, false},
    {{"-c", "a.c", "--target"}, false},
    {{"--target=", "x86_64-pc-windows-msvc"}, false},
    {{"x86_64-pc-windows-msvc"}, false},
    {{"--target", "--target", "x86_64-pc-windows-msvc"}, true},
    {{"--target", "--target=x86_64-pc-windows-msvc"}, true},
    {{"--target", "out/obj-pc-windows-msvc"}, true},
    {{"--target=x86_64-unknown-linux-gnu", "--target=x86_64-pc-windows-msvc"}, true},
    {{"--target=x86_64-pc-windows-msvc", "--target=x86_64-unknown-linux-gnu"}, true},
    {{"-o", "--target=x86_64-pc-windows-msvc"}, true},
    {{"--", "--target=x86_64-pc-windows-msvc"}, true},
    {{"--target=\xFF-pc-windows-msvc"}, true},
    {{"--target=x86_64-pc-windows-msvc\xFF"}, false},
    {{"\xFF", "--target", "x86_64-pc-windows-msvc"}, true},
    {{"@msvc.rsp"}, false},
};

TEST_F(ClangShim, MsvcTargetSelectsClangCl) {
    tree_.install_probe("usr/bin/clang");
    tree_.install_probe("usr/bin/clang-cl");
    // The response file really exists in the working directory and names an MSVC target, so the
    // "@msvc.rsp" row shows that the shim does not look inside such files.
    tree_.write_file("work/msvc.rsp", "--target=x86_64-pc-windows-msvc\n");
    for (const auto& c : kMsvcCases) {
        SCOPED_TRACE(testing::Message() << "arguments " << testing::PrintToString(c.args));
        std::vector<std::string> argv = {"clang"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = rig::run(setup(argv, "@/usr/bin", "work"));
        const auto clang = take_records("usr/bin/clang");
        const auto clang_cl = take_records("usr/bin/clang-cl");
        EXPECT_EQ(result.exit_status, kProbeStatus) << rig::describe(result);
        const auto& ran = c.msvc ? clang_cl : clang;
        EXPECT_TRUE((c.msvc ? clang : clang_cl).empty());
        ASSERT_EQ(ran.size(), 1u);
        // `setup` took its own copy of the vector, so this one still holds what was passed. Only
        // argv[0] is expected to change, and the target argument itself stays in the list.
        argv[0] = expand(c.msvc ? "@/usr/bin/clang-cl" : "@/usr/bin/clang");
        EXPECT_EQ(ran[0].argv, argv);
    }
}

// The mode decides the name searched for and the message; no other compiler stands in.
struct ModeCase {
    std::string_view argv0;
    bool msvc_target;
    // The probes installed for this row, which are all that its PATH offers.
    std::vector<std::string_view> on_path;
    std::optional<std::string_view> runs;  // none: not found
    // Empty when a compiler runs, as the shim then prints nothing.
    std::string message;
};

TEST_F(ClangShim, ModeChoosesNameAndMessage) {
    // The third row has clang++ on PATH under the very name the shim was started with, and still
    // ends as not found: an MSVC target never falls back to the base compiler. The last two rows
    // do the same for clang and clang++, which do not replace each other.
    const std::vector<ModeCase> cases = {
        {"clang++", true, {"clang++", "clang-cl"}, "clang-cl", ""},
        {"quarn-clang-shim", true, {"clang", "clang-cl"}, "clang-cl", ""},
        {"clang++", true, {"clang", "clang++"}, std::nullopt, msvc_message()},
        {"quarn-clang-shim",
         false,
         {"clang++", "clang-cl"},
         std::nullopt,
         passthrough_message("clang")},
        {"clang++", false, {"clang", "clang-cl"}, std::nullopt, passthrough_message("clang++")},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.argv0 << (c.msvc_target ? " msvc" : " plain"));
        // Each row gets a directory of its own, so probes installed for earlier rows are not on
        // its PATH.
        const std::string dir = "row" + std::to_string(row++);
        for (auto name : c.on_path) tree_.install_probe(dir + "/" + std::string(name));
        std::vector<std::string> argv = {std::string(c.argv0)};
        if (c.msvc_target) argv.push_back("--target=x86_64-pc-windows-msvc");
        const auto result = rig::run(setup(argv, "@/" + dir));
        for (auto name : c.on_path) {
            const auto records = take_records(dir + "/" + std::string(name));
            // An empty `runs` compares unequal to every name, so a not-found row demands zero
            // records from all its probes.
            EXPECT_EQ(records.size(), c.runs == name ? 1u : 0u) << name;
        }
        EXPECT_EQ(result.exit_status, c.runs ? kProbeStatus : 127) << rig::describe(result);
        EXPECT_EQ(result.stderr_bytes, c.message);
    }
}

// ---------------------------------------------------------------------------------------------
// The search. A probe named clang stands in the shim's own directory as a decoy, so that an
// entry that should have been passed over shows by the decoy running.

struct SearchCase {
    std::optional<std::string_view> path;   // none: PATH not set
    std::string_view cwd;                   // relative to the root
    std::optional<std::string_view> argv0;  // the compiler's argv[0]; none: not found
    // Left empty for not found, which matches none of the probe paths. A row that names a probe
    // must also set `argv0`, as the test dereferences it.
    std::string_view ran = "";              // the probe that records
    std::string_view started_as = "@/opt/shim/bin/quarn-clang-shim";  // argv[0], the file run
};

// The own directory is recognised by where an entry leads, not by its spelling: extra slashes, "."
// parts, links and relative forms are all passed over. "@/ylink/../bin" is elsewhere/bin, because
// ".." applies after the link is followed. An empty entry, an empty PATH and an unset PATH all
// mean the working directory, giving "./clang". The compiler's path keeps the entry's text and
// gains a slash only where one is needed: "@/usr//bin//" gives "@/usr//bin//clang".
const SearchCase kSearchCases[] = {
    {"@/opt/shim/bin:@/usr/bin", "", "@/usr/bin/clang", "usr/bin/clang"},
    {"@/usr/bin/", "", "@/usr/bin/clang", "usr/bin/clang"},
    {"@/usr//bin//", "", "@/usr//bin//clang", "usr/bin/clang"},
    {"@/opt/shim/bin/:@/opt/shim/./bin:@/opt/shim//bin//:@/usr/bin", "", "@/usr/bin/clang",
     "usr/bin/clang"},
    {"@/opt/shim/bin:@/opt/shim/bin:@/usr/bin", "", "@/usr/bin/clang", "usr/bin/clang"},
    {"@/lnk:@/usr/bin", "", "@/usr/bin/clang", "usr/bin/clang"},
    {"@/via/bin:@/usr/bin", "", "@/usr/bin/clang", "usr/bin/clang"},
    {"@/opt/shim/y/../bin:@/usr/bin", "", "@/usr/bin/clang", "usr/bin/clang"},
    {"@/ylink/../bin:@/usr/bin", "", "@/ylink/../bin/clang", "elsewhere/bin/clang"},
    {".:@/usr/bin", "opt/shim/bin", "@/usr/bin/clang", "usr/bin/clang"},
    {"bin:./bin:bin/:@/usr/bin", "opt/shim", "@/usr/bin/clang", "usr/bin/clang"},
    {"@/opt/shim/bin", "", std::nullopt},
    {std::nullopt, "work", std::nullopt},
    {"", "work", std::nullopt},
    {":@/usr/bin", "work", "@/usr/bin/clang", "usr/bin/clang"},
    {"@/usr/bin:", "here", "@/usr/bin/clang", "usr/bin/clang"},
    {".:@/usr/bin", "here", "./clang", "here/clang"},
    {":@/usr/bin", "here", "./clang", "here/clang"},
    {"@/nothing::@/usr/bin", "here", "./clang", "here/clang"},
    {"@/opt/shim/bin:", "here", "./clang", "here/clang"},
    {"", "here", "./clang", "here/clang"},
    {std::nullopt, "here", "./clang", "here/clang"},
    {"bin:@/usr/bin", "usr", "bin/clang", "usr/bin/clang"},
    {"@/t-dir:@/t-fifo:@/t-dangling:@/t-loop:@/usr/bin", "", "@/usr/bin/clang", "usr/bin/clang"},
    {"@/t-link:@/usr/bin", "", "@/t-link/clang", "usr/bin/clang"},
    {"@/bin\xFF:@/usr/bin", "", "@/bin\xFF/clang", "bin\xFF/clang"},
    // Started through a link elsewhere: the own directory is the one the link leads to.
    {"@/opt/shim/bin:@/tools:@/usr/bin", "", "@/usr/bin/clang", "usr/bin/clang", "@/tools/clang"},
};

TEST_F(ClangShim, SearchPassesOverOwnDirectory) {
    tree_.install_probe("opt/shim/bin/clang");  // the decoy
    tree_.install_probe("usr/bin/clang");
    tree_.install_probe("here/clang");
    tree_.install_probe("elsewhere/bin/clang");
    tree_.install_probe("bin\xFF/clang");
    tree_.mkdir("work");
    tree_.symlink("lnk", tree_.path("opt/shim/bin"));
    // Links to the parent, so "@/via/bin" reaches the own directory through a link in the middle
    // of the path, while "lnk" is a link at its end.
    tree_.symlink("via", tree_.path("opt/shim"));
    // Has to exist for "@/opt/shim/y/../bin" to resolve at all, as the system looks up each
    // component before it applies "..".
    tree_.mkdir("opt/shim/y");
    tree_.symlink("ylink", tree_.path("elsewhere/sub"));
    tree_.mkdir("elsewhere/sub");
    // From here come four entries named clang that cannot be run: a directory, a FIFO, a link to
    // nothing and a link to itself. A plain open of the FIFO for reading would block for want of a
    // writer, so a search that did that would hit the timeout.
    tree_.mkdir("t-dir/clang");
    tree_.mkfifo("t-fifo/clang");
    tree_.symlink("t-dangling/clang", tree_.path("t-dangling/missing"));
    tree_.symlink("t-loop/clang", "clang");
    // A link to a real compiler is a valid candidate. argv[0] keeps the link's path, while the
    // record turns up beside the file it leads to.
    tree_.symlink("t-link/clang", tree_.path("usr/bin/clang"));
    tree_.symlink("tools/clang", shim_);
    const std::string_view probes[] = {"opt/shim/bin/clang", "usr/bin/clang", "here/clang",
                                       "elsewhere/bin/clang", "bin\xFF/clang"};
    for (const auto& c : kSearchCases) {
        SCOPED_TRACE(testing::Message()
                     << "PATH " << testing::PrintToString(c.path) << " in " << c.cwd);
        auto s = setup({expand(c.started_as), "-v"}, c.path, c.cwd);
        // Starts the file that argv[0] names, so in the last row the system itself follows the
        // link from tools to the shim.
        s.program = s.argv[0];
        const auto result = rig::run(s);
        ASSERT_FALSE(result.timed_out);
        // All probes are checked on each row, the decoy included, so a second compiler that ran
        // would show as well as a wrong one.
        for (auto probe : probes) {
            const auto records = take_records(std::string(probe));
            if (probe != c.ran) {
                EXPECT_TRUE(records.empty()) << probe << " ran";
                continue;
            }
            ASSERT_EQ(records.size(), 1u) << probe;
            EXPECT_EQ(records[0].argv, (std::vector<std::string>{expand(*c.argv0), "-v"}));
        }
        if (c.argv0) {
            EXPECT_EQ(result.exit_status, kProbeStatus) << rig::describe(result);
            EXPECT_EQ(result.stderr_bytes, "");
        } else {
            EXPECT_EQ(result.exit_status, 127) << rig::describe(result);
            EXPECT_EQ(result.stderr_bytes, passthrough_message("clang"));
        }
    }
}

// A directory the user may not search holds no candidate; root would search it anyway.
TEST_F(ClangShim, UnsearchableEntryIsPassedOver) {
    RIG_REQUIRE_ROOT("to run the shim as nobody");
    tree_.install_probe("locked/clang");
    tree_.chmod("locked", 0700);
    tree_.install_probe("usr/bin/clang");
    auto s = setup({"clang"}, "@/locked:@/usr/bin");
    s.drop_to_nobody = true;
    const auto result = rig::run(s);
    EXPECT_EQ(result.exit_status, kProbeStatus) << rig::describe(result);
    const auto records = take_records("usr/bin/clang");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv[0], expand("@/usr/bin/clang"));
}

// Without /proc the shim cannot see its executable and takes the directory of its argv[0]
// text instead; the marker still keeps it from running a link to itself. The compilers are
// scripts that name themselves on standard error, as the probe cannot record without /proc.
struct NoProcCase {
    // Only text here: the file started is the shim in opt/shim/bin on every row, whatever
    // directory this names.
    std::string_view argv0;
    std::string_view path;
    std::string_view cwd;
    std::string_view ran;  // the script's $0
};

// The directory of argv[0] is compared as text. For "clang" it is empty, so the empty entry is
// passed over while ".", the same place, is searched; for "./clang" it is the other way round. The
// first row passes over "@/other" just because argv[0] names it. A directory with an invalid byte
// is not matched, so "@/bad\xFF" is searched. In the last row the text does not match, and it is
// the marker that rules out the link.
const NoProcCase kNoProcCases[] = {
    {"@/other/clang", "@/other:@/usr/bin", "", "@/usr/bin/clang"},
    {"@/opt/shim/bin/clang", "@/other:@/usr/bin", "", "@/other/clang"},
    {"clang", ":@/usr/bin", "here", "@/usr/bin/clang"},
    {"clang", ".:@/usr/bin", "here", "./clang"},
    {"./clang", ".:@/usr/bin", "here", "@/usr/bin/clang"},
    {"@/bad\xFF/clang", "@/bad\xFF:@/usr/bin", "", "@/bad\xFF/clang"},
    {"@/opt/shim/bin/clang", "@/shim-link:@/usr/bin", "", "@/usr/bin/clang"},
};

TEST_F(ClangShim, WithoutProcFallsBackToArgv0) {
    if (rig::sanitized_build()) GTEST_SKIP() << "the sanitizer runtime cannot start without /proc";
    RIG_REQUIRE_ROOT("to mount over /proc in a mount namespace of its own");
    const std::string script = "#!/bin/sh\necho \"$0\" >&2\n";
    for (const char* compiler : {"usr/bin/clang", "other/clang", "here/clang", "bad\xFF/clang"}) {
        tree_.write_file(compiler, script, 0755);
    }
    tree_.symlink("shim-link/clang", shim_);
    for (const auto& c : kNoProcCases) {
        SCOPED_TRACE(testing::Message()
                     << "argv[0] " << testing::PrintToString(c.argv0) << " PATH " << c.path);
        auto s = setup({expand(c.argv0)}, c.path, c.cwd);
        s.hide_proc = true;
        rig::RunResult result;
        try {
            result = rig::run(s);
        } catch (const rig::Unsupported& e) {
            GTEST_SKIP() << "no private mount namespace with an empty /proc here: " << e.what();
        }
        EXPECT_EQ(result.exit_status, 0) << rig::describe(result);
        EXPECT_EQ(result.stderr_bytes, expand(c.ran) + "\n");
    }
}

// ---------------------------------------------------------------------------------------------
// The shim never starts itself again: links, copies and other builds of it on PATH are passed
// over. Every row either reaches the real compiler exactly once or ends as not found, and a
// row that looped would run into the timeout.

struct SelfCase {
    // Serves both as the file started and, made absolute, as argv[0].
    std::string_view program;  // relative to the root
    std::string_view path;
    std::string_view cwd;
    // Adds an MSVC target, so the search is for clang-cl and meets the links of that name.
    bool msvc;
    bool reaches_compiler;
};

// Most places come twice, with and without the real compiler behind them, to show that the search
// goes on past the shim and that it ends when nothing else is left. The rows that start "copy" or
// "changed" with both on PATH matter most: two builds that each knew only their own file would
// start each other in turn for ever. "::" is three empty entries, each meaning the working
// directory, which is the shim's own there.
const SelfCase kSelfCases[] = {
    {"opt/shim/bin/clang", "@/other-link:@/usr/bin", "", false, true},
    {"opt/shim/bin/clang", "@/other-link", "", false, false},
    {"opt/shim/bin/clang", "@/other-link-relative:@/usr/bin", "", false, true},
    {"other-link/clang", "@/other-link:@/usr/bin", "", false, true},
    {"opt/shim/bin/clang", "@/other-link:@/usr/bin", "", true, true},
    {"opt/shim/bin/clang", "@/other-link", "", true, false},
    {"opt/shim/bin/clang", "@/hard:@/usr/bin", "", false, true},
    {"opt/shim/bin/clang", "@/hard", "", false, false},
    {"opt/shim/bin/clang", "@/copy:@/usr/bin", "", false, true},
    {"opt/shim/bin/clang", "@/copy", "", false, false},
    {"opt/shim/bin/clang", "@/changed:@/usr/bin", "", false, true},
    {"opt/shim/bin/clang", "@/changed", "", false, false},
    {"copy/clang", "@/copy:@/changed:@/usr/bin", "", false, true},
    {"changed/clang", "@/copy:@/changed:@/usr/bin", "", false, true},
    {"copy/clang", "@/changed:@/copy", "", false, false},
    {"changed/clang", "@/copy:@/changed", "", false, false},
    {"opt/shim/bin/clang", ":@/usr/bin", "opt/shim/bin", false, true},
    {"opt/shim/bin/clang", "", "opt/shim/bin", false, false},
    {"opt/shim/bin/clang", "::", "opt/shim/bin", false, false},
};

// The shim's bytes with one byte changed outside its note, standing for another build.
std::string another_build(std::string bytes) {
    const std::size_t comment = bytes.find("GCC: (");
    EXPECT_NE(comment, std::string::npos);
    // Turns the first C of "GCC: (" from 0x43 into 0x63, giving "GcC: (". The length stays the
    // same, so nothing else in the file moves.
    bytes[comment + 1] ^= 0x20;
    return bytes;
}

TEST_F(ClangShim, NeverStartsItselfAgain) {
    // Needed before the runs: several rows start opt/shim/bin/clang, and the relative link below
    // goes through it, a chain of two links to the shim.
    link_compiler_names();
    tree_.install_probe("usr/bin/clang");
    tree_.install_probe("usr/bin/clang-cl");
    tree_.symlink("other-link/clang", shim_);
    tree_.symlink("other-link/clang-cl", shim_);
    tree_.symlink("other-link-relative/clang", "../opt/shim/bin/clang");
    // A hard link is the same file in another directory, with no link to follow, so resolving the
    // path does not lead back to opt/shim/bin.
    tree_.hardlink("hard/clang", shim_);
    tree_.copy_file("copy/clang", shim_);
    tree_.write_file("changed/clang", another_build(rig::read_file(shim_)), 0755);
    // Makes sure that "changed" really differs; otherwise its rows would only repeat those for
    // "copy".
    ASSERT_NE(rig::read_file(tree_.path("changed/clang")), rig::read_file(shim_));
    for (const auto& c : kSelfCases) {
        SCOPED_TRACE(testing::Message() << c.program << " with PATH " << c.path << " in '" << c.cwd
                                        << "'" << (c.msvc ? " msvc" : ""));
        std::vector<std::string> argv = {tree_.path(std::string(c.program)), "-c", "a.c"};
        if (c.msvc) argv.push_back("--target=x86_64-pc-windows-msvc");
        auto s = setup(argv, c.path, c.cwd);
        // Runs the link or copy itself in place of the file `setup` fills in, so the shim's own
        // directory differs between rows.
        s.program = argv[0];
        const auto result = rig::run(s);
        ASSERT_FALSE(result.timed_out) << "the shim kept starting itself";
        const auto clang = take_records("usr/bin/clang");
        const auto clang_cl = take_records("usr/bin/clang-cl");
        const auto& ran = c.msvc ? clang_cl : clang;
        EXPECT_TRUE((c.msvc ? clang : clang_cl).empty());
        if (c.reaches_compiler) {
            EXPECT_EQ(result.exit_status, kProbeStatus) << rig::describe(result);
            ASSERT_EQ(ran.size(), 1u);
            EXPECT_EQ(ran[0].argv[0], expand(c.msvc ? "@/usr/bin/clang-cl" : "@/usr/bin/clang"));
        } else {
            EXPECT_EQ(result.exit_status, 127) << rig::describe(result);
            EXPECT_EQ(result.stderr_bytes, c.msvc ? msvc_message() : passthrough_message("clang"));
            EXPECT_TRUE(ran.empty());
        }
    }
}

// A shim that its user may run but not read cannot show its note; it still knows the links to
// its own file.
TEST_F(ClangShim, UnreadableShimStillPassesOverItself) {
    RIG_REQUIRE_ROOT("to run the shim as nobody");
    const std::string shim = tree_.copy_file("private/quarn-clang-shim", shim_, 0711);
    tree_.symlink("soft/clang", shim);
    tree_.hardlink("hard/clang", shim);
    tree_.install_probe("usr/bin/clang");
    for (const char* path : {"@/soft:@/hard:@/usr/bin", "@/soft:@/hard"}) {
        SCOPED_TRACE(path);
        auto s = setup({"clang"}, path);
        s.program = shim;
        s.drop_to_nobody = true;
        const auto result = rig::run(s);
        ASSERT_FALSE(result.timed_out) << "the shim kept starting itself";
        const bool reaches = std::string_view(path).ends_with("usr/bin");
        EXPECT_EQ(result.exit_status, reaches ? kProbeStatus : 127) << rig::describe(result);
        EXPECT_EQ(take_records("usr/bin/clang").size(), reaches ? 1u : 0u);
    }
}

// Without /proc the shim cannot ask for its running executable's identity either, and takes
// that of the file its argv[0] names (as received, not as text) instead, so that it still passes
// over links to itself that it may run but not read. Two links in two directories would otherwise
// hand the call to each other without end, and one whose path does not survive as text would
// hand it to itself. The compiler is the tiny stand-in (status 42), as the probe cannot record
// without /proc; the trace shows what ran. A bare argv[0] names no file: that run takes the
// link in the second directory, and the shim started through it knows itself by that path.
struct UnreadableNoProcCase {
    std::string_view argv0;
    std::string_view path;
    std::string_view cwd;
    bool reaches_compiler;
    std::size_t shim_runs = 1;
};

const UnreadableNoProcCase kUnreadableNoProcCases[] = {
    {"@/opt/shim/bin/clang", "@/other:@/opt/shim/bin:@/usr/bin", "", true},
    {"@/other/clang", "@/other:@/opt/shim/bin:@/usr/bin", "", true},
    {"bin/clang", "@/other:@/opt/shim/bin:@/usr/bin", "opt/shim", true},
    {"@/hard/clang", "@/hard:@/other:@/usr/bin", "", true},
    {"@/bad\xFF/clang", "@/bad\xFF:@/other:@/usr/bin", "", true},
    {"@/opt/shim/bin/clang", "@/other:@/opt/shim/bin", "", false},
    {"clang", "@/other:@/opt/shim/bin:@/usr/bin", "opt/shim/bin", true, 2},
};

TEST_F(ClangShim, UnreadableShimWithoutProcStillPassesOverItself) {
    if (rig::sanitized_build()) GTEST_SKIP() << "the sanitizer runtime cannot start without /proc";
    link_compiler_names();
    tree_.chmod("opt/shim/bin/quarn-clang-shim", 0711);
    tree_.symlink("other/clang", shim_);
    tree_.symlink("bad\xFF/clang", shim_);
    tree_.hardlink("hard/clang", shim_);
    const std::string compiler = tree_.copy_file("usr/bin/clang", QUARN_TINY_STAND_IN);
    for (const auto& c : kUnreadableNoProcCases) {
        SCOPED_TRACE(testing::Message()
                     << "argv[0] " << testing::PrintToString(c.argv0) << " PATH " << c.path);
        auto s = setup({expand(c.argv0)}, c.path, c.cwd);
        s.program = s.argv[0];
        // The file the system reports for the first run: a symbolic link resolved, a hard link
        // as started.
        const std::string shim_file =
            rig::canonical(s.program[0] == '/' ? s.program : s.cwd + "/" + s.program);
        s.hide_proc = true;
        s.drop_to_nobody = true;
        s.trace_execs = true;
        rig::RunResult result;
        try {
            result = rig::run(s);
        } catch (const rig::Unsupported& e) {
            GTEST_SKIP() << "no empty /proc or dropped user for the run here: " << e.what();
        }
        if (result.timed_out) {
            ADD_FAILURE() << "the shim kept starting itself: " << result.executed.size()
                          << " executions";
            continue;
        }
        std::vector<std::string> shim_runs(c.shim_runs, shim_file);
        if (c.reaches_compiler) {
            shim_runs.push_back(rig::canonical(compiler));
            EXPECT_EQ(result.executed, shim_runs);
            EXPECT_EQ(result.exit_status, 42) << rig::describe(result);
        } else {
            EXPECT_EQ(result.executed, shim_runs);
            EXPECT_EQ(result.exit_status, 127) << rig::describe(result);
            EXPECT_EQ(result.stderr_bytes, passthrough_message("clang"));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The hand-off.

TEST_F(ClangShim, ArgumentsPassUnchanged) {
    tree_.install_probe("usr/bin/clang");
    tree_.install_probe("usr/bin/clang++");
    tree_.install_probe("usr/bin/clang-cl");
    struct Case {
        std::string argv0;
        std::vector<std::string> args;
        std::string_view runs;
    };
    // The second and third rows differ only in the target argument, which must both switch the
    // compiler and still be passed on. The empty argument, the space, the quotes and the invalid
    // UTF-8 would not survive joining the arguments into one string or converting them to text.
    const std::vector<Case> cases = {
        {"clang", {}, "clang"},
        {"clang",
         {"-c", "", "a b", "say \"hi\"", "\xFF\xFE", "--target=x86_64-pc-windows-msvc"},
         "clang-cl"},
        {"clang", {"-c", "", "a b", "say \"hi\"", "\xFF\xFE"}, "clang"},
        {"/usr/local/bin/clang++", {"--target", "x86_64-pc-windows-msvc", "-o", "x"}, "clang-cl"},
        {"/usr/local/bin/clang++", {"-x", "c++", "-"}, "clang++"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.args));
        std::vector<std::string> argv = {c.argv0};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = rig::run(setup(argv, "@/opt/shim/bin:@/usr/bin"));
        EXPECT_EQ(result.exit_status, kProbeStatus) << rig::describe(result);
        const auto records = take_records("usr/bin/" + std::string(c.runs));
        ASSERT_EQ(records.size(), 1u);
        argv[0] = expand("@/usr/bin/") + std::string(c.runs);
        EXPECT_EQ(records[0].argv, argv);
        // argv[0] is only what the compiler was told; this checks the file that really ran.
        EXPECT_EQ(records[0].exe, tree_.path("usr/bin/" + std::string(c.runs)));
    }
}

// The compiler gets the shim's environment as it was (PATH still naming the shim's own
// directory), SIGPIPE at its default action, the signal mask and the working directory as the
// shim got them, and standard descriptors that are open even when the shim's were closed.
TEST_F(ClangShim, HandsOnEnvironmentSignalsAndDescriptors) {
    tree_.install_probe("usr/bin/clang");
    tree_.mkdir("work");
    // No PATH is given here because the next statement sets the whole environment, PATH included.
    auto s = setup({"clang"}, std::nullopt, "work");
    // The list is unsorted, holds A twice, an empty value and bytes that are not UTF-8. It is
    // compared as a vector below, so order and duplicates must survive; rebuilding it through a
    // map would lose both.
    s.env = {"Z=last?", rig::env_entry("PATH", expand("@/opt/shim/bin::@/usr/bin")),
             "EMPTY=",  "BYTES=\xFF\x01",
             "A=1",     "A=2"};
    // An ignored signal stays ignored across exec, so the probe can only find the default action
    // if the shim puts it back before the hand-off.
    s.ignore_sigpipe = true;
    s.blocked_signals = {SIGUSR1, SIGTERM};
    // With 0, 1 and 2 closed, the next files opened would take those numbers, and a compiler could
    // then write its output into one of them.
    s.close_stdin = true;
    s.close_stdout = true;
    s.stderr_mode = rig::StderrMode::closed;
    const auto result = rig::run(s);
    EXPECT_EQ(result.exit_status, kProbeStatus) << rig::describe(result);
    const auto records = take_records("usr/bin/clang");
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    EXPECT_EQ(record.env, s.env);
    EXPECT_TRUE(record.sigpipe_default);
    std::vector<int> blocked = {SIGUSR1, SIGTERM};
    // Signal numbers differ between platforms, so the expected list is sorted and not written in a
    // fixed order.
    std::sort(blocked.begin(), blocked.end());
    EXPECT_EQ(record.blocked, blocked);
    EXPECT_EQ(record.cwd, tree_.path("work"));
    EXPECT_TRUE(record.fd_open[0] && record.fd_open[1] && record.fd_open[2]);
    EXPECT_EQ(record.other_open_fds, std::vector<int>{}) << "the search leaked a descriptor";
}

// A text file with execute permission and no interpreter line runs through the shell, which
// counts as a hand-off: the shim says nothing.
TEST_F(ClangShim, ScriptWithoutInterpreterLineRunsThroughTheShell) {
    const std::string ran = tree_.path("ran");
    // Without a "#!" line the system refuses the file with ENOEXEC, and it runs only because a
    // shell is then given it. The script writes $0 and its arguments to `ran`, so the check covers
    // the path as well as the argument order.
    tree_.write_file("usr/bin/clang", "echo \"$0 $*\" > '" + ran + "'\n", 0755);
    const auto result = rig::run(setup({"clang", "-c", "a.c"}, "@/usr/bin"));
    EXPECT_EQ(result.exit_status, 0) << rig::describe(result);
    EXPECT_EQ(result.stderr_bytes, "");
    EXPECT_EQ(rig::read_file(ran), expand("@/usr/bin/clang -c a.c\n"));
}

// The first candidate found is the one run; when that fails, no later entry is tried, and the
// message shows the path as a quoted path, whatever bytes it holds.
struct RenderCase {
    std::string_view directory;  // under the root, holding a clang without execute permission
    std::string_view shown;
};

const RenderCase kRenderCases[] = {
    {"plain", "plain"},
    {"say \"hi\"", R"(say \"hi\")"},
    {"back\\slash", R"(back\\slash)"},
    {"it's", "it's"},
    {"line\nfeed", R"(line\nfeed)"},
    {"tab\tstop", R"(tab\tstop)"},
    {"\xFF", R"(\xFF)"},
    {"\xC3\xA9", "\xC3\xA9"},
    {"cut\xC3", R"(cut\xC3)"},
    {"e\xCC\x81", R"(e\u{301})"},
    {"nbsp\xC2\xA0", R"(nbsp\u{a0})"},
    {"del\x7F", R"(del\u{7f})"},
    {"esc\x1B", R"(esc\u{1b})"},
    {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
};

TEST_F(ClangShim, FailedHandOffShowsQuotedPath) {
    tree_.install_probe("usr/bin/clang");
    for (const auto& c : kRenderCases) {
        SCOPED_TRACE(testing::PrintToString(c.directory));
        const std::string directory(c.directory);
        // Mode 0644 leaves a regular file that nobody may execute. The search still settles on it,
        // the exec fails with EACCES, and the shim ends with 126 although a working clang comes
        // later on PATH.
        tree_.write_file(directory + "/clang", "not run\n", 0644);
        const auto result = rig::run(setup({"clang"}, "@/" + directory + ":@/usr/bin"));
        EXPECT_EQ(result.exit_status, 126) << rig::describe(result);
        // The root goes in unescaped, so the comparison holds only while the tree's root has no
        // characters that the shim would escape.
        const std::string shown = "\"" + tree_.root() + "/" + std::string(c.shown) + "/clang\"";
        EXPECT_EQ(result.stderr_bytes, exec_failed_message(shown, EACCES));
        EXPECT_TRUE(take_records("usr/bin/clang").empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Standard error: a closed or read-only one loses the message and keeps the status; one that
// fails otherwise is fatal, except that the failed hand-off's message to a dead pipe ends the
// shim by SIGPIPE, which is back at its default action by then.

enum class Situation { unrecognized, not_found, exec_failed };

struct StderrCase {
    Situation situation;
    rig::StderrMode mode;
    // Exactly one of `status` and `signal` is set in each row, since a process either exits or is
    // ended by a signal.
    std::optional<int> status;
    std::optional<int> signal = std::nullopt;
};

// On a dead pipe the first two situations exit with 101 and no signal, so SIGPIPE does not end the
// shim there and the failed write is what counts. After a failed hand-off the same write raises
// SIGPIPE and ends the process. Writes to /dev/full fail without raising a signal, so there all
// three situations give 101.
const StderrCase kStderrCases[] = {
    {Situation::unrecognized, rig::StderrMode::closed, 2},
    {Situation::not_found, rig::StderrMode::closed, 127},
    {Situation::exec_failed, rig::StderrMode::closed, 126},
    {Situation::unrecognized, rig::StderrMode::read_only, 2},
    {Situation::not_found, rig::StderrMode::read_only, 127},
    {Situation::exec_failed, rig::StderrMode::read_only, 126},
    {Situation::unrecognized, rig::StderrMode::dead_pipe, 101},
    {Situation::not_found, rig::StderrMode::dead_pipe, 101},
    {Situation::exec_failed, rig::StderrMode::dead_pipe, std::nullopt, SIGPIPE},
    {Situation::unrecognized, rig::StderrMode::dev_full, 101},
    {Situation::not_found, rig::StderrMode::dev_full, 101},
    {Situation::exec_failed, rig::StderrMode::dev_full, 101},
};

TEST_F(ClangShim, StandardErrorFailures) {
    tree_.write_file("noexec/clang", "not run\n", 0644);
    tree_.mkdir("empty");
    for (const auto& c : kStderrCases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.situation) << " mode " << static_cast<int>(c.mode));
        // The "cc" run has the same PATH as the failed hand-off; its status of 2, not 126, shows
        // that the name is rejected before any search. The directory "empty" exists but holds no
        // clang, which gives not found.
        auto s = c.situation == Situation::unrecognized ? setup({"cc"}, "@/noexec")
                 : c.situation == Situation::not_found  ? setup({"clang"}, "@/empty")
                                                        : setup({"clang"}, "@/noexec");
        s.stderr_mode = c.mode;
        const auto result = rig::run(s);
        EXPECT_EQ(result.exit_status, c.status) << rig::describe(result);
        EXPECT_EQ(result.signal, c.signal) << rig::describe(result);
    }
}

}  // namespace
