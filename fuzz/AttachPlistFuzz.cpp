// Feeds any bytes to the reader of the attach answer (an XML property list,
// read with QXmlStreamReader). Besides not crashing: nothing is found in an
// empty answer, reading the same bytes twice gives the same answer, and an
// answer that was read is refused once an element follows its end (a
// property list is one document with one root).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tools/DiskImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto answer = quillmere::DiskImage::readAttachAnswer(bytes);
    if (size == 0 && (answer.mountPoint || answer.deviceEntry)) {
        std::abort();
    }
    const auto again = quillmere::DiskImage::readAttachAnswer(bytes);
    if (again.mountPoint != answer.mountPoint || again.deviceEntry != answer.deviceEntry) {
        std::abort();
    }
    if (answer.mountPoint || answer.deviceEntry) {
        std::vector<std::uint8_t> followed(data, data + size);
        for (char c : {'<', 'x', '/', '>'}) {
            followed.push_back(static_cast<std::uint8_t>(c));
        }
        const auto extended = quillmere::DiskImage::readAttachAnswer(followed);
        if (extended.mountPoint || extended.deviceEntry) {
            std::abort();
        }
    }
    return 0;
}
