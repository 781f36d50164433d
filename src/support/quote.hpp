#pragma once
// How values appear in messages: quoted value, quoted path and plain text.

#include <string>
#include <string_view>

namespace quarn {

// `text` between double quotes, with NUL, tab, line feed and carriage return as \0 \t \n \r,
// a double quote as \", a backslash as \\, and every character that needs_unicode_escape as
// \u{hex}. The single quote and U+FFFD stand as themselves. Ill-formed sequences (which a text
// should not hold) are shown as U+FFFD. The result never holds a raw control character.
std::string quoted_value(std::string_view text);

// A path (any bytes) between double quotes: well-formed runs as in quoted_value, and each byte
// that is not part of a well-formed sequence as \xHH (upper-case hex), one escape per byte.
std::string quoted_path(std::string_view bytes);

// The bytes as text with replacement characters, no quotes, no escapes.
std::string plain_text(std::string_view bytes);

}  // namespace quarn
