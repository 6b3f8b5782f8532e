#include "core/html/CollapsedText.h"

#include "core/html/ByteScan.h"
#include "core/html/MarkdownText.h"

namespace quillmere {

namespace {

using MarkdownText::EscapeBytes;

// The bytes collapsing changes: white space, line breaks and the lead byte
// of a no-break space; and the same but for the space.
using TextBytes = ByteScan::ByteSet<' ', '\n', '\t', '\r', 0xC2>;
using BreakBytes = ByteScan::ByteSet<'\n', '\t', '\r', 0xC2>;

bool isTextByte(char c) {
    return TextBytes::contains(c);
}

// A run of bytes that collapsing keeps as they are: where it ends, and
// whether any of them may need escaping.
struct PlainRun {
    std::size_t end = 0;
    bool escapes = false;
};

// The run from `at`: bytes other than white space and the lead byte of a
// no-break space, and a single space between two of them or after one at
// the end (nothing before it is a space to drop or to join). Sixteen bytes
// at a time while the text lasts. Inline: most texts are one run, looked at
// once, and the call would cost more than the look.
[[gnu::always_inline]] inline PlainRun plainRun(std::string_view text, std::size_t at) {
    const std::size_t runStart = at;
    const std::size_t n = text.size();
    bool escapes = false;
    if (at < n && text[at] == ' ') {
        return {at, false};
    }
#if defined(QUILLMERE_BYTE_BLOCKS)
    // A block may hold spaces whose next byte is in the block after it, so
    // the next byte of each is read as a second block one byte further on.
    using namespace ByteScan;
    for (; at + blockSize + 1 <= n; at += blockSize) {
        const Block block = load(text.data() + at);
        const Mask changed = BreakBytes::in(block) | (equal(block, ' ') & TextBytes::in(load(text.data() + at + 1)));
        if (any(changed)) {
            const std::size_t end = at + first(changed);
            return {end, escapes || EscapeBytes::findIn(text.substr(0, end), at) < end};
        }
        escapes = escapes || any(EscapeBytes::in(block));
    }
#endif
    while (at < n) {
        const char c = text[at];
        if (!isTextByte(c)) {
            escapes = escapes || EscapeBytes::contains(c);
            ++at;
        } else if (c == ' ' && at > runStart && at + 1 == n) {
            // A single space at the end, after the run, stays as it is.
            ++at;
        } else if (c == ' ' && at > runStart && !isTextByte(text[at + 1])) {
            escapes = escapes || EscapeBytes::contains(text[at + 1]);
            at += 2;
        } else {
            break;
        }
    }
    return {at, escapes};
}

} // namespace

CollapsedText::Result CollapsedText::collapse(std::string_view text, bool dropLeadingSpace) {
    // While the text is one run of bytes that stay as they are, it is used
    // as it stands, not copied: most texts are, and many start with a
    // single space that has no space before it to join.
    const bool keptLeadingSpace = !dropLeadingSpace && text.size() > 1 && text[0] == ' ' && !isTextByte(text[1]);
    const PlainRun run = plainRun(text, keptLeadingSpace ? 1 : 0);
    if (run.end == text.size()) {
        return {text, run.escapes};
    }
    return {collapseCopy(text, dropLeadingSpace), true};
}

std::string_view CollapsedText::collapseCopy(std::string_view text, bool dropLeadingSpace) {
    copy_.clear();
    copy_.reserve(text.size());
    bool dropSpace = dropLeadingSpace;
    bool lastWasSpace = false;
    for (std::size_t at = 0; at < text.size();) {
        // A run of bytes that stay as they are.
        const std::size_t runStart = at;
        at = plainRun(text, at).end;
        if (at > runStart) {
            copy_.append(text.substr(runStart, at - runStart));
            dropSpace = false;
            lastWasSpace = false;
        }
        if (at == text.size()) {
            break;
        }
        const char c = text[at];
        if (c == '\xC2') {
            const bool noBreakSpace = at + 1 < text.size() && text[at + 1] == '\xA0';
            copy_.push_back(noBreakSpace ? ' ' : c);
            at += noBreakSpace ? 2 : 1;
            dropSpace = false;
            lastWasSpace = false;
            continue;
        }
        if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            ++at;
        }
        ++at;
        if (!lastWasSpace && !dropSpace) {
            copy_.push_back(' ');
        }
        lastWasSpace = true;
    }
    return copy_;
}

} // namespace quillmere
