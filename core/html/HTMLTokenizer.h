#pragma once

#include "core/html/HTMLToken.h"

#include <string_view>
#include <vector>

namespace quillmere::HTMLTokenizer {

// Cuts an HTML fragment into text runs, start tags and end tags, in input
// order. Comments, declarations, processing instructions and the contents of
// script and style elements are dropped; character references in text and in
// attribute values are decoded. Any input gives a defined result; never fails.
std::vector<HTMLToken> tokenize(std::string_view html);

} // namespace quillmere::HTMLTokenizer
