#pragma once
// The scratch directory the calls run in: the shims laid out as an installation would lay them
// out, the target under the names they look for, and empty directories that fill PATH.

#include <optional>
#include <string>
#include <vector>

namespace quarn::bench {

struct ScratchInputs {
    std::string target;      // the program at the end of every chain
    std::string floor;       // the least a static glibc program can put in front of it
    std::string shim;        // quarn-shim, or empty when it is not built
    std::string clang_shim;  // quarn-clang-shim, or empty when it is not built
    int fillers = 0;         // how many PATH directories that hold nothing wanted
};

struct Scratch {
    std::string root;
    std::string floor_dir;   // the floor and cc -> the floor
    std::string shim_dir;    // quarn-shim and rustc -> quarn-shim
    std::string clang_dir;   // quarn-clang-shim and clang -> quarn-clang-shim
    std::string tools_dir;   // the target as quarn and as clang
    std::string cc;          // floor_dir/cc
    std::string rustc;       // shim_dir/rustc
    std::string clang;       // clang_dir/clang
    std::string sh_wrapper;  // a POSIX sh script that execs the target
    // Empty directories as deep as a typical PATH entry (/usr/local/bin): root/pNNNN.
    std::vector<std::string> fillers;
};

// Makes a new directory under $TMPDIR (or /tmp) and lays everything out in it. The programs
// are copied in, so the Clang shim's own directory (that of its executable) is the directory
// that holds its link. The floor is started
// the same way as the shims, through a link named like a tool, so that following the link
// counts alike. On failure returns nothing and sets `error` to what failed.
std::optional<Scratch> lay_out_scratch(const ScratchInputs& inputs, std::string& error);

void remove_scratch(const Scratch& scratch);

// The PATH text of `entries` joined by ":".
std::string path_of(const std::vector<std::string>& entries);

}  // namespace quarn::bench
