#pragma once
// A second reading of UTF-8 for the fuzz targets to hold the runtime against. It works from
// scalar values instead of byte ranges: a run of bytes may continue when some completion of it
// still encodes, in the number of bytes its lead byte announces, a value that needs exactly that
// many bytes and is neither a surrogate nor above U+10FFFF.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzref {

// Bytes a sequence starting with `lead` announces; 0 for a byte that cannot start one by its
// bit pattern (a continuation byte, F8..FF).
inline int announced_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// True when the first `taken` bytes of `bytes` can begin a well-formed sequence of `length`
// bytes (2 to 4).
inline bool can_complete(std::string_view bytes, int taken, int length) {
    static constexpr std::uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    static constexpr std::uint32_t kLongest[5] = {0, 0, 0x7FF, 0xFFFF, 0x10FFFF};
    std::uint32_t value = static_cast<unsigned char>(bytes[0]) & (0xFFu >> (length + 1));
    for (int i = 1; i < taken; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte & 0xC0) != 0x80) return false;
        value = (value << 6) | (byte & 0x3F);
    }
    const int open_bits = 6 * (length - taken);
    const std::uint32_t low = std::max(value << open_bits, kShortest[length]);
    const std::uint32_t high =
        std::min((value << open_bits) | ((1u << open_bits) - 1), kLongest[length]);
    if (low > high) return false;
    return !(low >= 0xD800 && high <= 0xDFFF);
}

// The bytes with every maximal ill-formed subpart replaced by U+FFFD; `well_formed` tells
// whether nothing had to be replaced.
inline std::string lossy(std::string_view bytes, bool* well_formed = nullptr) {
    std::string out;
    bool clean = true;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::string_view rest = bytes.substr(i);
        const int length = announced_length(static_cast<unsigned char>(rest[0]));
        if (length == 1) {
            out += rest[0];
            ++i;
            continue;
        }
        int taken = 1;
        if (length > 1) {
            while (taken < length && static_cast<std::size_t>(taken) < rest.size() &&
                   can_complete(rest, taken + 1, length)) {
                ++taken;
            }
        }
        if (length > 1 && taken == length && can_complete(rest, taken, length)) {
            out.append(rest.substr(0, static_cast<std::size_t>(taken)));
        } else {
            out += "\xEF\xBF\xBD";
            clean = false;
        }
        i += static_cast<std::size_t>(taken);
    }
    if (well_formed != nullptr) *well_formed = clean;
    return out;
}

inline bool well_formed(std::string_view bytes) {
    bool clean = false;
    lossy(bytes, &clean);
    return clean;
}

// The scalar values of well-formed text, first to last.
inline std::u32string scalars(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = announced_length(lead);
        std::uint32_t value = length == 1 ? lead : lead & (0xFFu >> (length + 1));
        for (int k = 1; k < length; ++k) {
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out += static_cast<char32_t>(value);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace fuzzref
