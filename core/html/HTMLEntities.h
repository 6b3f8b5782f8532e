#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::HTMLEntities {

// One named character reference: the name (matched case-sensitively) and the
// code point it stands for.
struct NamedEntity {
    std::string_view name;
    char32_t codePoint;
};

// The 36 named references the decoder knows.
extern const std::array<NamedEntity, 36> namedEntities;

// Names also accepted without their closing ";", in the order they are tried.
inline constexpr std::array<std::string_view, 8> legacyEntityNames = {"nbsp", "quot", "copy", "amp",
                                                                      "reg",  "deg",  "lt",   "gt"};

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
