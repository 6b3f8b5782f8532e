#pragma once

// The inline spans of the converter: emphasis, strike-through, code and
// links. A span writes nothing when it opens; it notes where its content
// starts in the line being built, and when it closes it wraps what the line
// holds from there, its white space moved outside the markers.
//
// Emphasis and strike-through markers are written only where a reader lets
// them open and close the span (CommonMark's flanking rules, judged by the
// characters on both sides); elsewhere the span is written as inline HTML
// (<strong>, <em>, <del>). The character after the closing markers comes
// later: a span whose content ends with punctuation waits for it (settle())
// and is rewritten then if it must. A code span holds text only: a span or
// an image inside it cuts it into pieces of code around them.

#include "core/html/ConverterLimits.h"
#include "core/html/TagTable.h"
#include "core/html/TextBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::InlineSpans {

// Text that grows at both ends: the content of the spans being closed, built
// from the innermost outward, so that wrapping nested spans costs what they
// add and not what they hold.
class TwoEndedText {
public:
    std::string_view view() const { return std::string_view(data_.get() + begin_, end_ - begin_); }
    std::size_t size() const { return end_ - begin_; }
    // Empty, with room for `front` bytes in front and some behind; the storage is kept.
    void reset(std::size_t front);
    void clear() { begin_ = end_ = 0; }
    void append(std::string_view text);
    void appendSpaces(std::size_t count);
    void prepend(std::string_view text);
    void prependSpaces(std::size_t count);
    void dropFront(std::size_t count) { begin_ += count; }
    void dropBack(std::size_t count) { end_ -= count; }

private:
    void reserve(std::size_t front, std::size_t back);

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// How a character beside a run of emphasis markers counts when a reader
// decides whether the run can open or close (CommonMark's flanking rules).
// `either`: a symbol outside ASCII, which newer readers count as
// punctuation and older ones do not, so a marker beside it must work both ways.
enum class Side : std::uint8_t { space, punctuation, other, either };

// A character beside a run of markers as readers see it: the one next to
// the run, and the one past any tildes there (which a GFM reader skips when
// it judges a run of "*").
struct Sides {
    Side plain = Side::other;
    Side through = Side::other;
};

// One open span.
struct Span {
    std::string_view marker; // "" for a link
    std::size_t start = 0;   // bytes into the line, at a character boundary or clamped to one
    std::optional<std::string> href;
    TagTable::TagId kind = TagTable::TagId::other;
    bool reopens = false; // a code span that opens again after a span around it closes
};

// The open spans of the line being built, outermost first. At most
// `maxOpen` spans are open at once: a span opened beyond them is not opened
// (its text stays, without markers), since each open span is written again
// on every line and would make the Markdown grow with lines times spans.
class SpanStack {
public:
    static constexpr std::size_t maxOpen = ConverterLimits::maxOpenSpans;

    SpanStack() { spans_.reserve(8); }

    bool empty() const { return spans_.empty(); }
    // Text inside a code span is not escaped.
    bool inCode() const { return codeDepth_ > 0; }
    // A link is open: its text is no place for another.
    bool inLink() const { return openOfKind_[static_cast<std::size_t>(TagTable::TagId::link)] > 0; }

    // Opens a span of `kind` whose content starts at the end of `line`; a
    // link (TagId::link) takes `href`, without its tabs and line breaks.
    // `reopens`: a code span that opens again after the end tag of a span
    // around it closes it (HTML's "code" and "tt" do, "kbd" and "samp" not).
    void open(TagTable::TagId kind, TextBuffer& line, std::optional<std::string_view> href, bool reopens = false);
    // The end tag of `kind`: the innermost open span of that kind, and every
    // span inside it, are written into `line` and closed. Nothing when no
    // such span is open.
    void close(TagTable::TagId kind, TextBuffer& line);
    // Every span written into `line` and closed.
    void closeAll(TextBuffer& line);
    // Every span written into `line`, but left open for the next line,
    // where each starts again at byte 0. A link goes on into the next line
    // only while the repeat budget pays for writing its destination again;
    // past it, the link's text goes on as plain text.
    void breakLine(TextBuffer& line);
    // The bytes of link destinations breakLine may write again, in all: the
    // size of the body, so that one long link across many lines cannot make
    // the Markdown grow with their product.
    void setRepeatBudget(std::size_t bytes) { repeatBudget_ = bytes; }
    // Every span closed without writing anything.
    void drop() {
        pop(0);
        lastCodeEnd_ = std::string_view::npos;
        pending_.active = false;
    }

    // Text is about to be appended to `line`, starting with `next`. The
    // markers of the span written last may close only if the character
    // after them allows it; that character is known now, so the span keeps
    // its markers or is written in its HTML form.
    void settle(TextBuffer& line, std::string_view next) {
        if (pending_.active) {
            settlePending(line, next);
        }
    }
    // Appends `text` as one emphasised span of its own (the placeholder of
    // an image that was not exported), whatever spans are open.
    void writeEmphasised(TextBuffer& line, std::string_view text);
    // Around an image written inside a code span: the code span so far is
    // written as a piece of its own, and goes on after the image.
    void breakCode(TextBuffer& line) {
        if (codeDepth_ > 0) {
            breakCodePiece(line);
        }
    }
    void resumeCode(TextBuffer& line) {
        if (codeDepth_ > 0) {
            resumeCodePiece(line);
        }
    }

private:
    // The span written last, while nothing has been written after it, whose
    // closing marker may close only before some characters (its content
    // ends with punctuation): where its opening marker stands in the line,
    // how long each marker is, and how its last character counts.
    struct Pending {
        bool active = false;
        std::size_t opener = 0;
        std::size_t length = 0;
        TagTable::TagId kind = TagTable::TagId::other;
        Sides last;
    };

    void settlePending(TextBuffer& line, std::string_view next);
    void breakCodePiece(TextBuffer& line);
    void resumeCodePiece(TextBuffer& line);
    // Writes a span whose markers were written as `marker` in its HTML form.
    void rewriteAsHTML(TextBuffer& line, std::size_t opener, std::size_t length, TagTable::TagId kind);
    bool hasSameKindOuter(std::size_t at) const;
    bool writesOpening(std::size_t at) const;
    void apply(std::size_t from, TextBuffer& line, std::size_t until = static_cast<std::size_t>(-1));
    void applyAround(std::size_t from, TextBuffer& line);
    std::size_t outermostCode() const;
    void writeCode(std::size_t at, TextBuffer& line);
    void pop(std::size_t from);

    std::vector<Span> spans_;
    // How many spans of each kind spans_ holds, so that an end tag with no
    // span of its kind open is turned away at once.
    std::size_t openOfKind_[static_cast<std::size_t>(TagTable::TagId::cell) + 1] = {};
    // Always the number of code spans in spans_.
    int codeDepth_ = 0;
    std::size_t repeatBudget_ = 0;
    TwoEndedText scratch_;
    // The markup a link writes after its text, or a code span's fence, kept
    // from span to span.
    std::string linkEnd_;
    // White space other than spaces at a span's edges, moved outside it.
    std::string edges_;
    // The code span written last in the line, while nothing has been
    // written after it: where it starts, where its closing fence ends, and
    // its content as it was before the fences went around it.
    std::size_t lastCodeStart_ = 0;
    std::size_t lastCodeEnd_ = std::string_view::npos;
    std::string lastCodeRaw_;
    std::vector<std::string> spareHrefs_;
    std::vector<std::size_t> starts_;
    Pending pending_;
    std::string moved_;
};

} // namespace quillmere::InlineSpans
