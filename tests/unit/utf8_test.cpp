/*
 * Checks the decoder, the lossy conversion and the encoder at the edges of each sequence length
 * and of the surrogate gap. The step table fixes how many bytes one decoding step takes, and the
 * lossy table shows the same rule over whole strings, one U+FFFD per failed step. The encoder is
 * then checked through the decoder, so a fault in decoding can also show up as a round-trip
 * failure.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quarn {
namespace {

using namespace std::string_view_literals;

// U+FFFD as UTF-8, for building expected texts.
#define FFFD "\xEF\xBF\xBD"

// `length` is how far a caller advances, so it is at least 1 even for a failed step. `valid` is
// needed because a real U+FFFD in the input gives the same code point as a failure.
struct StepCase {
    std::string_view bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
};
// A worked row: E2 82 AC carries the bits 0x2, 0x02 and 0x2C, and 0x2000 + 0x80 + 0x2C is 0x20AC.
constexpr StepCase kSteps[] = {
    {"A", U'A', 1, true},
    {"\0x"sv, 0, 1, true},
    {"\xC2\x80", 0x80, 2, true},
    {"\xC3\xA9", 0xE9, 2, true},
    {"\xDF\xBF", 0x7FF, 2, true},
    {"\xE0\xA0\x80", 0x800, 3, true},
    {"\xE2\x82\xAC", 0x20AC, 3, true},
    {"\xED\x9F\xBF", 0xD7FF, 3, true},  // just below the surrogates
    {"\xEE\x80\x80", 0xE000, 3, true},  // just above them
    {"\xEF\xBF\xBF", 0xFFFF, 3, true},
    {"\xF0\x90\x80\x80", 0x10000, 4, true},
    {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
    // Bytes that never begin a sequence.
    {"\x80", 0xFFFD, 1, false},
    {"\xBF\x80", 0xFFFD, 1, false},
    {"\xC0\x80", 0xFFFD, 1, false},  // overlong NUL
    {"\xC1\xBF", 0xFFFD, 1, false},
    {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
    {"\xFF", 0xFFFD, 1, false},
    // The second byte is out of the lead's range: overlong, surrogate, above U+10FFFF.
    {"\xE0\x80\x80", 0xFFFD, 1, false},
    {"\xE0\x9F\xBF", 0xFFFD, 1, false},
    {"\xED\xA0\x80", 0xFFFD, 1, false},
    {"\xF0\x80\x80\x80", 0xFFFD, 1, false},
    {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
    {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
    // Broken off: the lead and the continuation bytes taken so far.
    {"\xC3", 0xFFFD, 1, false},
    {"\xC3(", 0xFFFD, 1, false},
    {"\xE2\x82", 0xFFFD, 2, false},
    {"\xE2\x82"
     "A",
     0xFFFD, 2, false},
    {"\xF0\x9F\x98", 0xFFFD, 3, false},
    {"\xF0\x9F\x98:", 0xFFFD, 3, false},
    {"\xF0\x9F\x98\xC0", 0xFFFD, 3, false},
};

TEST(DecodeUtf8Step, Table) {
    for (const auto& c : kSteps) {
        const Utf8Step step = decode_utf8_step(c.bytes);
        EXPECT_EQ(step.code_point, c.code_point) << testing::PrintToString(c.bytes);
        EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.bytes);
    }
}

struct LossyCase {
    std::string_view bytes;
    std::string_view text;
};
// ED A0 80 gives three replacements because A0 may not follow ED, so each byte fails alone. E2 82
// gives one, since both bytes could still begin a valid sequence.
constexpr LossyCase kLossy[] = {
    {"", ""},
    {"cargo", "cargo"},
    {"a\0b"sv, "a\0b"sv},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
    {"\xEF\xBF\xBD", FFFD},  // U+FFFD itself is well-formed
    {"\xC0\x80", FFFD FFFD},
    {"\xED\xA0\x80", FFFD FFFD FFFD},
    {"\xE0\x80\x80", FFFD FFFD FFFD},
    {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
    {"\xF5\x80", FFFD FFFD},
    {"\xE2\x82", FFFD},
    {"x\xE2\x82", "x" FFFD},
    {"\xF0\x9F\x98:", FFFD ":"},
    {"/a\xC3/b", "/a" FFFD "/b"},
    {"\xFF\xFE", FFFD FFFD},
    {"\xC3\xC3\xA9", FFFD "\xC3\xA9"},
};

TEST(ToTextLossy, ReplacesMaximalSubparts) {
    for (const auto& c : kLossy) {
        EXPECT_EQ(to_text_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
        // Well-formed input is exactly the input that the conversion leaves unchanged.
        EXPECT_EQ(is_well_formed_utf8(c.bytes), c.bytes == c.text)
            << testing::PrintToString(c.bytes);
    }
}

TEST(AppendUtf8, RoundTripsEveryScalarValue) {
    std::string encoded;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Jumps over the surrogates D800 to DFFF, which have no encoding of their own and would
        // fail the round trip.
        if (cp == 0xD800) cp = 0xE000;
        // append_utf8 adds to what is there; without this the decoder would read the first
        // character again.
        encoded.clear();
        append_utf8(encoded, cp);
        const Utf8Step step = decode_utf8_step(encoded);
        ASSERT_TRUE(step.valid) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(step.code_point, cp) << std::hex << static_cast<unsigned>(cp);
        // Equal lengths show that the encoder wrote no bytes beyond the one sequence.
        ASSERT_EQ(step.length, encoded.size()) << std::hex << static_cast<unsigned>(cp);
    }
}

// The values are the first and last surrogate and the first number above the Unicode range.
TEST(AppendUtf8, NonScalarValuesBecomeReplacement) {
    for (const char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        // The leading "x" shows that existing text is kept when a replacement is appended.
        std::string out = "x";
        append_utf8(out, cp);
        EXPECT_EQ(out, "x" FFFD) << std::hex << static_cast<unsigned>(cp);
    }
}

#undef FFFD

}  // namespace
}  // namespace quarn
