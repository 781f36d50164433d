// Quoted value, quoted path and plain text: every rendering is one line between double quotes
// with no raw control character, uses each escape only where the rules call for it, and reads
// back to what it shows: the path form to the exact input bytes, the value form to the input as
// text with replacement characters. Which characters must be escaped comes from the generated
// table, taken as given here: .ci/run checks the table itself by making it again from the Unicode
// data, and the unit tests pin characters of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "reference_utf8.hpp"
#include "support/quote.hpp"
#include "support/unicode_table.hpp"
#include "support/utf8.hpp"

namespace {

int hex_digit(char c, bool upper) {
    if (c >= '0' && c <= '9') return c - '0';
    if (upper && c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (!upper && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Characters that never stand raw in a rendering: C0 and C1 controls, DEL, the line and
// paragraph separators. Written out here rather than taken from the generated table.
bool raw_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Reads a rendering back into the bytes it stands for, or nothing when it breaks the rules of
// the form: a quote or backslash left raw, a character left raw that must be escaped, an escape
// used where the character may stand as itself, hex digits in the wrong case or with leading
// zeros, or \x in a value.
std::optional<std::string> read_back(std::string_view rendering, bool path_form) {
    if (rendering.size() < 2 || rendering.front() != '"' || rendering.back() != '"') {
        return std::nullopt;
    }
    const std::string_view inner = rendering.substr(1, rendering.size() - 2);
    if (!fuzzref::well_formed(inner)) return std::nullopt;
    const std::u32string chars = fuzzref::scalars(inner);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == U'"') return std::nullopt;
        if (c != U'\\') {
            if (raw_control(c) || quarn::needs_unicode_escape(c)) return std::nullopt;
            quarn::append_utf8(out, c);
            continue;
        }
        if (++i == chars.size()) return std::nullopt;
        switch (chars[i]) {
            case U'0':
                out += '\0';
                break;
            case U't':
                out += '\t';
                break;
            case U'n':
                out += '\n';
                break;
            case U'r':
                out += '\r';
                break;
            case U'"':
                out += '"';
                break;
            case U'\\':
                out += '\\';
                break;
            case U'x': {
                if (!path_form || i + 2 >= chars.size() || chars[i + 1] > 0x7F ||
                    chars[i + 2] > 0x7F) {
                    return std::nullopt;
                }
                const int high = hex_digit(static_cast<char>(chars[i + 1]), true);
                const int low = hex_digit(static_cast<char>(chars[i + 2]), true);
                if (high < 0 || low < 0) return std::nullopt;
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            case U'u': {
                if (++i == chars.size() || chars[i] != U'{') return std::nullopt;
                char32_t value = 0;
                std::size_t digits = 0;
                while (++i < chars.size() && chars[i] != U'}') {
                    const int d =
                        chars[i] > 0x7F ? -1 : hex_digit(static_cast<char>(chars[i]), false);
                    if (d < 0 || digits == 6 ||
                        (digits == 0 && d == 0 &&
                         (i + 1 == chars.size() || chars[i + 1] != U'}'))) {
                        return std::nullopt;
                    }
                    value = value * 16 + static_cast<char32_t>(d);
                    ++digits;
                }
                if (i == chars.size() || digits == 0) return std::nullopt;
                // Only characters without a backslash form of their own take this escape.
                if (!quarn::needs_unicode_escape(value) || value == 0 || value == U'\t' ||
                    value == U'\n' || value == U'\r') {
                    return std::nullopt;
                }
                // A surrogate cannot stand in text; the value form never holds one.
                if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
                quarn::append_utf8(out, value);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = fuzzref::lossy(bytes);

    FUZZ_REQUIRE(quarn::plain_text(bytes) == text);

    const std::string value = quarn::quoted_value(bytes);
    const std::string path = quarn::quoted_path(bytes);
    for (const std::string* rendering : {&value, &path}) {
        FUZZ_REQUIRE(fuzzref::well_formed(*rendering));
        for (const char32_t c : fuzzref::scalars(*rendering)) FUZZ_REQUIRE(!raw_control(c));
    }

    const auto value_read = read_back(value, false);
    FUZZ_REQUIRE(value_read.has_value());
    FUZZ_REQUIRE(*value_read == text);

    const auto path_read = read_back(path, true);
    FUZZ_REQUIRE(path_read.has_value());
    FUZZ_REQUIRE(*path_read == bytes);

    // Text that is already well-formed renders the same either way.
    if (fuzzref::well_formed(bytes)) FUZZ_REQUIRE(value == path);
    FUZZ_REQUIRE(quarn::quoted_value(text) == value);
    return 0;
}
