#pragma once
// Paths made canonical by the system, for comparing directories however they are spelled.

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The canonical form realpath gives (absolute, links resolved, without ".", ".." or repeated
// "/"), or nothing when the path cannot be resolved: missing, not searchable, too long, looping
// through links, empty or holding a NUL. Running out of memory on the way is not "cannot be
// resolved" (a spelling of a directory would then stop matching it): it ends the run as a
// failed allocation.
std::optional<std::string> canonical_path(std::string_view path);

}  // namespace quarn
