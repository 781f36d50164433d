// holds_shim_note over any bytes, as the Clang shim reads them from the start of a file it does
// not control. Beyond reading nothing outside the bytes (the sanitizers' part), the properties
// the search relies on: a yes needs the ELF identification of the build's own class and data
// encoding and the note's name and description somewhere in the bytes, and reading more of a
// file never takes a yes back (a yes for a start of the bytes is a yes for all of them).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_check.hpp"
#include "support/shim_note.hpp"

namespace {

constexpr char kClass = sizeof(void*) == 8 ? 2 : 1;
constexpr char kData = std::endian::native == std::endian::little ? 1 : 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool holds = quarn::holds_shim_note(bytes);
    if (holds) {
        FUZZ_REQUIRE(bytes.substr(0, 4) ==
                     "\x7f"
                     "ELF");
        FUZZ_REQUIRE(bytes[4] == kClass && bytes[5] == kData);
        FUZZ_REQUIRE(bytes.find(quarn::kShimNoteName) != std::string_view::npos);
        FUZZ_REQUIRE(bytes.find(quarn::kShimNoteDesc) != std::string_view::npos);
    }
    // Starts cut every 8 bytes and one byte short, each copied into an allocation of its own so
    // that the sanitizer sees a read past its end.
    const auto start_holds = [bytes](std::size_t length) {
        const std::unique_ptr<char[]> start(new char[length]);
        std::memcpy(start.get(), bytes.data(), length);
        return quarn::holds_shim_note(std::string_view(start.get(), length));
    };
    for (std::size_t cut = 0; cut + 1 < size; cut += 8) FUZZ_REQUIRE(!start_holds(cut) || holds);
    if (size > 0) FUZZ_REQUIRE(!start_holds(size - 1) || holds);
    return 0;
}
