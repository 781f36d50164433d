/*
 * Checks the note reader against ELF images built in memory, then against programs from the build,
 * and finally compares the note object itself with the test writer's bytes. The table in
 * note_cases starts from one valid image and varies padding, type, strings, header sizes, length
 * and identification, each with the answer expected. The writer in elf_image works independently
 * of the constexpr object, so the last test ties the two layouts together.
 */
#include "support/shim_note.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "elf_image.hpp"

namespace quarn {
namespace {

using namespace std::string_view_literals;
using elf_image::Format;
using elf_image::image;
using elf_image::kLoad;
using elf_image::kNative;
using elf_image::kNote;
using elf_image::note;
using elf_image::Segment;

// The sv literal counts the written NUL, so the name size is 6, not 5; a plain conversion from
// const char* would stop before it.
constexpr std::string_view kQuarn = "Quarn\0"sv;
constexpr std::string_view kDesc = "quarn-clang-shim\0"sv;

// One input for holds_shim_note, with the answer it must give and a label printed on failure.
struct NoteCase {
    std::string what;
    std::string bytes;
    bool holds;
};

std::vector<NoteCase> note_cases() {
    const Format n = kNative;
    // With 4-byte padding the note takes 40 bytes: 12 of header plus 6 of name padded to 20, then
    // 17 of description padded from 37 to 40. With 8-byte padding the description starts at 24 and
    // the note takes 48, so a reader using the wrong alignment looks for the description in the
    // wrong place.
    const std::string shim = elf_image::shim_note(n);
    const std::string build_id = note(n, "GNU\0"sv, std::string(20, '\x5a'), 3);
    // 12 + 4 + 16 gives 32 bytes, a multiple of 8, so a note appended to it starts aligned.
    const std::string property = note(n, "GNU\0"sv, std::string(16, '\x01'), 5, 8);
    const std::string three_headers = image(n, {{kLoad, "x"}, {kLoad, "y"}, {kNote, shim}});
    // The 5000 bytes of the first segment push the note far back. The cut case below holds only
    // while kShimNoteSearchBytes ends before the note does.
    const std::string far_note = image(n, {{kLoad, std::string(5000, 'x')}, {kNote, shim}});
    // Cutting the last 4 bytes of this image removes three bytes of padding and the description's
    // NUL, so the cut reaches the note's real contents and not just its padding.
    const std::string whole = image(n, {{kNote, shim}});
    const std::size_t header = elf_image::header_size(n);
    const std::size_t phdr = elf_image::phdr_size(n);
    std::vector<NoteCase> cases = {
        {"the note alone", whole, true},
        {"after another note", image(n, {{kNote, build_id + shim}}), true},
        {"in the second note segment", image(n, {{kNote, build_id}, {kNote, shim}}), true},
        {"8-byte aligned, after a property note",
         image(n, {{kNote, property + elf_image::shim_note(n, 8), 8}}), true},
        {"8-byte padding in a 4-byte segment", image(n, {{kNote, elf_image::shim_note(n, 8), 4}}),
         false},
        {"4-byte padding in an 8-byte segment", image(n, {{kNote, shim, 8}}), false},
        {"in a segment that is not a note segment", image(n, {{kLoad, shim}}), false},
        {"another type", image(n, {{kNote, note(n, kQuarn, kDesc, 2)}}), false},
        {"name without its NUL", image(n, {{kNote, note(n, "Quarn"sv, kDesc, 1)}}), false},
        {"description without its NUL",
         image(n, {{kNote, note(n, kQuarn, "quarn-clang-shim"sv, 1)}}), false},
        {"another description", image(n, {{kNote, note(n, kQuarn, "quarn-shim\0"sv, 1)}}), false},
        {"segment size short of the note", image(n, {{kNote, shim, 4, shim.size() - 4}}), false},
        {"larger program headers",
         image(n, {{kNote, shim}}, {.phentsize = static_cast<std::uint16_t>(phdr + 8)}), true},
        {"program headers smaller than the format's",
         image(n, {{kNote, shim}}, {.phentsize = static_cast<std::uint16_t>(phdr - 8)}), false},
        {"wrong magic",
         image(n, {{kNote, shim}},
               {.magic = "\x7f"
                         "ELG"}),
         false},
        {"a script", "#!/bin/sh\nexec clang \"$@\"\n", false},
        {"no bytes", "", false},
        {"the magic alone",
         "\x7f"
         "ELF",
         false},
        {"ELF header cut short", whole.substr(0, header - 1), false},
        {"note header third of three", three_headers, true},
        {"program headers cut before the note's", three_headers.substr(0, header + 2 * phdr + 8),
         false},
        {"note segment past the bytes read", far_note.substr(0, kShimNoteSearchBytes), false},
        {"note segment within the bytes given", far_note, true},
        {"note cut in its description", whole.substr(0, whole.size() - 4), false},
    };
    // The identification alone says another class or encoding, over the build's own layout.
    std::string other_class = whole;
    // Byte 4 is the class, 2 for 64-bit and 1 for 32-bit, so this picks the value the build does
    // not have.
    other_class[4] = n.wide ? 1 : 2;
    cases.push_back({"identified as the other class", other_class, false});
    std::string other_data = whole;
    // Byte 5 is the data encoding, 2 for big-endian and 1 for little-endian; the multi-byte fields
    // keep the build's own order.
    other_data[5] = n.big ? 1 : 2;
    cases.push_back({"identified as the other data encoding", other_data, false});
    // Only a build's own class and data encoding count.
    for (const Format format :
         {Format{false, false}, Format{false, true}, Format{true, false}, Format{true, true}}) {
        // Each image is consistent in itself, unlike the two above, and exactly one of the four
        // matches the build and is expected to hold the note.
        cases.push_back({std::string(format.wide ? "64" : "32") + "-bit " +
                             (format.big ? "big" : "little") + "-endian",
                         image(format, {{kNote, elf_image::shim_note(format)}}),
                         format.wide == n.wide && format.big == n.big});
    }
    return cases;
}

TEST(HoldsShimNote, Table) {
    for (const auto& c : note_cases()) {
        EXPECT_EQ(holds_shim_note(c.bytes), c.holds) << c.what;
    }
}

// A file that cannot be opened reads as empty, which fails the size check; substr from 0 still
// returns normally then. The strict comparison makes sure the result is a real cut, so the note
// must lie within the first kShimNoteSearchBytes.
std::string first_bytes_of(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(file), {});
    EXPECT_GT(bytes.size(), kShimNoteSearchBytes) << path;
    return bytes.substr(0, kShimNoteSearchBytes);
}

// The note the shim's program places, read back from the built programs: the Clang shim carries
// it, the toolchain shim (linked with the same runtime) and this test program do not.
TEST(HoldsShimNote, BuiltPrograms) {
    EXPECT_TRUE(holds_shim_note(first_bytes_of(QUARN_PROGRAM_QUARN_CLANG_SHIM)));
    EXPECT_FALSE(holds_shim_note(first_bytes_of(QUARN_PROGRAM_QUARN_SHIM)));
    EXPECT_FALSE(holds_shim_note(first_bytes_of("/proc/self/exe")));
}

TEST(ShimNote, BytesAsTheFormatLaysThemOut) {
    // Being constexpr, the object is built at compile time. Its whole size is copied, so stray
    // padding or a missing byte changes the string's length and fails the comparison just as a
    // wrong value does.
    constexpr ShimNote object = shim_note();
    std::string bytes(sizeof object, '\0');
    std::memcpy(bytes.data(), &object, sizeof object);
    EXPECT_EQ(bytes, elf_image::shim_note(kNative));
}

}  // namespace
}  // namespace quarn
