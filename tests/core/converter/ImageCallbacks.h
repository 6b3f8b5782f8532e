#pragma once

#include "core/datauri/DataURI.h"
#include "core/html/HTMLToMarkdown.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::convertertest {

// Answers images the way the note writer does for a note whose stem is
// "Trip": a decodable data URI becomes "Trip/Image N.ext", a web address
// stays as it is, anything else is not exported. Records every call.
class NoteLikeImages {
public:
    HTMLToMarkdown::ImageCallback callback() {
        return [this](std::string_view source, std::string_view alt) -> std::optional<std::string> {
            calls.emplace_back(std::string(source.substr(0, 64)), std::string(alt));
            if (const auto decoded = DataURI::decode(source)) {
                ++embedded;
                return "Trip/Image " + std::to_string(embedded) + "." + decoded->fileExtension;
            }
            if (source.starts_with("http://") || source.starts_with("https://")) {
                return std::string(source);
            }
            return std::nullopt;
        };
    }

    // (source, cut to 64 bytes; alternative text) of each call, in order.
    std::vector<std::pair<std::string, std::string>> calls;
    int embedded = 0;
};

// How often `part` occurs in `text`.
inline std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

} // namespace quillmere::convertertest
