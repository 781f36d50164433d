// quarn-shim run as a real process: started under many argv[0]s, PATH values and standard
// errors, with the probe standing in for quarn and recording what it was handed.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rig/fixture.hpp"
#include "rig/launcher.hpp"
#include "rig/probe_record.hpp"
#include "rig/require_root.hpp"

namespace {

using Strings = std::vector<std::string>;

const Strings kTools = {"cargo", "rustc", "rustfmt", "clippy-driver", "rustdoc"};

const std::string kNotFound = "quarn-shim: could not locate `quarn` on PATH after self-strip\n";

std::string unknown_tool_message(const std::string& shown_argv0) {
    return "quarn-shim: unknown tool basename from argv[0]=" + shown_argv0 +
           "; expected one of: [\"cargo\", \"rustc\", \"rustfmt\", \"clippy-driver\", "
           "\"rustdoc\"]\n";
}

using rig::canonical;

// A tree laid out like an install: the shim at opt/t/bin/quarn-shim with a link for each tool
// beside it, and the probe standing in for quarn at q/quarn. The root is canonical, so that the
// own directories the shim resolves can be written out in the expectations.
class ShimTree {
  public:
    ShimTree() : root_(canonical(temp_.root())) {
        shim_ = temp_.copy_file("opt/t/bin/quarn-shim", QUARN_PROGRAM_QUARN_SHIM);
        for (const auto& tool : kTools) temp_.symlink("opt/t/bin/" + tool, "quarn-shim");
        temp_.install_probe("q/quarn");
    }

    rig::TempTree& temp() { return temp_; }
    const std::string& shim() const { return shim_; }

