// quarn-clang-shim: started as clang or clang++, it finds the real compiler on PATH outside the
// directory it lives in (clang-cl when the arguments name an MSVC target) and replaces itself
// with it, handing on the arguments and the environment exactly as it received them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/canonical.hpp"
#include "support/diag.hpp"
#include "support/path.hpp"
#include "support/process.hpp"
#include "support/quote.hpp"
#include "support/shim_note.hpp"
#include "support/utf8.hpp"

namespace {

// The shim passes over its own directory, but a link to it or a copy of it (another build, an
// old install) may still stand on PATH under a compiler's name. Handing the call to such a file
// starts the shim again with the same arguments and the same PATH, and two copies in two
// directories would hand it back and forth forever. So every build carries this note, the same
// in all of them, and the search skips any candidate that carries it. It is an ordinary ELF
// note, which the linker places in a PT_NOTE segment next to the program headers, so a look at
// the first few KiB of a candidate finds it without reading a whole compiler.
[[gnu::section(".note.quarn.clang-shim"), gnu::used,
  gnu::aligned(4)]] constexpr quarn::ShimNote kShimNote = quarn::shim_note();

// The running executable as the system resolved it, read whole however long it is.
std::optional<std::string> running_executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The directory the shim's executable lives in, links followed; when /proc cannot tell, the
// directory that argv[0] names. Not made canonical here: same_directory does that per entry.
std::optional<std::string> find_own_directory(std::string_view argv0_text) {
    if (const auto executable = running_executable_path()) {
        if (const auto directory = quarn::directory_part(*executable)) {
            return std::string(*directory);
        }
    }
    if (const auto directory = quarn::directory_part(argv0_text)) return std::string(*directory);
    return std::nullopt;
}

// A path that cannot be resolved (missing, not searchable, holding a NUL) stands for itself.
std::string canonical_or_self(std::string_view path) {
    std::optional<std::string> canonical = quarn::canonical_path(path);
    return canonical ? std::move(*canonical) : std::string(path);
}

// An entry names our own directory when both resolve to the same place. Both are resolved on
// every call, so a directory that appears or goes while the search runs is seen as it is now.
// Entries that cannot be resolved are compared as written: "bin/" and "bin" still match, but
// "./bin" and "bin" don't.
bool same_directory(std::string_view entry, std::string_view own_directory) {
    const std::string entry_canonical = canonical_or_self(entry);
    const std::string own_canonical = canonical_or_self(own_directory);
    return quarn::same_components(entry_canonical, own_canonical);
}

// Whether the file at `path` is a build of this shim (see holds_shim_note). Nothing when the
// file cannot be read at all (it may be executable without being readable). When the shim has no
// descriptor (or kernel memory) left to open it with, the file counts as the shim: a copy of the
// shim started in that state would be just as blind and hand the call straight back, so the
// search passes over it. The open does not wait: a FIFO put in the file's place since its status
// query would otherwise hold the shim (and the build) until somebody opened its other end. A file
// that the open descriptor shows to be anything but a regular file is not the shim.
std::optional<bool> carries_shim_note(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) return true;
        return std::nullopt;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    char buffer[quarn::kShimNoteSearchBytes];
    const ssize_t length = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    if (length < 0) return std::nullopt;
    return quarn::holds_shim_note(std::string_view(buffer, static_cast<std::size_t>(length)));
}

std::optional<struct stat> status_of(const char* path) {
    struct stat status;
    if (::stat(path, &status) != 0) return std::nullopt;
    return status;
}

// The running executable's file, for telling a link to it: as /proc/self/exe shows it, or, where
// /proc cannot tell, the file that argv[0] names when it holds a "/" (links followed). argv[0] is
// taken as the bytes received, which name the file even where they are not valid text.
std::optional<struct stat> running_executable_status(const char* argv0) {
    if (auto status = status_of("/proc/self/exe")) return status;
    if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) return status_of(argv0);
    return std::nullopt;
}

