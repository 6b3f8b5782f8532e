#pragma once

// Looking for the bytes of a small set sixteen at a time. Markup and the
// Markdown escapes are all ASCII, and most text holds none of them for long
// stretches, so the scans go over blocks of bytes and only a block with a hit
// is looked at byte by byte. Built on the vector extension of GCC and Clang,
// which becomes SSE2 on x86-64 and NEON on arm64; other compilers go byte by
// byte.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere::ByteScan {

#if defined(__GNUC__) || defined(__clang__)
#define QUILLMERE_BYTE_BLOCKS 1

constexpr std::size_t blockSize = 16;

using Block = unsigned char __attribute__((vector_size(16)));
// 0xFF where a test held, 0 elsewhere.
using Mask = signed char __attribute__((vector_size(16)));

inline Block load(const char* p) {
    Block block;
    std::memcpy(&block, p, sizeof block);
    return block;
}

inline Mask equal(Block block, unsigned char c) {
    return block == c;
}

// Where any of `set` stands in the block.
template <unsigned char... set> Mask matches(Block block) {
    return (... | equal(block, set));
}

inline bool any(Mask mask) {
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// One bit per byte of the block, the first byte lowest.
inline unsigned bits(Mask mask) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(__m128i(mask)));
#else
    unsigned char bytes[blockSize];
    std::memcpy(bytes, &mask, sizeof bytes);
    unsigned out = 0;
    for (std::size_t i = 0; i < blockSize; ++i) {
        out |= static_cast<unsigned>(bytes[i] & 1u) << i;
    }
    return out;
#endif
}

// The offset of the first byte where the mask is set; the mask must have one.
inline std::size_t first(Mask mask) {
#if defined(__SSE2__)
    return static_cast<std::size_t>(std::countr_zero(bits(mask)));
#else
    // Every target is little-endian: the first byte is the lowest of its half.
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return halves[0] != 0 ? static_cast<std::size_t>(std::countr_zero(halves[0])) / 8
                          : 8 + static_cast<std::size_t>(std::countr_zero(halves[1])) / 8;
#endif
}
#endif

template <unsigned char... set> constexpr std::array<bool, 256> table() {
    std::array<bool, 256> out{};
    (..., (out[set] = true));
    return out;
}

// The offset of the first byte of `text` at or after `from` that is one of
// `set`, or text.size() when there is none.
template <unsigned char... set> std::size_t findFirstOf(std::string_view text, std::size_t from = 0);

// A set of bytes, named once and asked in every way the scans need.
template <unsigned char... set> struct ByteSet {
    static bool contains(char c) {
        static constexpr std::array<bool, 256> members = table<set...>();
        return members[static_cast<unsigned char>(c)];
    }
    static std::size_t findIn(std::string_view text, std::size_t from = 0) { return findFirstOf<set...>(text, from); }
#if defined(QUILLMERE_BYTE_BLOCKS)
    static Mask in(Block block) {
        return matches<set...>(block);
    }
#endif
};

// The first eight bytes of `text` as one number, the first byte lowest, so
// that a short name is compared at once.
constexpr std::uint64_t key8(std::string_view text) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    return key;
}

template <unsigned char... set> std::size_t findFirstOf(std::string_view text, std::size_t from) {
    const std::size_t n = text.size();
    const char* data = text.data();
    std::size_t at = from;
#if defined(QUILLMERE_BYTE_BLOCKS)
    if (n >= blockSize) {
        for (; at + blockSize <= n; at += blockSize) {
            const Mask hits = matches<set...>(load(data + at));
            if (any(hits)) {
                return at + first(hits);
            }
        }
        if (at >= n) {
            return n;
        }
        // The rest, as part of the last sixteen bytes of the text; the
        // bytes of that block before `at` do not count.
        const std::size_t last = n - blockSize;
        const unsigned hits = bits(matches<set...>(load(data + last))) & (~0u << (at - last));
        return hits != 0 ? last + static_cast<std::size_t>(std::countr_zero(hits)) : n;
    }
#endif
    static constexpr std::array<bool, 256> inSet = table<set...>();
    for (; at < n; ++at) {
        if (inSet[static_cast<unsigned char>(data[at])]) {
            return at;
        }
    }
    return n;
}

} // namespace quillmere::ByteScan
