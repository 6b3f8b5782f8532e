#pragma once

#include "core/html/HTMLToken.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The Markdown of one note body, and what had to be left out of it.
struct MarkdownResult {
    // Empty, or lines each ended by one line feed.
    std::string markdown;
    // One entry per piece of content left out ("an image"), in order of appearance.
    std::vector<std::string> missing;

    bool operator==(const MarkdownResult&) const = default;
};

namespace HTMLToMarkdown {

// Called once per image with a non-empty source, in document order, with the
// image's source and its alternative text. Returns the destination to link,
// as a URL (a file path given through MarkdownText::pathAsURL), or nothing
// when the image was not exported. The views are valid only during
// the call. An empty function counts as one that exports no image.
using ImageCallback = std::function<std::optional<std::string>(std::string_view source, std::string_view alt)>;

// Converts the HTML body of one note to Markdown. Never fails, and holds
// memory in proportion to the body: lists and quotes nested deeper than 16
// levels are written at the 16th, and at most 16 inline spans are open at
// once (a span opened beyond them writes no markers); no text is lost.
MarkdownResult convert(std::string_view html, const ImageCallback& image);

// The same conversion for a body already cut into tokens (HTMLTokenizer::tokenize).
MarkdownResult convertTokens(const std::vector<HTMLToken>& tokens, const ImageCallback& image);

// The first line of a Markdown text that can serve as a title, without its
// heading and quote marks, emphasis markers and backslashes; or "".
std::string titleLine(std::string_view markdown);

// The title line of a note body: what titleLine gives for the body's
// Markdown converted with every image answered by the empty destination
// (so that no image is saved and no placeholder written), found by
// converting the body only as far as that line.
std::string titleLineOf(std::string_view html);

} // namespace HTMLToMarkdown
} // namespace quillmere
