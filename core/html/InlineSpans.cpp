#include "core/html/InlineSpans.h"

#include "core/ASCIICase.h"
#include "core/html/ByteScan.h"
#include "core/html/MarkdownText.h"

#include <algorithm>
#include <cstring>

namespace quillmere::InlineSpans {

using TagTable::TagId;

// ---------------------------------------------------------------------------
// TwoEndedText

// The storage grows with what is asked of it, never by a factor of what it
// held before, so that one large span does not make every later reset ask
// for more.
void TwoEndedText::reset(std::size_t front) {
    const std::size_t needed = front + 64;
    if (capacity_ < needed) {
        capacity_ = needed + needed / 2;
        data_ = std::unique_ptr<char[]>(new char[capacity_]);
    }
    begin_ = end_ = front;
}

void TwoEndedText::append(std::string_view text) {
    if (text.size() > capacity_ - end_) {
        reserve(begin_, std::max(text.size(), size()));
    }
    std::memcpy(data_.get() + end_, text.data(), text.size());
    end_ += text.size();
}

void TwoEndedText::appendSpaces(std::size_t count) {
    if (count > capacity_ - end_) {
        reserve(begin_, std::max(count, size()));
    }
    std::memset(data_.get() + end_, ' ', count);
    end_ += count;
}

void TwoEndedText::prepend(std::string_view text) {
    if (text.size() > begin_) {
        // Room in front at least as large as the text held, so prepending stays amortised linear.
        reserve(std::max({text.size(), size(), std::size_t{16}}), 0);
    }
    begin_ -= text.size();
    std::memcpy(data_.get() + begin_, text.data(), text.size());
}

void TwoEndedText::prependSpaces(std::size_t count) {
    if (count > begin_) {
        reserve(std::max({count, size(), std::size_t{16}}), 0);
    }
    begin_ -= count;
    std::memset(data_.get() + begin_, ' ', count);
}

// Moves the text, if it must, so that at least `front` bytes are free
// before it and `back` after it. The callers ask for room at least as large
// as the text held, so growing stays amortised linear; the new storage is
// just what was asked for, and the old gap in front is not carried over.
void TwoEndedText::reserve(std::size_t front, std::size_t back) {
    const std::size_t held = size();
    if (front <= begin_ && back <= capacity_ - end_) {
        return;
    }
    front = std::max(front, std::min(begin_, held + 16));
    back = std::max(back, std::min(capacity_ - end_, held + 16));
    const std::size_t capacity = front + held + back;
    auto grown = std::unique_ptr<char[]>(new char[capacity]);
    if (held > 0) {
        std::memcpy(grown.get() + front, data_.get() + begin_, held);
    }
    data_ = std::move(grown);
    capacity_ = capacity;
    begin_ = front;
    end_ = front + held;
}

namespace {

// An href as a link check sees it: browsers ignore ASCII white space and
// control characters in a scheme, so they must not hide "javascript:".
bool isScriptLink(std::string_view href) {
    constexpr std::string_view scheme = "javascript:";
    std::size_t matched = 0;
    for (const char c : href) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            continue;
        }
        if (toASCIILower(c) != scheme[matched]) {
            return false;
        }
        if (++matched == scheme.size()) {
            return true;
        }
    }
    return false;
}

// An href that can stand as it is between "<" and ">": a scheme (a letter,
// then 1 to 31 letters, digits, "+", "." or "-", then ":"), and no white
// space, control character or angle bracket. Without a scheme a reader
// takes "<...>" for text, or for HTML.
bool fitsAutolink(std::string_view href) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t colon = 0;
    while (colon < href.size() && colon <= 32 &&
           (letter(href[colon]) || (colon > 0 && ((href[colon] >= '0' && href[colon] <= '9') || href[colon] == '+' ||
                                                  href[colon] == '.' || href[colon] == '-')))) {
        ++colon;
    }
    if (colon < 2 || colon > 32 || colon == href.size() || href[colon] != ':') {
        return false;
    }
    return std::none_of(href.begin(), href.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '<' || c == '>';
    });
}

