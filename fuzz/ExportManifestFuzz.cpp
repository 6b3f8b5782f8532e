// Any bytes either decode to a manifest or give a reason; a decoded manifest
// written again reads back as the same manifest.
#include "core/ExportManifest.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto result = quillmere::ExportManifest::decode(bytes);
    if (const auto* unusable = std::get_if<quillmere::ExportManifest::Unusable>(&result)) {
        check(!unusable->reason.empty());
        return 0;
    }
    const auto& manifest = std::get<quillmere::ExportManifest>(result);
    const auto again = quillmere::ExportManifest::decode(manifest.json());
    check(std::holds_alternative<quillmere::ExportManifest>(again) &&
          std::get<quillmere::ExportManifest>(again) == manifest);
    return 0;
}
