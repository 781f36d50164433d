/*
 * Splits paths into components with one forward-only cursor, and answers each question about a
 * path's parts by running that cursor from the start. Results are views into the caller's bytes,
 * so that storage must outlive them. Joining works on raw bytes instead and parses no components.
 */
#include "support/path.hpp"

namespace quarn {

// `pos_` is 0 only before the first component of a non-empty path, since each branch moves it
// forward; that keeps the root and leading "." rules from applying again further in.
std::optional<Component> ComponentCursor::next() noexcept {
    const std::size_t size = path_.size();
    if (pos_ == 0 && size > 0) {
        if (path_[0] == '/') {
            while (pos_ < size && path_[pos_] == '/') ++pos_;
            return Component{ComponentKind::root, path_.substr(0, 1)};
        }
        // "./a" gives a leading dot and then "a"; ".a" and ".." fail this test and go to the
        // segment loop.
        if (path_[0] == '.' && (size == 1 || path_[1] == '/')) {
            pos_ = 1;
            return Component{ComponentKind::leading_dot, path_.substr(0, 1)};
        }
    }
    while (pos_ < size) {
        while (pos_ < size && path_[pos_] == '/') ++pos_;
        const std::size_t start = pos_;
        while (pos_ < size && path_[pos_] != '/') ++pos_;
        const std::string_view segment = path_.substr(start, pos_ - start);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") return Component{ComponentKind::parent, segment};
        return Component{ComponentKind::name, segment};
    }
    return std::nullopt;
}

std::vector<Component> components(std::string_view path) {
    std::vector<Component> list;
    ComponentCursor cursor(path);
    while (auto component = cursor.next()) list.push_back(*component);
    return list;
}

bool same_components(std::string_view a, std::string_view b) noexcept {
    ComponentCursor left(a);
    ComponentCursor right(b);
    for (;;) {
        const auto x = left.next();
        const auto y = right.next();
        // Lists of different length end at different steps and are unequal: "a//b/." equals "a/b",
        // but "./a" differs from "a".
        if (!x || !y) return !x && !y;
        if (*x != *y) return false;
    }
}

namespace {

// The last two components: the directory part ends where the one before the last ends.
struct Tail {
    std::optional<Component> last;
    std::optional<Component> before_last;
};

Tail tail_of(std::string_view path) noexcept {
    Tail tail;
    ComponentCursor cursor(path);
    while (auto component = cursor.next()) {
        tail.before_last = tail.last;
        tail.last = component;
    }
    return tail;
}

}  // namespace

std::optional<std::string_view> file_name(std::string_view path) noexcept {
    const auto last = tail_of(path).last;
    if (!last || last->kind != ComponentKind::name) return std::nullopt;
    return last->text;
}

std::optional<std::string_view> file_stem(std::string_view path) noexcept {
    const auto name = file_name(path);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name->substr(0, dot);
}

std::optional<std::string_view> directory_part(std::string_view path) noexcept {
    const Tail tail = tail_of(path);
    if (!tail.last || tail.last->kind == ComponentKind::root) return std::nullopt;
    // A lone component such as "cargo" has an empty directory part, which a caller can tell from
    // none.
    if (!tail.before_last) return path.substr(0, 0);
    // Components are views into `path`, so the end of the one before the last marks where the
    // directory part stops; separators and "." segments after it are thereby left out.
    const std::size_t end = static_cast<std::size_t>(tail.before_last->text.data() +
                                                     tail.before_last->text.size() - path.data());
    // "/usr//bin/" is cut after "usr" and gives "/usr"; "/cargo" is cut after the root and gives
    // "/".
    return path.substr(0, end);
}

void join_candidate(std::string& out, std::string_view entry, std::string_view name) {
    // `entry` and `name` must not view into `out`, which is emptied before they are read.
    out.clear();
    out.reserve(entry.size() + 1 + name.size());
    out.append(entry);
    // A "/" after an empty entry would turn "clang" into "/clang", a file in the root directory.
    if (!entry.empty() && entry.back() != '/') out.push_back('/');
    out.append(name);
}

std::string join_candidate(std::string_view entry, std::string_view name) {
    std::string candidate;
    join_candidate(candidate, entry, name);
    return candidate;
}

}  // namespace quarn
