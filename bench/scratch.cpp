/*
 * Builds a temporary tree of copied programs, symbolic links, a shell wrapper and empty
 * directories, and deletes it again. lay_out_scratch creates the root, derives the paths from it
 * and then runs the helpers in order. Each helper reports failure by returning false with the
 * caller's error text set, which stops the rest and has the partial tree removed. After a success
 * the tree stays until the caller hands the Scratch to remove_scratch.
 */
#include "scratch.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace quarn::bench {

namespace {

// Every program is a fresh copy, made the same way: how a file came into the page cache changes
// what starting it costs (the same bytes hard-linked from the linker's output started a tenth of
// the floor slower than a copy, with as many page faults), and the comparison must not hang on
// which program happened to be written how.
bool place_program(const std::string& from, const std::string& to, std::string& error) {
    std::error_code ec;
    fs::copy_file(from, to, ec);
    // Both steps share ec, so the mode is set only after a good copy; otherwise its outcome would
    // replace the copy's error.
    if (!ec) {
        fs::permissions(to,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    }
    if (ec) error = "cannot place " + from + " at " + to + ": " + ec.message();
    return !ec;
}

bool make_link(const std::string& target, const std::string& link, std::string& error) {
    std::error_code ec;
    // The target is stored as written, so a bare name such as "quarn-bench-floor" resolves in the
    // link's own directory.
    fs::create_symlink(target, link, ec);
    if (ec) error = "cannot link " + link + ": " + ec.message();
    return !ec;
}

bool make_directory(const std::string& dir, std::string& error) {
    std::error_code ec;
    // The parent must exist already, and a directory that is already there counts as success.
    fs::create_directory(dir, ec);
    if (ec) error = "cannot create " + dir + ": " + ec.message();
    return !ec;
}

bool write_sh_wrapper(const std::string& path, const std::string& target, std::string& error) {
    {
        // The inner block closes the stream before the mode is changed.
        std::ofstream out(path);
        out << "#!/bin/sh\nexec " << target << " \"$@\"\n";
        if (!out) {
            error = "cannot write " + path;
            return false;
        }
    }
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    if (ec) error = "cannot make " + path + " executable: " + ec.message();
    return !ec;
}

}  // namespace

std::optional<Scratch> lay_out_scratch(const ScratchInputs& inputs, std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. With /var/tmp the pattern is /var/tmp/quarn-bench.XXXXXX,
    // and mkdtemp overwrites the X's in place, so pattern then holds the real name.
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quarn-bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot create a directory from " + pattern;
        return std::nullopt;
    }
    std::error_code ec;
    Scratch s;
    s.root = fs::canonical(pattern, ec).string();
    // A failed canonical yields an empty path, which would put everything below "/", so the name
    // from mkdtemp is used instead.
    if (ec) s.root = pattern;
    s.floor_dir = s.root + "/floor";
    s.cc = s.floor_dir + "/cc";
    s.shim_dir = s.root + "/shim";
    s.clang_dir = s.root + "/clang-shim";
    s.tools_dir = s.root + "/tools";
    s.rustc = s.shim_dir + "/rustc";
    s.clang = s.clang_dir + "/clang";
    s.sh_wrapper = s.root + "/wrapper.sh";

    // Each directory comes before its contents, and && stops at the first failure, so error
    // describes that one.
    bool ok = make_directory(s.floor_dir, error) &&
              place_program(inputs.floor, s.floor_dir + "/quarn-bench-floor", error) &&
              make_link("quarn-bench-floor", s.cc, error) && make_directory(s.shim_dir, error) &&
              make_directory(s.clang_dir, error) && make_directory(s.tools_dir, error) &&
              place_program(inputs.target, s.tools_dir + "/quarn", error) &&
              place_program(inputs.target, s.tools_dir + "/clang", error) &&
              write_sh_wrapper(s.sh_wrapper, inputs.target, error);
    // Without a shim its directory stays empty, and s.rustc names a file that does not exist.
    if (ok && !inputs.shim.empty()) {
        ok = place_program(inputs.shim, s.shim_dir + "/quarn-shim", error) &&
             make_link("quarn-shim", s.rustc, error);
    }
    if (ok && !inputs.clang_shim.empty()) {
        ok = place_program(inputs.clang_shim, s.clang_dir + "/quarn-clang-shim", error) &&
             make_link("quarn-clang-shim", s.clang, error);
    }
    for (int i = 0; ok && i < inputs.fillers; ++i) {
        char name[16];
        // 7 gives "/p0007"; the largest int needs 12 characters and the NUL, which fits.
        std::snprintf(name, sizeof name, "/p%04d", i);
        s.fillers.push_back(s.root + name);
        ok = make_directory(s.fillers.back(), error);
    }
    if (!ok) {
        // error still holds the first failure, since the removal reports nothing.
        remove_scratch(s);
        return std::nullopt;
    }
    return s;
}

void remove_scratch(const Scratch& scratch) {
    std::error_code ec;
    // Links are removed, not followed; a failure is ignored.
    fs::remove_all(scratch.root, ec);
}

std::string path_of(const std::vector<std::string>& entries) {
    std::string path;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // {"a", "b"} gives "a:b", and no entries give an empty string.
        if (i != 0) path += ':';
        path += entries[i];
    }
    return path;
}

}  // namespace quarn::bench
