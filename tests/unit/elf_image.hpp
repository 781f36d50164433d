#pragma once
// Small ELF images written field by field from the format's own layout, in either class and
// either byte order, for the note reader's tests and the seeds of its fuzz target. Only what the
// reader looks at is filled in: the identification, the program header table and the segments'
// contents; everything else stays zero.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elf_image {

struct Format {
    bool wide;  // ELFCLASS64, else ELFCLASS32
    bool big;   // ELFDATA2MSB, else ELFDATA2LSB
};

// The format of the build these tests run in.
inline constexpr Format kNative{sizeof(void*) == 8, std::endian::native == std::endian::big};

inline constexpr std::uint32_t kLoad = 1;
inline constexpr std::uint32_t kNote = 4;

// `value` as `size` bytes in the format's byte order.
inline std::string encode(Format format, std::uint64_t value, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[format.big ? size - 1 - i : i] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

inline std::string padded(std::string bytes, std::size_t align) {
    bytes.resize((bytes.size() + align - 1) / align * align, '\0');
    return bytes;
}

// One note: its header, then name and description each padded to `align`.
inline std::string note(Format format, std::string_view name, std::string_view desc,
                        std::uint32_t type, std::size_t align = 4) {
    std::string bytes =
        encode(format, name.size(), 4) + encode(format, desc.size(), 4) + encode(format, type, 4);
    bytes = padded(bytes + std::string(name), align);
    return padded(bytes + std::string(desc), align);
}

// The shim's note as its program writes it: owner "Quarn", type 1, "quarn-clang-shim".
inline std::string shim_note(Format format, std::size_t align = 4) {
    using namespace std::string_view_literals;
    return note(format, "Quarn\0"sv, "quarn-clang-shim\0"sv, 1, align);
}

struct Segment {
    std::uint32_t type;
    std::string contents;
    std::uint64_t align = 4;
    std::optional<std::uint64_t> file_size{};  // p_filesz when not that of the contents
};

struct Options {
    // Size of each program header; zero gives the format's own (56 or 32).
    std::uint16_t phentsize = 0;
    std::string_view magic =
        "\x7f"
        "ELF";
};

inline std::size_t header_size(Format format) {
    return format.wide ? 64 : 52;
}

inline std::size_t phdr_size(Format format) {
    return format.wide ? 56 : 32;
}

// The ELF header, the program header table right after it, then each segment's contents at the
// next multiple of its alignment, in order.
inline std::string image(Format format, const std::vector<Segment>& segments,
                         const Options& options = {}) {
    const std::size_t phentsize = options.phentsize != 0 ? options.phentsize : phdr_size(format);
    const std::size_t word = format.wide ? 8 : 4;

    std::string bytes(options.magic);
    bytes += static_cast<char>(format.wide ? 2 : 1);  // EI_CLASS
    bytes += static_cast<char>(format.big ? 2 : 1);   // EI_DATA
    bytes += '\x01';                                  // EI_VERSION
    bytes.resize(16, '\0');
    bytes += encode(format, 2, 2);                       // e_type: ET_EXEC
    bytes += encode(format, 0, 2);                       // e_machine
    bytes += encode(format, 1, 4);                       // e_version
    bytes += encode(format, 0, word);                    // e_entry
    bytes += encode(format, header_size(format), word);  // e_phoff
    bytes += encode(format, 0, word);                    // e_shoff
    bytes += encode(format, 0, 4);                       // e_flags
    bytes += encode(format, header_size(format), 2);     // e_ehsize
    bytes += encode(format, phentsize, 2);               // e_phentsize
    bytes += encode(format, segments.size(), 2);         // e_phnum
    bytes += encode(format, 0, 6);                       // e_shentsize, e_shnum, e_shstrndx

    std::size_t offset = header_size(format) + segments.size() * phentsize;
    std::string contents;
    for (const auto& segment : segments) {
        const std::size_t start = (offset + segment.align - 1) / segment.align * segment.align;
        contents.resize(start - header_size(format) - segments.size() * phentsize, '\0');
        contents += segment.contents;
        const std::uint64_t file_size = segment.file_size.value_or(segment.contents.size());
        std::string header = encode(format, segment.type, 4);
        if (format.wide) {
            header += encode(format, 4, 4);  // p_flags: PF_R
            header += encode(format, start, 8) + encode(format, start, 8) +
                      encode(format, start, 8);  // p_offset, p_vaddr, p_paddr
            header +=
                encode(format, file_size, 8) + encode(format, file_size, 8);  // p_filesz, p_memsz
            header += encode(format, segment.align, 8);
        } else {
            header += encode(format, start, 4) + encode(format, start, 4) +
                      encode(format, start, 4);  // p_offset, p_vaddr, p_paddr
            header +=
                encode(format, file_size, 4) + encode(format, file_size, 4);  // p_filesz, p_memsz
            header += encode(format, 4, 4);                                   // p_flags: PF_R
            header += encode(format, segment.align, 4);
        }
        header.resize(phentsize, '\0');
        bytes += header;
        offset = start + segment.contents.size();
    }
    return bytes + contents;
}

}  // namespace elf_image
