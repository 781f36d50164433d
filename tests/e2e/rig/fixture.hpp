#pragma once
// A fresh temporary directory tree per test, removed again when the fixture goes. Its root is
// searchable by everybody (mode 0755) so that runs under a dropped uid can reach it.

#include <sys/types.h>
#include <optional>
#include <string>

namespace rig {

class TempTree {
  public:
    TempTree();   // mkdtemp under $TMPDIR or /tmp
    ~TempTree();  // removes everything, restoring permissions where needed
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    // root + "/" + relative (relative may be empty: the root itself).
    std::string path(const std::string& relative) const;

    // Each creates missing parent directories and returns the absolute path made. Throws
    // std::runtime_error on failure.
    std::string mkdir(const std::string& relative, mode_t mode = 0755);
    std::string write_file(const std::string& relative, const std::string& content,
                           mode_t mode = 0644);
    std::string symlink(const std::string& relative, const std::string& target);  // target as given
    std::string hardlink(const std::string& relative, const std::string& existing_absolute);
    std::string copy_file(const std::string& relative, const std::string& source_absolute,
                          mode_t mode = 0755);
    std::string mkfifo(const std::string& relative);
    void chmod(const std::string& relative, mode_t mode);

    // The probe copied in under `relative` (for example "bin/clang"), executable.
    std::string install_probe(const std::string& relative);

  private:
    std::string root_;
};

// Absolute path of the probe binary that the build made.
std::string probe_binary();

// The canonical form realpath gives, or nothing when it fails; canonical() throws instead.
std::optional<std::string> real_path(const std::string& path);
std::string canonical(const std::string& path);

// Whole contents of a file; throws when it cannot be read.
std::string read_file(const std::string& absolute);

// True when the tests run under a sanitizer (some limits, such as RLIMIT_AS, do not apply then).
bool sanitized_build();

}  // namespace rig
