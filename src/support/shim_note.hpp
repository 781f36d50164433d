#pragma once
// The ELF note that marks every build of the Clang shim, and the reader that looks for it at the
// start of a file. The shim's program alone places the note in its image; the reader serves the
// search, which passes over any candidate that carries it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn {

// Owner name and description, each with the NUL that the note's sizes count.
inline constexpr std::string_view kShimNoteName{"Quarn", sizeof "Quarn"};
inline constexpr std::string_view kShimNoteDesc{"quarn-clang-shim", sizeof "quarn-clang-shim"};
inline constexpr std::uint32_t kShimNoteType = 1;

// The note's bytes in its section: the header, then name and description each padded to the
// section's 4-byte alignment.
struct ShimNote {
    std::uint32_t name_size;
    std::uint32_t desc_size;
    std::uint32_t type;
    char name[(kShimNoteName.size() + 3) / 4 * 4];
    char desc[(kShimNoteDesc.size() + 3) / 4 * 4];
};

constexpr ShimNote shim_note() {
    ShimNote note{};
    note.name_size = static_cast<std::uint32_t>(kShimNoteName.size());
    note.desc_size = static_cast<std::uint32_t>(kShimNoteDesc.size());
    note.type = kShimNoteType;
    for (std::size_t i = 0; i < kShimNoteName.size(); ++i) note.name[i] = kShimNoteName[i];
    for (std::size_t i = 0; i < kShimNoteDesc.size(); ++i) note.desc[i] = kShimNoteDesc[i];
    return note;
}

// The linker places note sections in PT_NOTE segments just after the ELF header and the
// program headers; this much of a file holds them with room to spare.
inline constexpr std::size_t kShimNoteSearchBytes = 4096;

// Whether `first_bytes`, the start of a file, is an ELF image for the build's own target (its
// class and data encoding) whose note segments, as far as they lie within these bytes, hold the
// shim's note. Anything else, however malformed or cut short, is simply not the shim.
bool holds_shim_note(std::string_view first_bytes);

}  // namespace quarn
