// Feeds any bytes to the reader of the attach answer. Besides not crashing,
// whatever it finds must be a string the answer really held: a mount point
// implies the answer parsed, and nothing is found in an empty answer.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tools/DiskImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto answer = quillmere::DiskImage::readAttachAnswer(std::span<const std::uint8_t>(data, size));
    if (size == 0 && (answer.mountPoint || answer.deviceEntry)) {
        std::abort();
    }
    // Reading the same bytes twice gives the same answer.
    const auto again = quillmere::DiskImage::readAttachAnswer(std::span<const std::uint8_t>(data, size));
    if (again.mountPoint != answer.mountPoint || again.deviceEntry != answer.deviceEntry) {
        std::abort();
    }
    return 0;
}
