// Any body converts to well-formed Markdown: empty or ending with one line
// feed, no carriage return anywhere (a lone one would end a Markdown line),
// no blank line at the end, and a placeholder in the text for every image
// listed as missing; and the Markdown stays within a fixed multiple of the
// body. Images are answered as the note writer does, or, for
// inputs of odd length, by echoing the source back as the link target, so
// odd targets reach the output too.
#include "core/datauri/DataURI.h"
#include "core/html/HTMLToMarkdown.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmere;
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    int embedded = 0;
    const bool echo = size % 2 == 1;
    const HTMLToMarkdown::ImageCallback image = [&](std::string_view source,
                                                    std::string_view) -> std::optional<std::string> {
        check(!source.empty());
        if (echo) {
            return std::string(source);
        }
        if (const auto decoded = DataURI::decode(source)) {
            return "Note/Image " + std::to_string(++embedded) + "." + decoded->fileExtension;
        }
        if (source.starts_with("http://") || source.starts_with("https://")) {
            return std::string(source);
        }
        return std::nullopt;
    };
    const MarkdownResult result = HTMLToMarkdown::convert(html, image);
    const std::string& markdown = result.markdown;
    if (!markdown.empty()) {
        check(markdown.back() == '\n');
        check(markdown.size() < 2 || markdown[markdown.size() - 2] != '\n');
    }
    check(markdown.find('\r') == std::string::npos);
    // The Markdown grows in proportion to the body: every prefix a line can
    // carry (16 quotes, 16 list levels, 16 spans' markers) is bounded, and
    // needs a line of its own in the body.
    check(markdown.size() <= 64 * size + 65536);
    check(occurrences(markdown, "(image not exported)") >= result.missing.size());
    for (const std::string& entry : result.missing) {
        check(entry == "an image");
    }
    const std::string title = HTMLToMarkdown::titleLine(markdown);
    check(title.find('\n') == std::string::npos);
    // The title found by converting only as far as the title line is the
    // one the whole Markdown gives with every image's destination empty.
    const auto emptyDestination = [](std::string_view, std::string_view) {
        return std::optional<std::string>(std::string());
    };
    check(HTMLToMarkdown::titleLineOf(html) ==
          HTMLToMarkdown::titleLine(HTMLToMarkdown::convert(html, emptyDestination).markdown));
    return 0;
}
