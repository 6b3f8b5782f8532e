#include "core/html/MarkdownTitle.h"

#include "core/html/MarkdownText.h"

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

std::string firstLine(std::string_view markdown) {
    std::string_view rest = markdown;
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        std::string_view piece = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        if (piece.empty()) {
            continue;
        }
        piece = MarkdownText::trim(piece);
        while (!piece.empty() && (piece.front() == '#' || piece.front() == '>')) {
            piece.remove_prefix(MarkdownText::characterEnd(piece, 0));
            piece = MarkdownText::trim(piece);
        }
        // "**" first, then "~~", then backslashes, each over the result of the one before.
        const std::string cleaned = withoutAll(withoutAll(withoutAll(piece, "**"), "~~"), "\\");
        if (!cleaned.empty() && !(cleaned.starts_with("![") && cleaned.ends_with(")"))) {
            return cleaned;
        }
    }
    return {};
}

} // namespace quillmere::MarkdownTitle
