#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::HTMLEntities {

// One named character reference: the name as written after the "&" (with
// its ";", or without it for the few names HTML also reads that way),
// matched case-sensitively, and the text it stands for, in UTF-8 (one code
// point, or two).
struct NamedEntity {
    std::string_view name;
    std::string_view replacement;
};

// Every named character reference HTML defines (2,231 entries, in
// HTMLEntityTable.inc), sorted by the bytes of the name.
std::span<const NamedEntity> namedEntities();

// Names also accepted without their closing ";", in the order they are tried.
inline constexpr std::array<std::string_view, 8> legacyEntityNames = {"nbsp", "quot", "copy", "amp",
                                                                      "reg",  "deg",  "lt",   "gt"};

// The most bytes the decoded form of a text of `length` bytes can take:
// no replacement is longer than 6/5 of its reference ("&nGt;" stands for
// two code points of three bytes each), so a caller can make room for the
// decoded text before decoding.
constexpr std::size_t maxDecodedLength(std::size_t length) {
    return length + length / 5;
}

// The text with every recognised character reference replaced; anything not
// recognised stays exactly as written. Never fails.
std::string decode(std::string_view text);

// The same, appended to `out`, so that a caller decoding one text after
// another keeps its storage.
void appendDecoded(std::string& out, std::string_view text);

// The replacement for the body of one reference (what stands between "&" and
// ";"), or nothing when the body is not a valid reference.
std::optional<std::string> resolve(std::string_view body);

} // namespace quillmere::HTMLEntities
