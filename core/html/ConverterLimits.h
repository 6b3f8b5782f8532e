#pragma once

// Every limit of the HTML-to-Markdown converter, in one place. Each one
// keeps the Markdown, and the work of making it, in proportion to the body
// for input no note made by hand comes near; below them nothing is capped.

#include <cstddef>
#include <cstdint>

namespace quillmere::ConverterLimits {

// Lists and quotes nested deeper than this are written at this depth, their
// text kept: each level indents every line further, so without a limit the
// Markdown of deep nesting would grow with the square of the body.
constexpr std::size_t maxListDepth = 16;
constexpr int maxQuoteDepth = 16;

// Inline spans open at once: a span opened beyond them writes no markers
// (its text stays), since every open span is written again on each line.
constexpr std::size_t maxOpenSpans = 16;

// The largest number CommonMark reads as a list marker (nine digits); no
// marker is below 0 either.
constexpr std::int64_t maxListNumber = 999999999;

// A table's rows are all filled to the width of its widest row while the
// empty cells that adds stay within this many per cell the table holds,
// plus a fixed allowance; past it a short row keeps its own cells.
constexpr std::size_t tableFillPerCell = 8;
constexpr std::size_t tableFillAllowance = 4096;

// What the converter reserves for text at first: half the body, which is
// about what markup leaves of a typical one, but no more than this; the
// buffers grow as they must.
constexpr std::size_t initialTextReserve = std::size_t{64} * 1024;

// Links that cross line breaks are written again on every line; what they
// may write again, in all, is the size of the body (a budget given to the
// span stack when a conversion starts).

} // namespace quillmere::ConverterLimits
