#include "support/shim_note.hpp"

#include <elf.h>
#include <bit>
#include <cstring>
#include <type_traits>

namespace quarn {

namespace {

// The ELF class and data encoding this build is for, and its types: a shim built for another
// target carries its note in that target's layout and reads it there with that target's types.
constexpr bool kElf64 = sizeof(void*) == 8;
using Ehdr = std::conditional_t<kElf64, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<kElf64, Elf64_Phdr, Elf32_Phdr>;
using Nhdr = std::conditional_t<kElf64, Elf64_Nhdr, Elf32_Nhdr>;
constexpr unsigned char kClass = kElf64 ? ELFCLASS64 : ELFCLASS32;
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);
constexpr unsigned char kData =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// The caller has checked that sizeof(T) bytes lie at `offset`.
template <typename T>
T read_at(std::string_view bytes, std::uint64_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// True when the notes of `segment`, as far as they lie within `bytes`, hold the shim's note.
bool segment_holds_shim_note(std::string_view bytes, const Phdr& segment) {
    if (segment.p_offset >= bytes.size()) return false;
    std::string_view notes = bytes.substr(segment.p_offset);
    if (segment.p_filesz < notes.size()) notes = notes.substr(0, segment.p_filesz);
    // Name and description each start at the next multiple of the segment's alignment.
    const std::uint64_t align = segment.p_align == 8 ? 8 : 4;
    const auto aligned = [align](std::uint64_t offset) {
        return (offset + align - 1) & ~(align - 1);
    };
    while (notes.size() >= sizeof(Nhdr)) {
        const auto header = read_at<Nhdr>(notes, 0);
        const std::uint64_t desc_offset = aligned(sizeof header + std::uint64_t{header.n_namesz});
        const std::uint64_t desc_end = desc_offset + header.n_descsz;
        if (desc_end > notes.size()) return false;
        const std::string_view name = notes.substr(sizeof header, header.n_namesz);
        const std::string_view desc = notes.substr(desc_offset, header.n_descsz);
        if (header.n_type == kShimNoteType && name == kShimNoteName && desc == kShimNoteDesc) {
            return true;
        }
        const std::uint64_t next = aligned(desc_end);
        if (next >= notes.size()) return false;
        notes.remove_prefix(next);
    }
    return false;
}

}  // namespace

bool holds_shim_note(std::string_view first_bytes) {
    if (first_bytes.size() < sizeof(Ehdr)) return false;
    const auto header = read_at<Ehdr>(first_bytes, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kClass ||
        header.e_ident[EI_DATA] != kData || header.e_phentsize < sizeof(Phdr) ||
        header.e_phoff > first_bytes.size()) {
        return false;
    }
    // At most 65535 headers of at most 65535 bytes each, after an offset within the bytes: the
    // offsets cannot overflow.
    for (std::uint64_t index = 0; index < header.e_phnum; ++index) {
        const std::uint64_t offset = header.e_phoff + index * header.e_phentsize;
        if (offset > first_bytes.size() || first_bytes.size() - offset < sizeof(Phdr)) break;
        const auto segment = read_at<Phdr>(first_bytes, offset);
        if (segment.p_type == PT_NOTE && segment_holds_shim_note(first_bytes, segment)) {
            return true;
        }
    }
    return false;
}

}  // namespace quarn
