#pragma once
// UTF-8 as the programs read it: a strict well-formedness check and the lossy conversion that
// replaces each maximal ill-formed subpart by U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

// One step of decoding at the front of a byte string.
struct Utf8Step {
    char32_t code_point;  // the scalar value when `valid`, else U+FFFD
    std::size_t length;   // bytes consumed: the sequence, or the maximal subpart (always >= 1)
    bool valid;
};

// Decodes the sequence at the front of `bytes` (which must not be empty). A well-formed
// sequence (no overlong form, no surrogate, nothing above U+10FFFF) gives its code point; a
// sequence that breaks off gives its lead byte and the continuation bytes taken so far as one
// invalid step; a byte that cannot begin a sequence is one invalid step by itself.
Utf8Step decode_utf8_step(std::string_view bytes) noexcept;

// True when every byte of `bytes` belongs to a well-formed sequence.
bool is_well_formed_utf8(std::string_view bytes) noexcept;

// `bytes` with every invalid step replaced by U+FFFD (EF BF BD); well-formed input comes back
// unchanged. ASCII bytes never fall inside a replaced step, so splitting at ":" or "/" gives the
// same pieces before and after.
std::string to_text_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quarn
