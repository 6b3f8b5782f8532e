#pragma once

// The tags the converter knows, each with the one class the tokenizer hands
// out with it and whether the tokenizer keeps its attributes. The tokenizer
// classes a tag once, as it reads the name; the converter acts on the class
// and never looks at the name again, but for a heading's level.

#include <cstdint>
#include <string_view>

namespace quillmere::TagTable {

enum class TagId : std::uint8_t {
    other,
    block, // div p section article header footer
    br,
    heading, // h1 to h6
    list,    // ul ol
    item,    // li
    blockquote,
    pre,
    hr,
    bold,   // b strong
    italic, // i em
    strike, // s strike del
    code,   // code tt kbd samp
    link,   // a
    image,  // img
    table,
    row,  // tr
    cell, // td th
};

struct TagClass {
    TagId id = TagId::other;
    // The converter reads this tag's attributes ("start" and "class" of a
    // list or item, "href" of a link, "src" and "alt" of an image); the
    // tokenizer leaves every other tag's undecoded.
    bool keepsAttributes = false;

    bool operator==(const TagClass&) const = default;
};

// The class of a tag by its name (lower-case, as the tokenizer gives it).
TagClass classify(std::string_view name);

// The Markdown marker of an emphasis, strike-through or code span; "" for
// every other tag.
std::string_view spanMarker(TagId id);

} // namespace quillmere::TagTable
