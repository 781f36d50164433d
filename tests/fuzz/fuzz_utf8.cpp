// UTF-8 check, step decoding and lossy conversion against the reference reading, and the
// properties the programs rely on: the converted text is always well-formed, ASCII bytes keep
// their places, and well-formed input comes back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "reference_utf8.hpp"
#include "support/utf8.hpp"

namespace {

// The ASCII bytes of `a` and `b` are the same bytes in the same order, with a non-ASCII run
// between two of them in `a` exactly where there is one in `b`.
bool same_ascii_skeleton(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    for (;;) {
        bool gap_a = false;
        bool gap_b = false;
        while (i < a.size() && static_cast<unsigned char>(a[i]) >= 0x80) ++i, gap_a = true;
        while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x80) ++j, gap_b = true;
        if (gap_a != gap_b) return false;
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        if (a[i++] != b[j++]) return false;
    }
}

// Stepping through the input gives back the lossy conversion, one sequence at a time.
void check_steps(std::string_view bytes, const std::string& expected) {
    std::string rebuilt;
    while (!bytes.empty()) {
        const quarn::Utf8Step step = quarn::decode_utf8_step(bytes);
        FUZZ_REQUIRE(step.length >= 1 && step.length <= 4 && step.length <= bytes.size());
        const std::string_view taken = bytes.substr(0, step.length);
        if (step.valid) {
            FUZZ_REQUIRE(fuzzref::well_formed(taken));
            FUZZ_REQUIRE(fuzzref::scalars(taken) == std::u32string(1, step.code_point));
            std::string encoded;
            quarn::append_utf8(encoded, step.code_point);
            FUZZ_REQUIRE(encoded == taken);
            rebuilt.append(taken);
        } else {
            FUZZ_REQUIRE(step.code_point == 0xFFFD);
            rebuilt += "\xEF\xBF\xBD";
        }
        bytes.remove_prefix(step.length);
    }
    FUZZ_REQUIRE(rebuilt == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    bool reference_clean = false;
    const std::string expected = fuzzref::lossy(bytes, &reference_clean);
    FUZZ_REQUIRE(quarn::is_well_formed_utf8(bytes) == reference_clean);

    const std::string text = quarn::to_text_lossy(bytes);
    FUZZ_REQUIRE(text == expected);
    FUZZ_REQUIRE(fuzzref::well_formed(text));
    FUZZ_REQUIRE(quarn::is_well_formed_utf8(text));
    FUZZ_REQUIRE(same_ascii_skeleton(bytes, text));
    if (reference_clean) FUZZ_REQUIRE(text == bytes);
    FUZZ_REQUIRE(quarn::to_text_lossy(text) == text);

    check_steps(bytes, expected);

    // Any 32-bit value encodes as well-formed text: itself when it is a scalar value, else U+FFFD.
    if (size >= 4) {
        const char32_t value =
            static_cast<char32_t>(data[0]) | static_cast<char32_t>(data[1]) << 8 |
            static_cast<char32_t>(data[2]) << 16 | static_cast<char32_t>(data[3]) << 24;
        std::string encoded;
        quarn::append_utf8(encoded, value);
        FUZZ_REQUIRE(fuzzref::well_formed(encoded));
        const bool scalar = value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        FUZZ_REQUIRE(fuzzref::scalars(encoded) == std::u32string(1, scalar ? value : U'\uFFFD'));
    }
    return 0;
}
