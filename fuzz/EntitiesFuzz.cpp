// Decoding grows the text no more than maxDecodedLength allows (a caller
// makes that much room before it decodes), leaves a text without "&"
// unchanged, and resolve accepts any body and gives one or two code points.
#include "core/html/HTMLEntities.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = quillmere::HTMLEntities::decode(text);
    if (decoded.size() > quillmere::HTMLEntities::maxDecodedLength(text.size())) {
        std::abort();
    }
    if (text.find('&') == std::string_view::npos && decoded != text) {
        std::abort();
    }
    const auto resolved = quillmere::HTMLEntities::resolve(text.substr(0, 40));
    if (resolved && (resolved->empty() || resolved->size() > 6)) {
        std::abort();
    }
    return 0;
}
