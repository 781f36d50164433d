#include "support/utf8.hpp"

namespace quarn {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

constexpr Utf8Step broken_off(std::size_t length) noexcept {
    return {0xFFFD, length, false};
}

}  // namespace

Utf8Step decode_utf8_step(std::string_view bytes) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {lead, 1, true};

    // The table of well-formed sequences: the lead byte fixes how many continuation bytes follow
    // and narrows the range of the first one, which is what rules out overlong forms (E0, F0),
    // surrogates (ED) and code points above U+10FFFF (F4).
    std::size_t continuations;
    char32_t code_point;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return broken_off(1);  // 80..C1 and F5..FF never begin a sequence
    }

    for (std::size_t i = 1; i <= continuations; ++i) {
        // Stopping at the first byte that does not fit makes the step the maximal subpart, so
        // that byte (often ASCII) starts the next step.
        if (i == bytes.size()) return broken_off(i);
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < low || byte > high) return broken_off(i);
        code_point = (code_point << 6) | (byte & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {code_point, continuations + 1, true};
}

bool is_well_formed_utf8(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const Utf8Step step = decode_utf8_step(bytes);
        if (!step.valid) return false;
        bytes.remove_prefix(step.length);
    }
    return true;
}

std::string to_text_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Step step = decode_utf8_step(bytes);
        if (step.valid) {
            text.append(bytes.substr(0, step.length));
        } else {
            text.append(kReplacement);
        }
        bytes.remove_prefix(step.length);
    }
    return text;
}

void append_utf8(std::string& out, char32_t code_point) {
    // A surrogate or a value above U+10FFFF has no encoding; writing U+FFFD keeps `out` text.
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
        out.append(kReplacement);
    } else if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}  // namespace quarn