// `content` with every backslash removed equals `href`.
bool equalsWithoutBackslashes(std::string_view content, std::string_view href) {
    std::size_t at = 0;
    for (const char c : content) {
        if (c == '\\') {
            continue;
        }
        if (at == href.size() || href[at] != c) {
            return false;
        }
        ++at;
    }
    return at == href.size();
}

// Writes a link around `inner`, its content (without white space at either
// end) `front` bytes in, `back` bytes before its end; `leading` and
// `trailing` spaces stay outside. A link without a target, or one to a
// script, leaves its text as plain text; a link whose text is its own
// address becomes an automatic link. Returns whether it wrote a link.
bool writeLink(std::string_view href, TwoEndedText& inner, std::size_t front, std::size_t back, std::size_t leading,
               std::size_t trailing, std::string& scratch) {
    if (href.empty() || isScriptLink(href)) {
        return false;
    }
    const std::string_view text = inner.view();
    const std::string_view content = text.substr(front, text.size() - front - back);
    // Readers part on references inside "<...>" (some decode them, some do
    // not), so a target holding one is written as an inline link.
    if (equalsWithoutBackslashes(content, href) && fitsAutolink(href) && !MarkdownText::holdsReference(href)) {
        inner.clear();
        inner.appendSpaces(leading);
        inner.append("<");
        inner.append(href);
        inner.append(">");
        inner.appendSpaces(trailing);
        return true;
    }
    scratch.assign("](");
    MarkdownText::appendDestination(scratch, href);
    scratch.push_back(')');
    inner.dropFront(front);
    inner.dropBack(back);
    inner.prepend("[");
    inner.prependSpaces(leading);
    inner.append(scratch);
    inner.appendSpaces(trailing);
    return true;
}

// The fence of a code span around `content`: one backtick more than the
// longest run inside, so no run inside closes it.
void codeFence(std::string_view content, std::string& fence) {
    std::size_t longest = 0;
    for (std::size_t at = content.find('`'); at != std::string_view::npos;) {
        const std::size_t end = std::min(content.find_first_not_of('`', at), content.size());
        longest = std::max(longest, end - at);
        at = content.find('`', end);
    }
    fence.assign(longest + 1, '`');
}

