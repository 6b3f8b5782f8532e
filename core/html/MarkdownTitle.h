#pragma once

// The title line of a converted note: the first line of its Markdown that
// can serve as a title.

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::MarkdownTitle {

// One line of Markdown as a title: without its heading and quote marks,
// "**", "~~" and backslashes; nothing when that leaves it empty or an
// image alone.
std::optional<std::string> fromLine(std::string_view line);

// The first line of `markdown` that gives a title (fromLine), or "".
std::string firstLine(std::string_view markdown);

} // namespace quillmere::MarkdownTitle
