// Writes the seeds of fuzz_shim_note into a directory: small ELF images of the build's own
// format around the shim's note, from the unit tests' ELF writer, and the first bytes of the
// Clang shim as the build linked it.
//   shim_note_seeds <directory> <quarn-clang-shim>

#include <cstdio>
#include <string>

#include "elf_image.hpp"
#include "support/shim_note.hpp"

namespace {

bool write_file(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

std::string first_bytes(const char* path) {
    std::string bytes(quarn::kShimNoteSearchBytes, '\0');
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return {};
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: shim_note_seeds DIRECTORY QUARN_CLANG_SHIM\n");
        return 2;
    }
    using namespace elf_image;
    using namespace std::string_view_literals;
    const std::string dir = argv[1];
    const Format n = kNative;
    const std::string property = note(n, "GNU\0"sv, std::string(16, '\x01'), 5, 8);
    const std::string build_id = note(n, "GNU\0"sv, std::string(20, '\x5a'), 3);
    const std::string shim_head = first_bytes(argv[2]);
    const bool ok =
        write_file(dir + "/note-alone", image(n, {{kNote, shim_note(n)}})) &&
        write_file(dir + "/note-8-aligned", image(n, {{kNote, property + shim_note(n, 8), 8}})) &&
        write_file(dir + "/two-segments",
                   image(n, {{kNote, property, 8}, {kNote, build_id + shim_note(n)}})) &&
        !shim_head.empty() && write_file(dir + "/shim-head", shim_head);
    if (!ok) std::fprintf(stderr, "shim_note_seeds: cannot write the seeds into %s\n", argv[1]);
    return ok ? 0 : 1;
}