// The first regular file named `name` on PATH outside our own directory that is not the shim
// itself. A candidate is accepted when:
//   1. its entry is not our own directory (empty entries included, compared after resolving);
//   2. it is a regular file, links followed; permissions are not looked at, so a file we
//      cannot execute still ends the search and the hand-off reports why;
//   3. it is not the running executable (a link or hard link to it, or our own file reached
//      through an empty entry from our own directory) and carries no shim note (a copy or
//      another build), either of which would start the shim again.
// An empty entry's candidate is returned as "./NAME", so that execvp runs the file tested here
// instead of looking the bare name up on PATH again. `argv0` is argv[0] as received, which
// stands for the running executable where /proc is missing.
std::optional<std::string> find_real_compiler(std::string_view name, std::string_view argv0_text,
                                              const char* argv0) {
    const char* path_value = std::getenv("PATH");
    const std::string search_path = path_value != nullptr ? path_value : "";
    const std::optional<std::string> own_directory = find_own_directory(argv0_text);

    bool running_looked_up = false;
    std::optional<struct stat> running;
    const auto is_running_executable = [&](const struct stat& status) {
        if (!running_looked_up) {
            running = running_executable_status(argv0);
            running_looked_up = true;
        }
        return running && running->st_dev == status.st_dev && running->st_ino == status.st_ino;
    };

    std::string candidate;
    bool found = false;
    quarn::visit_path_entries(search_path, [&](std::string_view entry) {
        if (own_directory && same_directory(entry, *own_directory)) return false;
        quarn::join_candidate(candidate, entry.empty() ? "." : entry, name);
        const auto status = status_of(candidate.c_str());
        if (!status || !S_ISREG(status->st_mode)) return false;
        // The running executable carries the note too, so for a candidate that can be read the
        // note alone decides; only one that cannot (executable, not readable) needs the check
        // against the running executable's identity, which then costs a call of its own.
        const std::optional<bool> shim = carries_shim_note(candidate);
        found = !(shim ? *shim : is_running_executable(*status));
        return found;
    });
    if (!found) return std::nullopt;
    return candidate;
}

// An MSVC target in either spelling: "--target=TRIPLE" or "--target" followed by "TRIPLE",
// the triple ending in "-pc-windows-msvc". The texts are ASCII, so the bytes are compared as
// received; a replaced invalid sequence could never have matched them either.
bool targets_msvc(std::span<const char* const> args) {
    constexpr std::string_view kSeparate = "--target";
    constexpr std::string_view kJoined = "--target=";
    constexpr std::string_view kSuffix = "-pc-windows-msvc";
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string_view arg = args[index];
        if (arg.starts_with(kJoined) && arg.substr(kJoined.size()).ends_with(kSuffix)) return true;
        if (arg == kSeparate && index + 1 < args.size() &&
            std::string_view(args[index + 1]).ends_with(kSuffix)) {
            return true;
        }
    }
    return false;
}

// Returns only when the compiler could not be started, after saying why.
void exec_compiler(const std::string& path, std::span<const char* const> args) {
    const int error = quarn::replace_process(path.c_str(), args);
    quarn::write_message(
        {"exec(", quarn::quoted_path(path), ") failed: ", quarn::system_error_text(error)});
}

struct StemEntry {
    std::string_view stem;
    std::string_view compiler;
};

constexpr StemEntry kStems[] = {
    {"quarn-clang-shim", "clang"},
    {"clang++", "clang++"},
    {"clang", "clang"},
};

std::optional<std::string_view> base_compiler(std::string_view argv0_text) {
    const auto stem = quarn::file_stem(argv0_text);
    if (!stem) return std::nullopt;
    for (const auto& entry : kStems) {
        if (*stem == entry.stem) return entry.compiler;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    quarn::start_process("quarn-clang-shim");
    const std::string argv0_text = argc > 0 ? quarn::to_text_lossy(argv[0]) : std::string();

    const auto base = base_compiler(argv0_text);
    if (!base) {
        quarn::write_message({"unrecognized argv[0] basename ", quarn::quoted_value(argv0_text),
                              "; expected one of: clang, clang++, quarn-clang-shim"});
        return 2;
    }

    // An accepted stem came from argv[0], so there is one.
    const std::span<const char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
    const bool msvc = targets_msvc(args);
    const std::string_view wanted = msvc ? "clang-cl" : *base;

    const auto compiler = find_real_compiler(wanted, argv0_text, argv[0]);
    if (!compiler) {
        if (msvc) {
            quarn::write_message({"detected --target=*-pc-windows-msvc in argv but `",
                                  quarn::plain_text(wanted), "` is not on PATH"});
        } else {
            quarn::write_message({"passthrough mode but `", quarn::plain_text(wanted),
                                  "` is not on PATH after stripping the shim's own directory"});
        }
        return 127;
    }

    exec_compiler(*compiler, args);
    return 126;
}
