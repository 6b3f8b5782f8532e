// Any bytes either decode to an ExportBatch or give a one-line description,
// and the bridge's reader, which takes long bodies out of the document
// (here every body), gives the same. The dates of decoded notes, and the
// input itself, go through ISODate.
#include "core/ISODate.h"
#include "core/ScanRecords.h"
#include "core/TextRepair.h"
#include "tools/ExportAnswer.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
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

// Text that reaches the records is valid UTF-8 without NUL, whatever came in.
void checkText(const std::optional<std::string>& text) {
    if (text) {
        check(quillmere::TextRepair::isValidUTF8(*text) && text->find('\0') == std::string::npos);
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
        for (const auto* text : {&note.name, &note.created, &note.modified, &note.body, &note.error}) {
            checkText(*text);
        }
        if (note.attachments) {
            for (const auto& attachment : *note.attachments) {
                for (const auto* text : {&attachment.name, &attachment.savedPath, &attachment.url, &attachment.error}) {
                    checkText(*text);
                }
            }
        }
    }
    return 0;
}
