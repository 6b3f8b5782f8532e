#pragma once
// JSON strings as the application writes them: the export's manifest, and
// what the export script is told of each note on its command line.
#include <string>
#include <string_view>

namespace quillmere::JSONText {

// Appends `text` to `out` as a JSON string, quotes included. An ill-formed
// UTF-8 sequence is written as U+FFFD, so the document always reads back.
// With `plainASCII` everything outside printable ASCII is an escape
// ("\u00e9", a pair above U+FFFF), for a command line; otherwise UTF-8 stays
// as it is and only control characters are escaped.
void appendString(std::string& out, std::string_view text, bool plainASCII);

} // namespace quillmere::JSONText
