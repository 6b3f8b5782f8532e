#pragma once

// The white space of a note's text as the converter writes it: line breaks
// (a lone carriage return too, which Markdown would read as one) and tabs
// become spaces, runs of spaces become one, and no-break spaces become
// spaces afterwards, so that they keep their number.

#include <string>
#include <string_view>

namespace quillmere {

class CollapsedText {
public:
    struct Result {
        // The collapsed text: `text` itself when nothing in it changes (most
        // texts), else the collapser's own copy, valid until the next call.
        std::string_view text;
        // False when no byte of the result may need escaping (so it needs
        // no second look); true when one may, or when that was not looked at.
        bool mayNeedEscapes = true;
    };

    // `text` collapsed; `dropLeadingSpace`: the line so far is empty or ends
    // with a space, so the text's leading white space goes.
    Result collapse(std::string_view text, bool dropLeadingSpace);

    void reserve(std::size_t bytes) { copy_.reserve(bytes); }

private:
    // The copy, for text that changes; out of line, so that the text that
    // stays as it is (most) costs no more than the look at it.
    [[gnu::noinline]] std::string_view collapseCopy(std::string_view text, bool dropLeadingSpace);

    std::string copy_;
};

} // namespace quillmere
