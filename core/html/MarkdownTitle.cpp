#include "core/html/MarkdownTitle.h"

#include "core/html/MarkdownText.h"

#include <utility>

namespace quillmere::MarkdownTitle {

namespace {

// `text` with every occurrence of `part` removed, from left to right.
std::string withoutAll(std::string_view text, std::string_view part) {
    std::string out;
    out.reserve(text.size());
    while (true) {
        const std::size_t found = text.find(part);
        out.append(text.substr(0, found));
        if (found == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(found + part.size());
    }
}

} // namespace

std::optional<std::string> fromLine(std::string_view line) {
    line = MarkdownText::trim(line);
    while (!line.empty() && (line.front() == '#' || line.front() == '>')) {
        line.remove_prefix(MarkdownText::characterEnd(line, 0));
        line = MarkdownText::trim(line);
    }
    // "**" first, then "~~", then backslashes, each over the result of the one before.
    std::string cleaned = withoutAll(withoutAll(withoutAll(line, "**"), "~~"), "\\");
    if (cleaned.empty() || (cleaned.starts_with("![") && cleaned.ends_with(")"))) {
        return std::nullopt;
    }
    return cleaned;
}

std::string firstLine(std::string_view markdown) {
    std::string_view rest = markdown;
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        const std::string_view piece = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        if (piece.empty()) {
            continue;
        }
        if (std::optional<std::string> title = fromLine(piece)) {
            return std::move(*title);
        }
    }
    return {};
}

} // namespace quillmere::MarkdownTitle
