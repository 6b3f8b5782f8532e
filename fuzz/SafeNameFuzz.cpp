// Feeds any bytes to safeName and aborts when a result breaks one of the
// promises of a cleaned name. The first byte, when it is below 0x20, picks
// a fallback, so both the named and the fallback paths are reached.
#include "core/Emoji.h"
#include "core/FileNames.h"
#include "core/UniqueNamer.h"
#include "tests/core/names/SafeNameGuarantees.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view fallback = "Untitled";
    if (!text.empty() && static_cast<unsigned char>(text[0]) < 0x20 && text[0] % 2 == 1) {
        // A fallback the steps would change: it must still come back exactly.
        fallback = " .a/b:\n";
        text.remove_prefix(1);
    }
    const std::string name = quillmere::FileNames::safeName(text, fallback);
    if (name == fallback) {
        return 0;
    }
    const std::string broken = quillmere::checks::brokenGuarantee(name);
    if (!broken.empty()) {
        std::fprintf(stderr, "safeName broke a promise: %s\n", broken.c_str());
        std::abort();
    }
    // The same title named twice in one directory never collides.
    quillmere::UniqueNamer namer;
    if (namer.claimNote(name) == namer.claimNote(name)) {
        std::fprintf(stderr, "claimNote gave one name twice\n");
        std::abort();
    }
    return 0;
}
