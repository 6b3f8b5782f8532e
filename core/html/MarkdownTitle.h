#pragma once

// The title line of a converted note: the first line of its Markdown that
// can serve as a title.

#include <string>
#include <string_view>

namespace quillmere::MarkdownTitle {

// The first line of `markdown` that is not empty and not an image alone,
// without its heading and quote marks, "**", "~~" and backslashes; or "".
std::string firstLine(std::string_view markdown);

} // namespace quillmere::MarkdownTitle
