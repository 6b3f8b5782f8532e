#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::DataURI {

// A successfully decoded "data:" URI.
struct Decoded {
    // The media type, lower-cased; "text/plain" when the URI names none.
    std::string mimeType;
    // The decoded payload; never empty.
    std::vector<std::uint8_t> data;
    // The file extension for mimeType, without a dot; never empty.
    std::string fileExtension;

    bool operator==(const Decoded&) const = default;
};

// Parses and decodes a data URI (base64 or percent-encoded). Nothing when the
// text is not a decodable data URI or its payload is empty. Never fails.
std::optional<Decoded> decode(std::string_view text);

// The file extension for a lower-case media type: the fixed table first,
// otherwise the last "/" piece when it is 1 to 5 letters or numbers, else "bin".
std::string extensionForMIMEType(std::string_view mimeType);

} // namespace quillmere::DataURI
