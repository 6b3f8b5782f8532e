// Any bytes either decode to an ExportBatch or give a one-line description,
// and the bridge's reader, which takes long bodies out of the document
// (here every body), gives the same. The dates of decoded notes, and the
// input itself, go through ISODate.
#include "core/ISODate.h"
#include "core/ScanRecords.h"
#include "tools/ExportAnswer.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The date parser reads exactly its text, whatever it is.
    (void)quillmere::ISODate::parse(bytes.substr(0, 64));

    const auto result = quillmere::decodeExportBatch(bytes);
    check(quillmere::ExportAnswer::decode(std::vector<std::uint8_t>(data, data + size), 1) == result);
    if (const auto* failure = std::get_if<quillmere::DecodingFailure>(&result)) {
        check(!failure->description.empty() && failure->description.find('\n') == std::string::npos);
        return 0;
    }
    for (const auto& note : std::get<quillmere::ExportBatch>(result).notes) {
        (void)quillmere::ISODate::parse(note.created);
        (void)quillmere::ISODate::parse(note.modified);
    }
    return 0;
}
