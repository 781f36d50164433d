#pragma once
// Which characters a quoted value shows as a \u{...} escape rather than as themselves.

namespace quarn {

// True for a code point with the property Grapheme_Extend or of general category Cc, Cf, Cs,
// Co, Cn, Zl, Zp, or Zs other than U+0020 (Unicode 17.0). The table behind it is generated.
bool needs_unicode_escape(char32_t code_point) noexcept;

}  // namespace quarn
