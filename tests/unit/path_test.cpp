/*
 * Pins the lexical path helpers with tables of literal inputs and exact results, without touching
 * the file system. Stem and directory are two views of the same last component, so their tables
 * share spellings such as trailing separators and "." segments. The splitting and comparing tests
 * fix which components count at all, and the last two cover walking a colon-separated list and
 * joining an entry with a program name.
 */
#include "support/path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quarn {
namespace {

using namespace std::string_view_literals;

// nullopt means the path names no file, as with "/" or "..".
struct StemCase {
    std::string_view path;
    std::optional<std::string_view> stem;
};

// Stems as both programs pick their tool by them: extensions, trailing "/" and "." components,
// leading dots and paths that name no file.
constexpr StemCase kStems[] = {
    {"cargo", "cargo"},
    {"/usr/local/bin/rustc", "rustc"},
    {"./rustfmt", "rustfmt"},
    {"rustdoc.exe", "rustdoc"},
    {"rustc.", "rustc"},
    {"/opt/t/clippy-driver/", "clippy-driver"},
    {"/opt/t/clippy-driver/.", "clippy-driver"},
    {"rustc..", "rustc."},
    {"rustc-1.70", "rustc-1"},
    {"cargo.tar.gz", "cargo.tar"},
    {".cargo", ".cargo"},
    {"..cargo", "."},
    {"clang++.exe", "clang++"},
    {"x.clang", "x"},
    {"/p/clang/.", "clang"},
    {"a//b//", "b"},
    {"", std::nullopt},
    {"/", std::nullopt},
    {"//", std::nullopt},
    {".", std::nullopt},
    {"./", std::nullopt},
    {"..", std::nullopt},
    {"/opt/t/cargo/..", std::nullopt},
    {"/.", std::nullopt},
};

TEST(FileStem, Table) {
    for (const auto& c : kStems) EXPECT_EQ(file_stem(c.path), c.stem) << '"' << c.path << '"';
}

// An empty `dir` differs from nullopt: "cargo" has a last component with nothing before it, while
// "/" and "" have no component to take off.
struct DirCase {
    std::string_view path;
    std::optional<std::string_view> dir;
};

// Separators and "." segments next to the removed component go with it, but what stands further
// left keeps its spelling: "x/./cargo" gives "x", while "a/./b/cargo" gives "a/./b". A "." that
// opens the path stays, so "./cargo" gives "." and not "".
constexpr DirCase kDirs[] = {
    {"cargo", ""},
    {"cargo/", ""},
    {"cargo/.", ""},
    {"./cargo", "."},
    {"././cargo", "."},
    {".//cargo", "."},
    {"./x/cargo", "./x"},
    {"../cargo", ".."},
    {"x/cargo", "x"},
    {"x//cargo", "x"},
    {"x/./cargo", "x"},
    {"x/cargo/", "x"},
    {"x/cargo//", "x"},
    {"x/cargo/./", "x"},
    {"a/./b/cargo", "a/./b"},
    {"a//b/cargo", "a//b"},
    {"x/../cargo", "x/.."},
    {"/x/cargo", "/x"},
    {"/x/cargo/.", "/x"},
    {"/x/./cargo", "/x"},
    {"/cargo", "/"},
    {"//cargo", "/"},
    {"/./cargo", "/"},
    {"/../cargo", "/.."},
    {"a/b/c/cargo.exe", "a/b/c"},
    {"/usr/bin/clang", "/usr/bin"},
    {"a/b/", "a"},
    {"/..", "/"},
    {".", ""},
    {"..", ""},
    {"/", std::nullopt},
    {"//", std::nullopt},
    {"/.", std::nullopt},
    {"", std::nullopt},
};

TEST(DirectoryPart, Table) {
    for (const auto& c : kDirs) EXPECT_EQ(directory_part(c.path), c.dir) << '"' << c.path << '"';
}

// A "." counts only at the very start; later ones vanish, as in "a/./b/". A ".." is listed as it
// stands and does not cancel the name before it.
TEST(Components, ListsRootLeadingDotParentAndNames) {
    using K = ComponentKind;
    struct Case {
        std::string_view path;
        std::vector<Component> expected;
    };
    const Case cases[] = {
        {"/usr/bin/clang",
         {{K::root, "/"}, {K::name, "usr"}, {K::name, "bin"}, {K::name, "clang"}}},
        {"//a", {{K::root, "/"}, {K::name, "a"}}},
        {"./clang", {{K::leading_dot, "."}, {K::name, "clang"}}},
        {".", {{K::leading_dot, "."}}},
        {"a/./b/", {{K::name, "a"}, {K::name, "b"}}},
        {"../a/..", {{K::parent, ".."}, {K::name, "a"}, {K::parent, ".."}}},
        {".clang", {{K::name, ".clang"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(components(c.path), c.expected) << '"' << c.path << '"';
}

// The comparison is lexical and bytewise: ".." is not resolved and case matters. The \xFF and \xFE
// row would wrongly match if both sides were first converted to lossy text, where each becomes
// U+FFFD.
TEST(SameComponents, IgnoresRepeatedAndTrailingSeparatorsAndDotSegments) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    constexpr Case cases[] = {
        {"/opt/tools/bin/", "/opt/tools/bin", true},
        {"/opt//tools/./bin", "/opt/tools/bin", true},
        {"/", "//", true},
        {"", "", true},
        {"./bin", "bin", false},
        {"a/../b", "b", false},
        {"/a", "a", false},
        {"/a/b", "/a/B", false},
        {"/a/b", "/a/b/c", false},
        {"/d\xFF", "/d\xFE", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_components(c.a, c.b), c.same) << c.a << " ~ " << c.b;
}

// An empty entry gives the bare name; adding a separator there would turn a relative "quarn" into
// "/quarn" at the root. Separators already present are kept, even doubled ones.
TEST(JoinCandidate, PutsOneSeparatorUnlessEntryIsEmptyOrEndsInOne) {
    EXPECT_EQ(join_candidate("/usr/bin", "clang"), "/usr/bin/clang");
    EXPECT_EQ(join_candidate("/usr/bin/", "clang"), "/usr/bin/clang");
    EXPECT_EQ(join_candidate("/usr//bin//", "clang"), "/usr//bin//clang");
    EXPECT_EQ(join_candidate("/", "quarn"), "/quarn");
    EXPECT_EQ(join_candidate("bin", "quarn"), "bin/quarn");
    EXPECT_EQ(join_candidate("", "quarn"), "quarn");
}

TEST(VisitPathEntries, EveryEntryEmptyOnesIncludedUntilTheVisitorStops) {
    // The default `stop_at` equals no entry used below, so those walks run to the end. The
    // collected views point into string literals, which outlive the vector.
    const auto entries = [](std::string_view value, std::string_view stop_at = "\x01") {
        std::vector<std::string_view> seen;
        visit_path_entries(value, [&](std::string_view entry) {
            seen.push_back(entry);
            return entry == stop_at;
        });
        return seen;
    };
    using V = std::vector<std::string_view>;
    // An empty value still holds one empty entry, and n colons give n + 1 entries, so ":::" gives
    // four.
    EXPECT_EQ(entries(""), V{""});
    EXPECT_EQ(entries(":::"), (V{"", "", "", ""}));
    EXPECT_EQ(entries("/a::/b:"), (V{"/a", "", "/b", ""}));
    EXPECT_EQ(entries(" /a:\xFF"), (V{" /a", "\xFF"}));
    // The visitor records an entry before returning true, so "/b" is in the result and "/c" is not
    // visited.
    EXPECT_EQ(entries("/a:/b:/c", "/b"), (V{"/a", "/b"}));
}

}  // namespace
}  // namespace quarn
