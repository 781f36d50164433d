/*
 * Builds a throwaway directory tree and fills it with the files, links and fifos a test asks for.
 * The creating methods of TempTree turn a relative name into an absolute path under root_, make
 * its parents and then the entry itself. A failed system call on that way throws through fail,
 * while remove_tree, run by the destructor, ignores failures. The paths handed out are good only
 * while the TempTree lives.
 */
#include "rig/fixture.hpp"

#include "rig/probe_record.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rig {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error("fixture: " + what + " " + path + ": " + std::strerror(errno));
}

void make_parents(const std::string& path) {
    // Searching from index 1 skips the leading slash, and the last component is left to the
    // caller: "/tmp/t/a/b" gives "/tmp", "/tmp/t" and "/tmp/t/a". A directory that is already
    // there is fine.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", dir);
    }
}

// Removes a tree without following symbolic links, first making each directory writable and
// searchable again so that tests may leave directories with any mode behind.
void remove_tree(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                // Following these two would recurse without end or climb out of the tree.
                if (name == "." || name == "..") continue;
                remove_tree(path + "/" + name);
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

void write_all(const std::string& path, const std::string& content, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("create", path);
    std::size_t done = 0;
    // A write may take only part of the data, so done moves on by what was accepted: 10 bytes
    // taken as 6 and 4 need two rounds. Empty content skips the loop and leaves an empty file.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ::close(fd);
            fail("write", path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Setting the mode afterwards makes it exact, since open would cut it by the umask and ignore
    // it for a file that exists.
    if (::chmod(path.c_str(), mode) != 0) fail("chmod", path);
}

}  // namespace

TempTree::TempTree() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so afterwards
    // pattern holds the real name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quarn-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
    root_ = pattern;
    if (::chmod(root_.c_str(), 0755) != 0) fail("chmod", root_);
}

TempTree::~TempTree() {
    remove_tree(root_);
}

std::string TempTree::path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
}

std::string TempTree::mkdir(const std::string& relative, mode_t mode) {
    const std::string full = path(relative);
    make_parents(full);
    if (::mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", full);
    if (::chmod(full.c_str(), mode) != 0) fail("chmod", full);
    return full;
}

std::string TempTree::write_file(const std::string& relative, const std::string& content,
                                 mode_t mode) {
    const std::string full = path(relative);
    make_parents(full);
    write_all(full, content, mode);
    return full;
}

std::string TempTree::symlink(const std::string& relative, const std::string& target) {
    const std::string full = path(relative);
    make_parents(full);
    // The leading :: is needed because the method of the same name hides the system call. The
    // target is not checked, so a dangling link can be made.
    if (::symlink(target.c_str(), full.c_str()) != 0) fail("symlink", full);
    return full;
}

std::string TempTree::hardlink(const std::string& relative, const std::string& existing_absolute) {
    const std::string full = path(relative);
    make_parents(full);
    if (::link(existing_absolute.c_str(), full.c_str()) != 0) fail("link", full);
    return full;
}

std::string TempTree::copy_file(const std::string& relative, const std::string& source_absolute,
                                mode_t mode) {
    const std::string full = path(relative);
    make_parents(full);
    // The source is read whole before write_all truncates the destination.
    write_all(full, read_file(source_absolute), mode);
    return full;
}

std::string TempTree::mkfifo(const std::string& relative) {
    const std::string full = path(relative);
    make_parents(full);
    if (::mkfifo(full.c_str(), 0644) != 0) fail("mkfifo", full);
    return full;
}

void TempTree::chmod(const std::string& relative, mode_t mode) {
    const std::string full = path(relative);
    if (::chmod(full.c_str(), mode) != 0) fail("chmod", full);
}

std::string TempTree::install_probe(const std::string& relative) {
    const std::string full = copy_file(relative, probe_binary(), 0755);
    // Created up front and writable by all, so that a probe run under a dropped uid can record.
    write_all(record_path(full), "", 0666);
    return full;
}

std::string probe_binary() {
    return QUARN_PROBE_BINARY;
}

std::optional<std::string> real_path(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it is copied and then
    // freed here.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string canonical(const std::string& path) {
    auto resolved = real_path(path);
    if (!resolved) throw std::runtime_error("fixture: realpath failed: " + path);
    return *resolved;
}

std::string read_file(const std::string& absolute) {
    std::ifstream in(absolute, std::ios::binary);
    if (!in) throw std::runtime_error("fixture: cannot read " + absolute);
    std::stringstream buffer;
    // For an empty file this insertion only sets the failbit of buffer, and str() still returns an
    // empty string.
    buffer << in.rdbuf();
    return buffer.str();
}

// An undefined QUARN_SANITIZED counts as 0 in #if, so a build that does not set it gets false.
bool sanitized_build() {
#if QUARN_SANITIZED
    return true;
#else
    return false;
#endif
}

}  // namespace rig
