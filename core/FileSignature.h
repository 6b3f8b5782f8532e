#pragma once
// The kind of a file told from its first bytes, for a saved attachment that
// came without a name or an extension.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillmere::FileSignature {

// How many of a file's first bytes extensionFor looks at.
inline constexpr std::size_t bytesNeeded = 16;

// The lower-case extension that names the format the bytes start with:
// "png", "jpg", "gif", "heic", "heif", "tiff", "webp" or "pdf"; empty when
// none of them matches.
std::string_view extensionFor(std::span<const std::uint8_t> start);

} // namespace quillmere::FileSignature
