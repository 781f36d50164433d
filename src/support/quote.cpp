/*
 * Renders bytes for messages in one pass of decoding steps: a well-formed character is copied or
 * escaped, and an ill-formed step is shown by the mode the public function picked. Unquoted text
 * skips this loop and uses the lossy conversion.
 */
#include "support/quote.hpp"

#include "support/unicode_table.hpp"
#include "support/utf8.hpp"

namespace quarn {

namespace {

// For the bytes E2 82 followed by "x", the first mode writes one U+FFFD and the second writes
// \xE2\x82.
enum class IllFormed { kReplacement, kByteEscapes };

// One well-formed character; `encoded` is its UTF-8 bytes as they stood in the input.
void append_character(std::string& out, char32_t code_point, std::string_view encoded) {
    switch (code_point) {
        case U'\0':
            out += "\\0";
            return;
        case U'\t':
            out += "\\t";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\r':
            out += "\\r";
            return;
        case U'"':
            out += "\\\"";
            return;
        case U'\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    if (!needs_unicode_escape(code_point)) {
        out.append(encoded);
        return;
    }
    constexpr char kDigits[] = "0123456789abcdef";
    char digits[8];
    std::size_t count = 0;
    // Digits come out lowest first, so 0x200B is stored as b, 0, 0, 2 and written back reversed as
    // 200b; eight places hold any 32-bit value.
    do {
        digits[count++] = kDigits[code_point & 0xF];
        code_point >>= 4;
    } while (code_point != 0);
    out += "\\u{";
    while (count > 0) out += digits[--count];
    out += '}';
}

std::string quote(std::string_view bytes, IllFormed ill_formed) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    while (!bytes.empty()) {
        const Utf8Step step = decode_utf8_step(bytes);
        const std::string_view encoded = bytes.substr(0, step.length);
        bytes.remove_prefix(step.length);
        if (step.valid) {
            append_character(out, step.code_point, encoded);
        } else if (ill_formed == IllFormed::kReplacement) {
            append_utf8(out, step.code_point);
        } else {
            constexpr char kDigits[] = "0123456789ABCDEF";
            for (const char c : encoded) {
                // Where char is signed, a byte such as 0xE2 would be negative and index outside
                // the digits.
                const auto byte = static_cast<unsigned char>(c);
                out += "\\x";
                out += kDigits[byte >> 4];
                out += kDigits[byte & 0xF];
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string quoted_value(std::string_view text) {
    return quote(text, IllFormed::kReplacement);
}

// A backslash in the path is doubled, so a literal \xFF in a name shows as \\xFF and stays
// distinct from an escaped byte.
std::string quoted_path(std::string_view bytes) {
    return quote(bytes, IllFormed::kByteEscapes);
}

std::string plain_text(std::string_view bytes) {
    return to_text_lossy(bytes);
}

}  // namespace quarn