    // `text` with {R} as the root, {O} as the shim's directory and {Q} as the probe's.
    std::string operator()(std::string text) const {
        const std::pair<std::string, std::string> names[] = {
            {"{R}", root_}, {"{O}", root_ + "/opt/t/bin"}, {"{Q}", root_ + "/q"}};
        for (const auto& [name, value] : names) {
            for (std::size_t at = text.find(name); at != std::string::npos;
                 at = text.find(name, at + value.size())) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }

    Strings all(const Strings& texts) const {
        Strings expanded;
        for (const auto& text : texts) expanded.push_back((*this)(text));
        return expanded;
    }

  private:
    rig::TempTree temp_;
    std::string root_;
    std::string shim_;
};

// The environment of every run: PATH between two other variables, so that a changed order or a
// lost neighbour shows. Without a value, PATH is left out.
Strings environment(const std::optional<std::string>& path) {
    Strings env = {"HOME=/nonexistent"};
    if (path) env.push_back(rig::env_entry("PATH", *path));
    env.push_back("ZZ_LAST=1");
    return env;
}

rig::RunSpec shim_run(const ShimTree& tree, const Strings& argv,
                      const std::optional<std::string>& path, const std::string& cwd = "") {
    rig::RunSpec setup;
    setup.program = tree.shim();
    setup.argv = tree.all(argv);
    setup.env = environment(path ? std::optional(tree(*path)) : std::nullopt);
    setup.cwd = cwd.empty() ? "" : tree(cwd);
    return setup;
}

// The one run of the probe at `probe`, or nothing when it did not run exactly once.
std::optional<rig::ProbeRecord> only_run(const std::string& probe) {
    auto records = rig::read_records(rig::record_path(probe));
    if (records.size() != 1) {
        ADD_FAILURE() << probe << " ran " << records.size() << " times";
        return std::nullopt;
    }
    return records.front();
}

bool never_ran(const std::string& probe) {
    return rig::read_records(rig::record_path(probe)).empty();
}

// The run ended inside the probe, which saw exactly `argv` and the environment with PATH stored
// as `stored_path`, with SIGPIPE at its default, all standard descriptors open and no other.
std::optional<rig::ProbeRecord> expect_handed_off(const rig::RunResult& result,
                                                  const std::string& probe, const Strings& argv,
                                                  const std::string& stored_path) {
    EXPECT_EQ(rig::describe(result), "exit 0");
    EXPECT_EQ(result.stderr_bytes, "");
    auto record = only_run(probe);
    if (!record) return std::nullopt;
    EXPECT_EQ(record->argv, argv);
    EXPECT_EQ(record->env, environment(stored_path));
    EXPECT_TRUE(record->sigpipe_default);
    EXPECT_TRUE(record->fd_open[0] && record->fd_open[1] && record->fd_open[2]);
    EXPECT_EQ(record->other_open_fds, std::vector<int>{});
    return record;
}

// ---------------------------------------------------------------------------------------------
// Which tool argv[0] selects.

struct StemCase {
    std::string argv0;
    std::optional<std::string> tool;  // none: the unknown-tool message and status 2
};

const StemCase kStems[] = {
    {"cargo", "cargo"},
    {"/usr/local/bin/rustc", "rustc"},
    {"./rustfmt", "rustfmt"},
    {"rustdoc.exe", "rustdoc"},
    {"rustc.", "rustc"},
    {"/opt/t/clippy-driver/", "clippy-driver"},
    {"/opt/t/clippy-driver/.", "clippy-driver"},
    {"{O}/clippy-driver", "clippy-driver"},
    {"rustc..", std::nullopt},
    {"rustc-1.70", std::nullopt},
    {"cargo.tar.gz", std::nullopt},
    {".cargo", std::nullopt},
    {"..cargo", std::nullopt},
    {"Cargo", std::nullopt},
    {"RUSTC", std::nullopt},
    {" cargo", std::nullopt},
    {"cargo ", std::nullopt},
    {"cargo-clippy", std::nullopt},
    {"quarn-shim", std::nullopt},
    {"/opt/t/quarn-shim", std::nullopt},
    {"quarn", std::nullopt},
    {"", std::nullopt},
    {"/", std::nullopt},
    {"//", std::nullopt},
    {".", std::nullopt},
    {"./", std::nullopt},
    {"..", std::nullopt},
    {"/opt/t/cargo/..", std::nullopt},
};

TEST(QuarnShimToolSelection, FileStemOfArgv0PicksTheTool) {
    for (const auto& c : kStems) {
        SCOPED_TRACE("argv[0] \"" + c.argv0 + "\"");
        ShimTree tree;
        const auto result = rig::run(shim_run(tree, {c.argv0, "--version"}, "{Q}"));
        if (c.tool) {
            expect_handed_off(result, tree("{Q}/quarn"),
                              tree.all({"{Q}/quarn", *c.tool, "--version"}), tree("{Q}"));
        } else {
            EXPECT_EQ(rig::describe(result), "exit 2");
            EXPECT_EQ(result.stderr_bytes, unknown_tool_message("\"" + tree(c.argv0) + "\""));
            EXPECT_TRUE(never_ran(tree("{Q}/quarn")));
        }
    }
}

// Only argv[0] counts: neither the name of the file started nor where it lives.
TEST(QuarnShimToolSelection, NameOfTheFileStartedDoesNotCount) {
    ShimTree tree;
    auto setup = shim_run(tree, {"gcc"}, "{Q}");
    setup.program = tree("{O}/rustc");
    const auto result = rig::run(setup);
    EXPECT_EQ(rig::describe(result), "exit 2");
    EXPECT_EQ(result.stderr_bytes, unknown_tool_message("\"gcc\""));
    EXPECT_TRUE(never_ran(tree("{Q}/quarn")));
}

struct ShownCase {
    std::string argv0;
    std::string shown;
};

const ShownCase kShown[] = {
    {"gcc", "\"gcc\""},
    {"a\tb\nc\"d'e\\f", "\"a\\tb\\nc\\\"d'e\\\\f\""},
    {"\x1b[31m\r", "\"\\u{1b}[31m\\r\""},
    {"x\u00a0y\u0301", "\"x\\u{a0}y\\u{301}\""},
    {"caf\u00e9", "\"caf\u00e9\""},
};

TEST(QuarnShimToolSelection, UnknownToolMessageShowsArgv0EscapedOnOneLine) {
    for (const auto& c : kShown) {
        SCOPED_TRACE(c.shown);
        ShimTree tree;
        const auto result = rig::run(shim_run(tree, {c.argv0}, "{Q}"));
        EXPECT_EQ(rig::describe(result), "exit 2");
        EXPECT_EQ(result.stderr_bytes, unknown_tool_message(c.shown));
    }
}

// An empty argument vector counts as an empty argv[0]. (Linux since 5.18 hands a program started
// with no arguments an empty argv[0] instead; the outcome is the same.)
TEST(QuarnShimToolSelection, EmptyArgumentVectorIsAnUnknownTool) {
    ShimTree tree;
    const auto result = rig::run(shim_run(tree, {}, "{Q}"));
    EXPECT_EQ(rig::describe(result), "exit 2");
    EXPECT_EQ(result.stderr_bytes, unknown_tool_message("\"\""));
    EXPECT_TRUE(never_ran(tree("{Q}/quarn")));
}

// ---------------------------------------------------------------------------------------------
// Arguments that are not UTF-8: checked first, whatever argv[0] is, and nothing else happens.

struct InvalidCase {
    Strings argv;
    std::string diagnostic;
};

const InvalidCase kInvalid[] = {
    {{"cargo", "\xff"}, "quarn-shim: argv[1] is not valid UTF-8: \"\\xFF\"\n"},
    {{"\xff"}, "quarn-shim: argv[0] is not valid UTF-8: \"\\xFF\"\n"},
    {{"{O}/rustc\xc0\x80"}, "quarn-shim: argv[0] is not valid UTF-8: \"{O}/rustc\\xC0\\x80\"\n"},
    {{"gcc", "ok", "\xed\xa0\x80"},
     "quarn-shim: argv[2] is not valid UTF-8: \"\\xED\\xA0\\x80\"\n"},
    {{"rustc", "--x=\xe2\x82"}, "quarn-shim: argv[1] is not valid UTF-8: \"--x=\\xE2\\x82\"\n"},
    {{"rustc", "\xf4\x90\x80\x80", "\xff"},
     "quarn-shim: argv[1] is not valid UTF-8: \"\\xF4\\x90\\x80\\x80\"\n"},
    {{"rustc", "a\tb\n\xfe"}, "quarn-shim: argv[1] is not valid UTF-8: \"a\\tb\\n\\xFE\"\n"},
};

TEST(QuarnShimArguments, ArgumentNotValidUtf8IsFatalBeforeAnythingElse) {
    for (const auto& c : kInvalid) {
        SCOPED_TRACE(c.diagnostic);
        ShimTree tree;
        const auto result = rig::run(shim_run(tree, c.argv, "{Q}"));
        EXPECT_EQ(rig::describe(result), "exit 101");
        EXPECT_EQ(result.stderr_bytes, tree(c.diagnostic));
        EXPECT_TRUE(never_ran(tree("{Q}/quarn")));
    }
}

// ---------------------------------------------------------------------------------------------
// What quarn is handed.

const Strings kArgumentLists[] = {
    {},
    {"--version", ""},
    {"", "", ""},
    {"-C", "opt-level=3", "with blank", "new\nline", "tab\there", "caf\u00e9"},
    {"--", "-", "'single'", "\"double\"", "$HOME", "*"},
};

TEST(QuarnShimHandOff, ToolNameThenTheArgumentsByteForByte) {
    for (const auto& args : kArgumentLists) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ShimTree tree;
        Strings argv = {"{O}/rustc"};
        argv.insert(argv.end(), args.begin(), args.end());
        Strings expected = {tree("{Q}/quarn"), "rustc"};
        expected.insert(expected.end(), args.begin(), args.end());
        expect_handed_off(rig::run(shim_run(tree, argv, "{Q}")), tree("{Q}/quarn"), expected,
                          tree("{Q}"));
    }
}

struct StateCase {
    bool ignore_sigpipe;
    std::vector<int> blocked;  // ascending, as the probe reports them
    bool close_standard;       // descriptors 0, 1 and 2 closed at start
};

const StateCase kStates[] = {
    {false, {}, false},
    {true, {}, false},
    {false, {SIGINT, SIGUSR1, SIGTERM}, false},
    {true, {SIGHUP, SIGUSR2}, true},
};

TEST(QuarnShimHandOff, ProcessStateIsHandedOnWithSigpipeAtDefault) {
    for (const auto& c : kStates) {
        SCOPED_TRACE(::testing::Message()
                     << "ignore_sigpipe " << c.ignore_sigpipe << ", " << c.blocked.size()
                     << " blocked, closed " << c.close_standard);
        ShimTree tree;
        tree.temp().mkdir("w");
        auto setup = shim_run(tree, {"{O}/cargo", "build"}, "{Q}", "{R}/w");
        setup.ignore_sigpipe = c.ignore_sigpipe;
        setup.blocked_signals = c.blocked;
        setup.close_stdin = setup.close_stdout = c.close_standard;
        if (c.close_standard) setup.stderr_mode = rig::StderrMode::closed;
        const auto record =
            expect_handed_off(rig::run(setup), tree("{Q}/quarn"),
                              tree.all({"{Q}/quarn", "cargo", "build"}), tree("{Q}"));
        if (!record) continue;
        EXPECT_EQ(record->blocked, c.blocked);
        EXPECT_EQ(record->cwd, tree("{R}/w"));
        EXPECT_EQ(record->exe, tree("{Q}/quarn"));
    }
}

// ---------------------------------------------------------------------------------------------
// The self-strip: which directory is our own, and what PATH is stored.

struct OwnDirectoryCase {
    std::string argv0;
    std::string cwd;
    std::string path_before;
    std::string path_stored;
    std::string program;  // the file started, when it is not the shim itself
};

// Every argv[0] selects cargo. In {R}: w/x is a directory, usr/local/bin a link to opt/t/bin,
// usr/bin/cargo a link to the shim file.
const OwnDirectoryCase kOwnDirectories[] = {
    {"./cargo", "{R}/w", "{R}/w:.:{R}/w/:{Q}", ".:{R}/w/:{Q}", ""},
    {"x/cargo", "{R}/w", "{R}/w/x:x:{R}/w:{Q}", "x:{R}/w:{Q}", ""},
    {"x//cargo", "{R}/w", "{R}/w/x:{Q}", "{Q}", ""},
    {"x/./cargo/", "{R}/w", "{R}/w/x:{Q}", "{Q}", ""},
    {"x/cargo/./", "{R}/w", "{R}/w/x:{Q}", "{Q}", ""},
    {"../cargo", "{R}/w", "{R}:..:{Q}", "..:{Q}", ""},
    {"x/../cargo", "{R}/w", "{R}/w:x/..:{Q}", "x/..:{Q}", ""},
    {"nosuch/cargo", "{R}/w", "nosuch:{R}/w/nosuch:./nosuch:{Q}", "{R}/w/nosuch:./nosuch:{Q}", ""},
    {"a/./b/cargo", "{R}/w", "a/./b:a/b:{Q}", "a/b:{Q}", ""},
    {"{R}/no/such/dir/cargo", "", "{R}/no/such/dir:{R}/no/such:{Q}", "{R}/no/such:{Q}", ""},
    {"{R}/no//such/cargo", "", "{R}/no//such:{R}/no/such:{Q}", "{R}/no/such:{Q}", ""},
    {"cargo", "", "{O}::{Q}:", "{O}:{Q}", ""},
    {"cargo/.", "", ":{O}:{Q}", "{O}:{Q}", ""},
    {"/cargo", "", "/://:{Q}", "//:{Q}", ""},
    {"{O}/./cargo/.", "", "{O}:{O}/.:{Q}", "{O}/.:{Q}", ""},
    {"{R}/usr/local/bin/cargo", "", "{R}/usr/local/bin:{O}:{Q}", "{R}/usr/local/bin:{Q}", ""},
    {"{R}/usr/bin/cargo", "", "{R}/usr/bin:{O}:{Q}", "{O}:{Q}", "{R}/usr/bin/cargo"},
};

TEST(QuarnShimSelfStrip, OwnDirectoryComesFromArgv0) {
    for (const auto& c : kOwnDirectories) {
        SCOPED_TRACE("argv[0] \"" + c.argv0 + "\" in \"" + c.cwd + "\"");
        ShimTree tree;
        tree.temp().mkdir("w/x");
        tree.temp().symlink("usr/local/bin", "../../opt/t/bin");
        tree.temp().symlink("usr/bin/cargo", "../../opt/t/bin/quarn-shim");
        auto setup = shim_run(tree, {c.argv0}, c.path_before, c.cwd);
        if (!c.program.empty()) setup.program = tree(c.program);
        expect_handed_off(rig::run(setup), tree("{Q}/quarn"), tree.all({"{Q}/quarn", "cargo"}),
                          tree(c.path_stored));
    }
}

struct StoredPathCase {
    std::string path_before;
    std::string path_stored;
    std::string quarn_argv0;  // as found on the stored PATH
};

// The own directory is {O}; quarn is in {Q}, which is also the working directory, so that a PATH
// stored empty finds it as the bare name. {R}/usr/local/bin is a link to {O}.
const StoredPathCase kStoredPaths[] = {
    {"{O}:{Q}:/bin", "{Q}:/bin", "{Q}/quarn"},
    {"/bin:{O}:{Q}:{O}", "/bin:{Q}", "{Q}/quarn"},
    {":{Q}::/bin:", "{Q}:/bin", "{Q}/quarn"},
    {"{O}/:{Q}", "{O}/:{Q}", "{Q}/quarn"},
    {"{R}/usr/local/bin:{Q}", "{R}/usr/local/bin:{Q}", "{Q}/quarn"},
    {" {O}:{Q}", " {O}:{Q}", "{Q}/quarn"},
    {"{Q}:/bin", "{Q}:/bin", "{Q}/quarn"},
    // Bytes that are not UTF-8 stay as they are, in every entry kept.
    {"{R}/caf\xe9:{O}:{Q}", "{R}/caf\xe9:{Q}", "{Q}/quarn"},
    {"{R}/a\xc0\x80:{R}/b\xed\xa0\x80::{R}/c\xf0\x9f\x98:{Q}:{R}/d\xe2\x82",
     "{R}/a\xc0\x80:{R}/b\xed\xa0\x80:{R}/c\xf0\x9f\x98:{Q}:{R}/d\xe2\x82", "{Q}/quarn"},
    // Nothing left: PATH is stored empty, and execvp runs quarn from the working directory.
    {"{O}", "", "quarn"},
    {"", "", "quarn"},
    {":::", "", "quarn"},
    {"{O}::{O}:", "", "quarn"},
};

TEST(QuarnShimSelfStrip, PathIsStoredWithoutOwnDirectoryAndEmptyEntries) {
    for (const auto& c : kStoredPaths) {
        SCOPED_TRACE("PATH \"" + c.path_before + "\"");
        ShimTree tree;
        tree.temp().symlink("usr/local/bin", "../../opt/t/bin");
        expect_handed_off(rig::run(shim_run(tree, {"{O}/rustc"}, c.path_before, "{Q}")),
                          tree("{Q}/quarn"), {tree(c.quarn_argv0), "rustc"}, tree(c.path_stored));
    }
}

struct ByteEntryCase {
    std::string program;
    std::string argv0;
    std::string path_before;
    std::string path_stored;
    std::string quarn;  // where the probe that runs lives
};

// Directory names that are not UTF-8 are real directories: quarn is found through them, and an
// own directory /d+FF (reached through a link, since argv[0] must be UTF-8) does not take the
// different directory /d+FE, nor /d+U+FFFD, with it.
const ByteEntryCase kByteEntries[] = {
    {"{O}/quarn-shim", "{O}/rustc", "{O}:{R}/caf\xe9:{Q}", "{R}/caf\xe9:{Q}", "{R}/caf\xe9/quarn"},
    {"{R}/d\xff/rustc", "{R}/link/rustc", "{R}/d\xff:{R}/d\xfe:{R}/d\xef\xbf\xbd:{Q}",
     "{R}/d\xfe:{R}/d\xef\xbf\xbd:{Q}", "{R}/d\xfe/quarn"},
};

TEST(QuarnShimSelfStrip, EntriesAreComparedAndKeptAsBytes) {
    for (const auto& c : kByteEntries) {
        SCOPED_TRACE("PATH \"" + c.path_before + "\"");
        ShimTree tree;
        tree.temp().install_probe("caf\xe9/quarn");
        tree.temp().install_probe("d\xfe/quarn");
        tree.temp().copy_file("d\xff/quarn-shim", QUARN_PROGRAM_QUARN_SHIM);
        tree.temp().symlink("d\xff/rustc", "quarn-shim");
        tree.temp().symlink("link", "d\xff");
        auto setup = shim_run(tree, {c.argv0}, c.path_before);
        setup.program = tree(c.program);
        expect_handed_off(rig::run(setup), tree(c.quarn), {tree(c.quarn), "rustc"},
                          tree(c.path_stored));
        EXPECT_TRUE(never_ran(tree("{Q}/quarn")));
    }
}

// ---------------------------------------------------------------------------------------------
// Finding quarn on the stored PATH.

struct LookupCase {
    std::string path;
    std::string cwd;
    std::string quarn_argv0;  // the candidate found, as built
};

// In {R}: a/quarn is a directory; l/quarn a link to {Q}/quarn; dangling/quarn a link to nothing,
// todir/quarn a link to a directory, loop/quarn a link to itself, fifo/quarn a FIFO, dev/quarn a
// link to /dev/null. {R}/q/quarn/quarn cannot exist since {Q}/quarn is a file.
const LookupCase kLookups[] = {
    {"{R}/a:{Q}", "", "{Q}/quarn"},
    {"{Q}/", "", "{Q}/quarn"},
    {"q", "{R}", "q/quarn"},
    {"./q", "{R}", "./q/quarn"},
    {"{R}/a/..//q", "", "{R}/a/..//q/quarn"},
    {"{R}/l:{Q}", "", "{R}/l/quarn"},
    {"{R}/dangling:{R}/todir:{R}/loop:{R}/fifo:{R}/dev:{R}/nosuch:{Q}/quarn:{Q}", "", "{Q}/quarn"},
    {"{R}/" + std::string(PATH_MAX, 'n') + ":{Q}", "", "{Q}/quarn"},
};

TEST(QuarnShimLookup, FirstEntryHoldingARegularFileWins) {
    for (const auto& c : kLookups) {
        SCOPED_TRACE("PATH \"" + c.path.substr(0, 100) + "\"");
        ShimTree tree;
        tree.temp().mkdir("a/quarn");
        tree.temp().symlink("l/quarn", tree("{Q}/quarn"));
        tree.temp().symlink("dangling/quarn", "nowhere");
        tree.temp().symlink("todir/quarn", "../a");
        tree.temp().symlink("loop/quarn", "quarn");
        tree.temp().mkfifo("fifo/quarn");
        tree.temp().symlink("dev/quarn", "/dev/null");
        // The probe's record is named after the file it runs as, so a link's run shows in {Q}.
        expect_handed_off(rig::run(shim_run(tree, {"{O}/cargo"}, c.path, c.cwd)), tree("{Q}/quarn"),
                          {tree(c.quarn_argv0), "cargo"}, tree(c.path));
    }
}

// Root searches any directory, so the unsearchable one is tried as nobody; the probe it would
// otherwise find there is left unrunnable for nobody, so that taking it would fail loudly.
TEST(QuarnShimLookup, DirectoryThatCannotBeSearchedIsSkipped) {
    RIG_REQUIRE_ROOT("to run the shim as nobody");
    ShimTree tree;
    tree.temp().install_probe("locked/quarn");
    tree.temp().chmod("locked", 0700);
    auto setup = shim_run(tree, {"{O}/cargo"}, "{R}/locked:{Q}");
    setup.drop_to_nobody = true;
    const auto record = expect_handed_off(rig::run(setup), tree("{Q}/quarn"),
                                          tree.all({"{Q}/quarn", "cargo"}), tree("{R}/locked:{Q}"));
    if (record) {
        EXPECT_EQ(record->uid, 65534u);
    }
}

struct NotFoundCase {
    std::optional<std::string> path;
    std::string cwd;
};

// {R}/w holds a quarn of its own, which only a PATH stored empty would find.
const NotFoundCase kNotFoundCases[] = {
    {std::nullopt, "{R}/w"},  // unset PATH is not the working directory, nor a default list
    {"{R}/a:{R}/nosuch", "{R}/w"},
    {"{O}", "{R}"},  // stored empty, and no quarn in the working directory
};

TEST(QuarnShimLookup, NoRegularFileQuarnOnPath) {
    for (const auto& c : kNotFoundCases) {
        SCOPED_TRACE("PATH \"" + c.path.value_or("(unset)") + "\" in " + c.cwd);
        ShimTree tree;
        tree.temp().mkdir("a/quarn");
        tree.temp().install_probe("w/quarn");
        const auto result = rig::run(shim_run(tree, {"{O}/rustc"}, c.path, c.cwd));
        EXPECT_EQ(rig::describe(result), "exit 127");
        EXPECT_EQ(result.stderr_bytes, kNotFound);
        EXPECT_TRUE(never_ran(tree("{R}/w/quarn")));
        EXPECT_TRUE(never_ran(tree("{Q}/quarn")));
    }
}

// ---------------------------------------------------------------------------------------------
// Handing off to the file found, when that fails.

struct FailedExecCase {
    std::string path;
    std::string cwd;
    std::string message;
};

// In {R}: noexec/quarn and caf+E9/quarn are regular files without execute permission (root too
// needs at least one execute bit), badint/quarn names an interpreter that does not exist. {Q}
// holds a good quarn that must not be tried after the first failure.
const FailedExecCase kFailedExecs[] = {
    {"{R}/noexec:{Q}", "",
     "quarn-shim: failed to exec `{R}/noexec/quarn`: Permission denied (os error 13)\n"},
    {"{R}/badint:{Q}", "",
     "quarn-shim: failed to exec `{R}/badint/quarn`: No such file or directory (os error 2)\n"},
    // The path is shown as plain text: a byte that is not UTF-8 appears as U+FFFD.
    {"{R}/caf\xe9:{Q}", "",
     "quarn-shim: failed to exec `{R}/caf\xef\xbf\xbd/quarn`: Permission denied (os error 13)\n"},
    {"", "{R}/noexec", "quarn-shim: failed to exec `quarn`: Permission denied (os error 13)\n"},
};

TEST(QuarnShimHandOff, FailedExecutionIsReportedAndNotRetried) {
    for (const auto& c : kFailedExecs) {
        SCOPED_TRACE("PATH \"" + c.path + "\"");
        ShimTree tree;
        tree.temp().write_file("noexec/quarn", "#!/bin/sh\n", 0644);
        tree.temp().write_file("caf\xe9/quarn", "#!/bin/sh\n", 0644);
        tree.temp().write_file("badint/quarn", "#!/nonexistent/interpreter\n", 0755);
        const auto result = rig::run(shim_run(tree, {"{O}/rustc"}, c.path, c.cwd));
        EXPECT_EQ(rig::describe(result), "exit 127");
        EXPECT_EQ(result.stderr_bytes, tree(c.message));
        EXPECT_TRUE(never_ran(tree("{Q}/quarn")));
    }
}

// A file the system cannot execute and that has no interpreter line is run by the shell, which
// then hands over to the probe with what it got ($0 is the path found).
TEST(QuarnShimHandOff, FileWithoutInterpreterLineRunsThroughTheShell) {
    ShimTree tree;
    tree.temp().write_file("script/quarn", tree("exec '{Q}/quarn' \"$0\" \"$@\"\n"), 0755);
    const auto result = rig::run(shim_run(tree, {"{O}/rustc", "--version", ""}, "{R}/script:{Q}"));
    EXPECT_EQ(rig::describe(result), "exit 0");
    EXPECT_EQ(result.stderr_bytes, "");
    const auto record = only_run(tree("{Q}/quarn"));
    if (!record) return;
    EXPECT_EQ(record->argv, tree.all({"{Q}/quarn", "{R}/script/quarn", "rustc", "--version", ""}));
    // The shell adds variables of its own (PWD), so only the stored PATH is checked.
    EXPECT_NE(std::find(record->env.begin(), record->env.end(), tree("PATH={R}/script:{Q}")),
              record->env.end());
}

// ---------------------------------------------------------------------------------------------
// Standard error that cannot take the message.

enum class Ending { unknown_tool, not_found, failed_exec };

struct StderrCase {
    Ending ending;
    rig::StderrMode mode;
    bool ignore_sigpipe;
    std::string outcome;
};

// A closed standard error is open on /dev/null by then and one open for reading only drops the
// message: the status stays. A pipe without a reader or a full device is a fatal failure, except
// after the failed hand-off, which has put SIGPIPE back at its default.
const StderrCase kStderrCases[] = {
    {Ending::unknown_tool, rig::StderrMode::closed, false, "exit 2"},
    {Ending::unknown_tool, rig::StderrMode::read_only, false, "exit 2"},
    {Ending::unknown_tool, rig::StderrMode::dead_pipe, false, "exit 101"},
    {Ending::unknown_tool, rig::StderrMode::dev_full, false, "exit 101"},
    {Ending::not_found, rig::StderrMode::closed, false, "exit 127"},
    {Ending::not_found, rig::StderrMode::read_only, false, "exit 127"},
    {Ending::not_found, rig::StderrMode::dead_pipe, false, "exit 101"},
    {Ending::not_found, rig::StderrMode::dev_full, false, "exit 101"},
    {Ending::failed_exec, rig::StderrMode::closed, false, "exit 127"},
    {Ending::failed_exec, rig::StderrMode::read_only, false, "exit 127"},
    {Ending::failed_exec, rig::StderrMode::dead_pipe, false, "signal 13"},
    {Ending::failed_exec, rig::StderrMode::dead_pipe, true, "signal 13"},
    {Ending::failed_exec, rig::StderrMode::dev_full, false, "exit 101"},
};

TEST(QuarnShimStandardError, MessageThatCannotBeWritten) {
    for (const auto& c : kStderrCases) {
        SCOPED_TRACE(::testing::Message()
                     << "ending " << static_cast<int>(c.ending) << ", mode "
                     << static_cast<int>(c.mode) << ", ignore_sigpipe " << c.ignore_sigpipe);
        ShimTree tree;
        tree.temp().write_file("noexec/quarn", "#!/bin/sh\n", 0644);
        auto setup = c.ending == Ending::unknown_tool ? shim_run(tree, {"gcc"}, "{Q}")
                     : c.ending == Ending::not_found  ? shim_run(tree, {"rustc"}, std::nullopt)
                                                      : shim_run(tree, {"rustc"}, "{R}/noexec:{Q}");
        setup.stderr_mode = c.mode;
        setup.ignore_sigpipe = c.ignore_sigpipe;
        EXPECT_EQ(rig::describe(rig::run(setup)), c.outcome);
        EXPECT_TRUE(never_ran(tree("{Q}/quarn")));
    }
}

}  // namespace
