#include "core/html/TagTable.h"

#include "core/html/ByteScan.h"

#include <cstring>

namespace quillmere::TagTable {

namespace {

// A tag name of at most eight bytes as one number, so that names of one
// length are told apart by one switch.
constexpr std::uint64_t nameKey(std::string_view name) {
    return ByteScan::key8(name);
}

// nameKey of a name of `length` bytes, read with one fixed-size load (every
// target is little-endian, the order key8 puts the bytes in).
template <std::size_t length> std::uint64_t loadKey(const char* name) {
    std::uint64_t key = 0;
    std::memcpy(&key, name, length);
    return key;
}

// Classed by length first, then by the name as one number.
TagId tagId(std::string_view name) {
    switch (name.size()) {
    case 1:
        switch (name[0]) {
        case 'p':
            return TagId::block;
        case 'b':
            return TagId::bold;
        case 'i':
            return TagId::italic;
        case 's':
            return TagId::strike;
        case 'a':
            return TagId::link;
        default:
            return TagId::other;
        }
    case 2:
        if (name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            return TagId::heading;
        }
        switch (loadKey<2>(name.data())) {
        case nameKey("br"):
            return TagId::br;
        case nameKey("ul"):
        case nameKey("ol"):
            return TagId::list;
        case nameKey("li"):
            return TagId::item;
        case nameKey("hr"):
            return TagId::hr;
        case nameKey("em"):
            return TagId::italic;
        case nameKey("tt"):
            return TagId::code;
        case nameKey("tr"):
            return TagId::row;
        case nameKey("td"):
        case nameKey("th"):
            return TagId::cell;
        default:
            return TagId::other;
        }
    case 3:
        switch (loadKey<3>(name.data())) {
        case nameKey("div"):
            return TagId::block;
        case nameKey("pre"):
            return TagId::pre;
        case nameKey("del"):
            return TagId::strike;
        case nameKey("kbd"):
            return TagId::code;
        case nameKey("img"):
            return TagId::image;
        default:
            return TagId::other;
        }
    case 4:
        return name == "code" || name == "samp" ? TagId::code : TagId::other;
    case 5:
        return name == "table" ? TagId::table : TagId::other;
    case 6:
        switch (loadKey<6>(name.data())) {
        case nameKey("header"):
        case nameKey("footer"):
            return TagId::block;
        case nameKey("strong"):
            return TagId::bold;
        case nameKey("strike"):
            return TagId::strike;
        default:
            return TagId::other;
        }
    case 7:
        return name == "section" || name == "article" ? TagId::block : TagId::other;
    case 10:
        return name == "blockquote" ? TagId::blockquote : TagId::other;
    default:
        return TagId::other;
    }
}

} // namespace

TagClass classify(std::string_view name) {
    const TagId id = tagId(name);
    const bool keeps = id == TagId::list || id == TagId::item || id == TagId::link || id == TagId::image;
    return {id, keeps};
}

std::string_view spanMarker(TagId id) {
    switch (id) {
    case TagId::bold:
        return "**";
    case TagId::italic:
        return "*";
    case TagId::strike:
        return "~~";
    case TagId::code:
        return "`";
    default:
        return "";
    }
}

} // namespace quillmere::TagTable
