#include "support/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/unicode_table.hpp"

namespace quarn {
namespace {

using namespace std::string_view_literals;

struct QuoteCase {
    std::string_view input;
    std::string_view quoted;
};

// Characters read the same in a quoted value and a quoted path.
constexpr QuoteCase kCharacters[] = {
    {"", R"("")"},
    {"/opt/it's/clang", R"("/opt/it's/clang")"},
    {"a b", R"("a b")"},
    {"say \"hi\"", R"("say \"hi\"")"},
    {"C:\\tools\\", R"("C:\\tools\\")"},
    {"\0|\t|\n|\r"sv, R"("\0|\t|\n|\r")"},
    {"\x01", R"("\u{1}")"},
    {"\x1B[0m", R"("\u{1b}[0m")"},
    {"\x7F", R"("\u{7f}")"},
    {"\xC2\x85", R"("\u{85}")"},   // NEXT LINE, Cc
    {"\u00A0", R"("\u{a0}")"},     // NO-BREAK SPACE, Zs
    {"\u00AD", R"("\u{ad}")"},     // SOFT HYPHEN, Cf
    {"e\u0301", R"("e\u{301}")"},  // COMBINING ACUTE ACCENT, Grapheme_Extend
    {"\uFF9E", R"("\u{ff9e}")"},   // Lm, but Grapheme_Extend
    {"\u0378", R"("\u{378}")"},    // unassigned
    {"\u200B", R"("\u{200b}")"},   // ZERO WIDTH SPACE, Cf
    {"\u2028|\u2029", R"("\u{2028}|\u{2029}")"},
    {"\u3000", R"("\u{3000}")"},  // IDEOGRAPHIC SPACE, Zs
    {"\uE000", R"("\u{e000}")"},  // private use
    {"\uFEFF", R"("\u{feff}")"},
    {"\xEF\xBF\xBE", R"("\u{fffe}")"},  // noncharacter, Cn
    {"\U000E0001", R"("\u{e0001}")"},   // LANGUAGE TAG, Cf
    {"\U0010FFFF", R"("\u{10ffff}")"},
    {"\xC3\xA9", "\"\xC3\xA9\""},
    {"\uFFFD", "\"\uFFFD\""},
    {"\U0001F600", "\"\U0001F600\""},
    {"\u4E2D\u6587", "\"\u4E2D\u6587\""},
};

TEST(QuotedValue, Characters) {
    for (const auto& c : kCharacters) {
        EXPECT_EQ(quoted_value(c.input), c.quoted) << testing::PrintToString(c.input);
    }
}

TEST(QuotedPath, Characters) {
    for (const auto& c : kCharacters) {
        EXPECT_EQ(quoted_path(c.input), c.quoted) << testing::PrintToString(c.input);
    }
}

// Assigned in Unicode 16.0 (U+1C89, U+1E5D0) and 17.0 (U+20C1, U+10940): a table built from
// older data holds them as unassigned and would escape them.
constexpr std::string_view kRecentLetters[] = {
    "\u1C89",      // CYRILLIC CAPITAL LETTER TJE
    "\U0001E5D0",  // OL ONAL LETTER O
    "\u20C1",      // SAUDI RIYAL SIGN
    "\U00010940",  // SIDETIC LETTER N01
};

TEST(QuotedValue, UnicodeSeventeenCharacters) {
    for (const auto text : kRecentLetters) {
        EXPECT_EQ(quoted_value(text), "\"" + std::string(text) + "\"")
            << testing::PrintToString(text);
    }
}

TEST(QuotedValue, IllFormedShowsAsReplacement) {
    EXPECT_EQ(quoted_value("a\xFF"
                           "b\xE2\x82"),
              "\"a\uFFFD"
              "b\uFFFD\"");
}

TEST(QuotedPath, IllFormedBytes) {
    constexpr QuoteCase kPaths[] = {
        {"\xFF", R"("\xFF")"},
        {"\xC3/", R"("\xC3/")"},
        {"\xAB\xCD", R"("\xAB\xCD")"},
        {"\xC0\x80", R"("\xC0\x80")"},
        {"\xED\xA0\x80", R"("\xED\xA0\x80")"},
        {"/bin/\xF0\x9F\x98:\n", R"("/bin/\xF0\x9F\x98:\n")"},
        {"\xE2\x82", R"("\xE2\x82")"},
        {"\xC3\xC3\xA9\x1B", "\"\\xC3\xC3\xA9\\u{1b}\""},
    };
    for (const auto& c : kPaths) {
        EXPECT_EQ(quoted_path(c.input), c.quoted) << testing::PrintToString(c.input);
    }
}

TEST(PlainText, NoQuotesNoEscapes) {
    EXPECT_EQ(plain_text(""), "");
    EXPECT_EQ(plain_text("say \"hi\"\t\\\n"), "say \"hi\"\t\\\n");
    EXPECT_EQ(plain_text("/usr/\xFF"
                         "bin:\xC3"),
              "/usr/\uFFFD"
              "bin:\uFFFD");
}

// The first 256 code points, straight from the character data: Cc is 00..1F and 7F..9F,
// U+00A0 is Zs, U+00AD is Cf. This covers the ASCII shortcut and where the table takes over.
TEST(NeedsUnicodeEscape, LatinOne) {
    for (char32_t cp = 0; cp <= 0xFF; ++cp) {
        const bool expected = cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD;
        EXPECT_EQ(needs_unicode_escape(cp), expected) << std::hex << static_cast<unsigned>(cp);
    }
}

}  // namespace
}  // namespace quarn
