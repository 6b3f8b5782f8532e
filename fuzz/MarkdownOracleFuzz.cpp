// Any body converts to Markdown that a real CommonMark renderer reads as the
// note: the check itself never crashes, and every visible character of the
// note shows in the rendered text, in order, whatever the known departures
// say. (The oracle test's text check, which no added character passes
// either, judges its corpus.) Bodies
// reach the converter as decoded JSON strings, always valid UTF-8, so only
// such inputs are judged; the others are still converted and rendered.
#include "tests/core/oracle/KnownDepartures.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmere::oracle;
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    // The odd titles name the images' folder, so they reach image destinations.
    // Rendered without GFM's autolinks, as the oracle test's generated bodies are.
    const BodyCheck check = checkBody(html, std::string(oddTitles[size % oddTitles.size()]), detail::Autolinks::off);
    if (check.textKept || !isValidUTF8(html)) {
        return 0;
    }
    const std::string why = check.textChange ? describe(*check.textChange) : std::string("text");
    std::fprintf(stderr, "visible text lost: %s\nHTML:\n%.*s\nMarkdown:\n%s\n", why.c_str(),
                 static_cast<int>(html.size()), html.data(), check.markdown.c_str());
    std::abort();
}
