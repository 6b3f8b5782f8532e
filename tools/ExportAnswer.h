#pragma once
// Decodes the export script's answer into its ExportBatch while holding
// little more than the answer itself. A note body can be many megabytes (a
// pasted picture is a data URI inside it), and a JSON parser's own buffers
// are many times its document, so the bodies never pass through one: each
// long body string is unescaped straight from the bytes the answer was read
// into (its one copy), and the rest of the document, with those strings
// left empty, is decoded by decodeExportBatch. The result is the record
// decodeExportBatch gives for the whole answer: a string it would treat
// other than by plain unescaping (a stray control character, an unpaired
// surrogate, bytes that are not UTF-8) stays in the document for it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ScanRecords.h"

namespace quillmere::ExportAnswer {

// Bodies at least this long (in the answer's bytes) are taken out of the document.
inline constexpr std::size_t longBody = 64 * 1024;

// The answer's ExportBatch, or why there is none; the bytes are released
// before the document's remainder is decoded.
DecodeResult<ExportBatch> decode(std::vector<std::uint8_t> bytes, std::size_t longFrom = longBody);

} // namespace quillmere::ExportAnswer
