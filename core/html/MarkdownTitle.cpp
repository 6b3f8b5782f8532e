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

// `text` without the tags the converter writes for emphasis, strong
// emphasis and strike-through ("<strong>", "</em>", ...). A "<" of the
// note's text is escaped, so a tag without a backslash before it is one of those.
std::string withoutEmphasisTags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '<' && (at == 0 || text[at - 1] != '\\')) {
            std::size_t length = 0;
            for (const std::string_view tag : {"<strong>", "</strong>", "<em>", "</em>", "<del>", "</del>"}) {
                if (text.substr(at).starts_with(tag)) {
                    length = tag.size();
                    break;
                }
            }
            if (length > 0) {
                at += length;
                continue;
            }
        }
        out.push_back(text[at++]);
    }
    return out;
}

} // namespace

std::optional<std::string> fromLine(std::string_view line) {
    line = MarkdownText::trim(line);
    while (!line.empty() && (line.front() == '#' || line.front() == '>')) {
        line.remove_prefix(MarkdownText::characterEnd(line, 0));
        line = MarkdownText::trim(line);
    }
    // "**" first, then "~~", then the inline HTML of spans whose markers
    // could not stand, then backslashes, each over the result of the one before.
    std::string cleaned = withoutAll(withoutEmphasisTags(withoutAll(withoutAll(line, "**"), "~~")), "\\");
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