// Writes one span around `inner`: white space at either end moves outside
// the markers; a span of nothing but white space writes no markers. A code
// span is fenced by codeFence, with a space inside each fence when its
// content starts or ends with a backtick (a reader takes one such space
// away at each end).
void wrap(const Span& span, TwoEndedText& inner, std::string& scratch, std::string& edges) {
    const std::string_view text = inner.view();
    const std::size_t front = MarkdownText::leadingWhiteSpaceLength(text);
    if (front == text.size()) {
        return;
    }
    const std::size_t back = MarkdownText::trailingWhiteSpaceLength(text);
    // The white space goes outside as it is; most is plain spaces.
    const std::size_t leading = MarkdownText::leadingSpaceLength(text);
    const std::size_t trailing = MarkdownText::trailingSpaceLength(text);
    const bool plainEdges = leading == front && trailing == back;
    if (!plainEdges) {
        edges.assign(text.substr(0, front));
        edges.append(text.substr(text.size() - back));
    }
    bool wrote = true;
    if (span.kind == TagId::link) {
        wrote = writeLink(span.href ? std::string_view(*span.href) : std::string_view(), inner, front, back, leading,
                          trailing, scratch);
    } else {
        std::string_view marker = span.marker;
        bool pad = false;
        if (span.kind == TagId::code) {
            const std::string_view content = text.substr(front, text.size() - front - back);
            if (content.find('`') != std::string_view::npos) {
                codeFence(content, scratch);
                marker = scratch;
                pad = content.front() == '`' || content.back() == '`';
            }
        }
        inner.dropFront(front);
        inner.dropBack(back);
        if (pad) {
            inner.prepend(" ");
            inner.append(" ");
        }
        inner.prepend(marker);
        inner.prependSpaces(leading);
        inner.append(marker);
        inner.appendSpaces(trailing);
    }
    if (!plainEdges && wrote) {
        // The spaces written outside become the span's own white space.
        const std::string_view written = inner.view();
        const std::string_view body = written.substr(leading, written.size() - leading - trailing);
        scratch.assign(edges.substr(0, front));
        scratch.append(body);
        scratch.append(edges.substr(front));
        inner.clear();
        inner.append(scratch);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// SpanStack

// A link's href is kept without tabs and line breaks, in a string from those of
// closed links, so that links cost no allocation each.
void SpanStack::open(TagId kind, std::size_t start, std::optional<std::string_view> href) {
    if (spans_.size() >= maxOpen) {
        return;
    }
    ++openOfKind_[static_cast<std::size_t>(kind)];
    std::optional<std::string> target;
    if (href) {
        if (!spareHrefs_.empty()) {
            target.emplace(std::move(spareHrefs_.back()));
            spareHrefs_.pop_back();
            target->assign(*href);
        } else {
            target.emplace(*href);
        }
        MarkdownText::removeTabsAndLineBreaks(*target);
    }
    spans_.push_back(Span{TagTable::spanMarker(kind), start, std::move(target), kind});
    if (kind == TagId::code) {
        ++codeDepth_;
    }
}

void SpanStack::pop(std::size_t from) {
    for (std::size_t i = from; i < spans_.size(); ++i) {
        --openOfKind_[static_cast<std::size_t>(spans_[i].kind)];
        if (spans_[i].kind == TagId::code) {
            --codeDepth_;
        }
        // A link's target is kept for the next link unless it is large.
        if (spans_[i].href && spans_[i].href->capacity() <= 4096) {
            spareHrefs_.push_back(std::move(*spans_[i].href));
        }
    }
    spans_.resize(from);
}

void SpanStack::close(TagId kind, TextBuffer& line) {
    if (openOfKind_[static_cast<std::size_t>(kind)] == 0) {
        return;
    }
    for (std::size_t i = spans_.size(); i-- > 0;) {
        if (spans_[i].kind == kind) {
            apply(i, line);
            pop(i);
            return;
        }
    }
}

void SpanStack::closeAll(TextBuffer& line) {
    apply(0, line);
    pop(0);
    lastCodeEnd_ = std::string_view::npos;
}

void SpanStack::breakLine(TextBuffer& line) {
    // The line ends here, so the next code span has no span before it to join.
    lastCodeEnd_ = std::string_view::npos;
    if (spans_.empty()) {
        return;
    }
    apply(0, line);
    lastCodeEnd_ = std::string_view::npos;
    for (Span& span : spans_) {
        span.start = 0;
        if (span.href) {
            if (span.href->size() <= repeatBudget_) {
                repeatBudget_ -= span.href->size();
            } else {
                span.href->clear(); // a link without a destination writes its text alone
            }
        }
    }
}

constexpr std::size_t maxJoinedCode = 256;

// One code span alone, its content from its start to the end of `line`.
// A code span right after another, with nothing between, would run into it
// (their fences make one run of backticks), so the two are written as one.
void SpanStack::writeCode(const Span& span, TextBuffer& line) {
    const std::size_t start = MarkdownText::boundaryAtOrAfter(line, std::min(span.start, line.size()));
    std::size_t writeFrom = start;
    // Only when no open span starts inside the span before, which the
    // rewrite would move.
    // A long run of such spans is joined only up to maxJoinedCode bytes, so
    // that rewriting the run stays linear in the body.
    const bool joins =
        lastCodeEnd_ == start && lastCodeRaw_.size() <= maxJoinedCode &&
        std::all_of(spans_.begin(), spans_.end() - 1, [&](const Span& outer) { return outer.start <= lastCodeStart_; });
    if (joins) {
        writeFrom = lastCodeStart_;
    } else {
        lastCodeRaw_.clear();
    }
    lastCodeRaw_.append(std::string_view(line).substr(start));
    TwoEndedText& inner = scratch_;
    inner.reset(16);
    inner.append(lastCodeRaw_);
    wrap(span, inner, linkEnd_, edges_);
    line.resize(writeFrom);
    line.append(inner.view());
    lastCodeStart_ = writeFrom;
    lastCodeEnd_ = inner.view().ends_with("`") ? line.size() : std::string_view::npos;
}

// Applies the spans spans_[from...] to `line`, innermost first, as if each
// were closed in turn; the spans stay open. Only the tail of `line` from the
// outermost of them is rewritten, once.
void SpanStack::apply(std::size_t from, TextBuffer& line) {
    if (from >= spans_.size()) {
        return;
    }
    const std::size_t count = spans_.size() - from;
    // A code span inside another writes no fences: its text is code already,
    // and its fences would end the outer span.
    const auto nestedCode = [&](std::size_t at) {
        if (spans_[at].kind != TagId::code) {
            return false;
        }
        for (std::size_t outer = 0; outer < at; ++outer) {
            if (spans_[outer].kind == TagId::code) {
                return true;
            }
        }
        return false;
    };
    if (count == 1 && spans_[from].kind == TagId::code && codeDepth_ == 1) {
        writeCode(spans_[from], line);
        return;
    }
    if (count == 1 && codeDepth_ > 1 && nestedCode(from)) {
        return; // writes nothing
    }
    lastCodeEnd_ = std::string_view::npos;
    if (count == 1 && spans_[from].kind != TagId::link) {
        // The common case: one span whose content begins and ends with a
        // visible ASCII character, after an ASCII one. No character can
        // straddle those edges and there is no white space to move out, so
        // the markers go right around the content, as wrap() would put them.
        const Span& span = spans_[from];
        const std::size_t start = span.start;
        const auto visibleASCII = [](char c) {
            return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80;
        };
        if (start < line.size() && visibleASCII(line[start]) && visibleASCII(line.back()) &&
            (start == 0 || visibleASCII(line[start - 1]) || line[start - 1] == ' ') &&
            (span.kind != TagId::code || line.view().find('`', start) == std::string_view::npos)) {
            line.insert(start, span.marker);
            line.append(span.marker);
            return;
        }
    }
    // Where each span's content begins now: its start, but no further than
    // the line, and on a character boundary (text appended after the span
    // opened may have joined the character before it).
    std::vector<std::size_t>& starts = starts_;
    starts.assign(count, 0);
    std::size_t previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t start = std::min(spans_[from + i].start, line.size());
        start = std::max(MarkdownText::boundaryAtOrAfter(line, start), previous);
        starts[i] = start;
        previous = start;
    }
    TwoEndedText& inner = scratch_;
    // Room in front for the text and some markers, so prepending rarely moves it.
    inner.reset(line.size() - starts[0] + 8 * count + 16);
    std::size_t end = line.size();
    for (std::size_t i = count; i-- > 0;) {
        inner.prepend(std::string_view(line).substr(starts[i], end - starts[i]));
        end = starts[i];
        if (!(codeDepth_ > 1 && nestedCode(from + i))) {
            wrap(spans_[from + i], inner, linkEnd_, edges_);
        }
    }
    line.resize(starts[0]);
    // A "!" of the text right before a link's "[" would make it an image.
    if (inner.view().starts_with("[") && line.ends_with("!")) {
        std::size_t backslashes = 0;
        while (backslashes + 1 < line.size() && line[line.size() - 2 - backslashes] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            const std::size_t bang = line.size() - 1;
            line.insert(bang, "\\");
            // Spans still open that start after the "!" start one byte later.
            for (std::size_t outer = 0; outer < from; ++outer) {
                if (spans_[outer].start > bang) {
                    ++spans_[outer].start;
                }
            }
        }
    }
    line.append(inner.view());
}

} // namespace quillmere::InlineSpans
