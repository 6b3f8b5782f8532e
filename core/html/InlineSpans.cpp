#include "core/html/InlineSpans.h"

#include "core/ASCIICase.h"
#include "core/UnicodeText.h"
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

// ---------------------------------------------------------------------------
// Flanking: where a run of "*" or "~" can open or close a span

Side sideOf(char32_t codePoint) {
    if (codePoint < 0x80) {
        if (codePoint == U' ' || codePoint == U'\t' || codePoint == U'\n' || codePoint == U'\r' || codePoint == U'\f') {
            return Side::space;
        }
        const bool punctuation = (codePoint >= 0x21 && codePoint <= 0x2F) || (codePoint >= 0x3A && codePoint <= 0x40) ||
                                 (codePoint >= 0x5B && codePoint <= 0x60) || (codePoint >= 0x7B && codePoint <= 0x7E);
        return punctuation ? Side::punctuation : Side::other;
    }
    using Category = UnicodeText::GeneralCategory;
    switch (UnicodeText::generalCategory(codePoint)) {
    case Category::spaceSeparator:
        return Side::space;
    case Category::dashPunctuation:
    case Category::startPunctuation:
    case Category::endPunctuation:
    case Category::connectorPunctuation:
    case Category::otherPunctuation:
    case Category::initialPunctuation:
    case Category::finalPunctuation:
        return Side::punctuation;
    case Category::mathSymbol:
    case Category::currencySymbol:
    case Category::modifierSymbol:
    case Category::otherSymbol:
        return Side::either;
    default:
        return Side::other;
    }
}

// The character at the end of `text`; the start of a line counts as space.
Side sideOfLast(std::string_view text) {
    if (text.empty()) {
        return Side::space;
    }
    const auto last = static_cast<unsigned char>(text.back());
    return last < 0x80 ? sideOf(last) : sideOf(UnicodeText::decodeBefore(text, text.size()).codePoint);
}

Side sideOfFirst(std::string_view text) {
    if (text.empty()) {
        return Side::space;
    }
    const auto first = static_cast<unsigned char>(text.front());
    return first < 0x80 ? sideOf(first) : sideOf(UnicodeText::decode(text, 0).codePoint);
}

// The character beside a run of markers, as readers see it: most take the
// character next to the run; a GFM reader looks past tildes (which its
// strike-through reads) to the character beyond them when it judges a run
// of "*". A marker must work for both.
Sides sidesBefore(std::string_view text, char marker) {
    const Side plain = sideOfLast(text);
    if (marker != '*' || !text.ends_with('~')) {
        return {plain, plain};
    }
    const std::size_t end = text.find_last_not_of('~');
    return {plain, end == std::string_view::npos ? Side::space : sideOfLast(text.substr(0, end + 1))};
}

Sides sidesAfter(std::string_view text, char marker) {
    const Side plain = sideOfFirst(text);
    if (marker != '*' || !text.starts_with('~')) {
        return {plain, plain};
    }
    const std::size_t start = text.find_first_not_of('~');
    return {plain, start == std::string_view::npos ? Side::space : sideOfFirst(text.substr(start))};
}

// `rule` holds for the two sides whichever way a reader takes them: each
// seen next to the run or past tildes, and an `either` side as newer readers
// count it (punctuation) and as older ones do (neither space nor punctuation).
template <typename Rule> bool holds(Sides before, Sides after, Rule rule) {
    const auto read = [](Side side, Side either) { return side == Side::either ? either : side; };
    for (const Side b : {before.plain, before.through}) {
        for (const Side a : {after.plain, after.through}) {
            if (!rule(read(b, Side::punctuation), read(a, Side::punctuation)) ||
                !rule(read(b, Side::other), read(a, Side::other))) {
                return false;
            }
        }
    }
    return true;
}

// A run of markers between these two characters can open a span (it is
// left-flanking) / close one (right-flanking).
bool opensBetween(Sides before, Sides after) {
    return holds(before, after, [](Side b, Side a) {
        return a != Side::space && (a != Side::punctuation || b == Side::space || b == Side::punctuation);
    });
}

bool closesBetween(Sides before, Sides after) {
    return holds(before, after, [](Side b, Side a) {
        return b != Side::space && (b != Side::punctuation || a == Side::space || a == Side::punctuation);
    });
}

// Whether the byte at `at` is escaped by the backslashes before it.
bool escapedAt(std::string_view text, std::size_t at) {
    std::size_t backslashes = 0;
    while (backslashes < at && text[at - 1 - backslashes] == '\\') {
        ++backslashes;
    }
    return backslashes % 2 == 1;
}

// The first and last characters of a span's content as a reader sees them
// beside the span's markers: past the markers of spans inside it that use
// the same character, which make one run with the span's own.
Sides firstSides(std::string_view content, char marker) {
    std::size_t at = 0;
    while (at < content.size() && content[at] == marker) {
        ++at;
    }
    return at == content.size() ? Sides{} : sidesAfter(content.substr(at), marker);
}

Sides lastSides(std::string_view content, char marker) {
    std::size_t end = content.size();
    while (end > 0 && content[end - 1] == marker && !escapedAt(content, end - 1)) {
        --end;
    }
    return end == 0 ? Sides{} : sidesBefore(content.substr(0, end), marker);
}

// A run of markers between these two characters may close a span, for some reader.
bool mayCloseBetween(Sides before, Sides after) {
    return !holds(before, after, [](Side b, Side a) {
        return !(b != Side::space && (b != Side::punctuation || a == Side::space || a == Side::punctuation));
    });
}

bool isOther(Sides sides) {
    return sides.plain == Side::other && sides.through == Side::other;
}

// Whether opening markers `marker` written after `before` open a span whose
// content starts with `first`. `enclosed`: a span of "*" markers is open
// around it, which markers that may close as well as open would close.
// Right after the closing markers of another span with the same character,
// the two make one run, which must close that span and open this one: that
// works only for a run of three "*" ("**" and "*", either way round)
// between two letters; a run of tildes longer than two is no marker at all.
bool opensAfter(std::string_view before, std::string_view marker, Sides first, bool enclosed) {
    const char m = marker.front();
    std::size_t run = 0;
    while (run < before.size() && before[before.size() - 1 - run] == m) {
        ++run;
    }
    if (run > 0 && escapedAt(before, before.size() - run)) {
        --run; // the first of them is text
    }
    if (run == 0) {
        // After anything, markers before a letter open, and may close only after one too.
        if (isOther(first) && !enclosed) {
            return true;
        }
        const Sides left = sidesBefore(before, m);
        return opensBetween(left, first) && !(enclosed && mayCloseBetween(left, first));
    }
    if (m == '~' || run + marker.size() != 3 || enclosed) {
        return false;
    }
    return isOther(sidesBefore(before.substr(0, before.size() - run), m)) && isOther(first);
}

// A closing marker after a character that counts as `last` closes whatever follows it.
bool closesAnywhere(Sides last) {
    return last.plain == Side::other && last.through == Side::other;
}

std::string_view htmlOpening(TagId kind) {
    return kind == TagId::bold ? "<strong>" : kind == TagId::italic ? "<em>" : "<del>";
}

std::string_view htmlClosing(TagId kind) {
    return kind == TagId::bold ? "</strong>" : kind == TagId::italic ? "</em>" : "</del>";
}

// Where a span's content begins in `line`: its start, moved on to the next
// character boundary when text appended since has joined the character
// before it (a combining mark). A start right after a Prepend character
// stays where it is: that character joins whatever follows it, the span's
// markers too, and moving on would take them into the content.
std::size_t contentStart(std::string_view line, std::size_t start) {
    if (start == 0 || start >= line.size() || MarkdownText::startsCharacter(line, start) ||
        UnicodeText::isPrepend(UnicodeText::decodeBefore(line, start).codePoint)) {
        return std::min(start, line.size());
    }
    return MarkdownText::characterEnd(line, start);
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

// What stands before a span's opening markers, for the choice of its form.
struct Left {
    // A span around this one opens right before it: its own check covers
    // the run they make, or its markers are punctuation.
    bool covered = false;
    // A span of "*" markers is open around this one, whose opening markers
    // markers that may close as well as open would close.
    bool enclosed = false;
    // The line before the span.
    std::string_view before;
};

// What wrap() wrote.
struct Wrapped {
    bool wrote = false;
    // The closing markers end the text and may close only before some
    // characters: the opening markers are `openerAt` bytes in, each
    // `length` long, and the last character of the content counts as `last`.
    bool needsNext = false;
    std::size_t openerAt = 0;
    std::size_t length = 0;
    Sides last;
};

// Writes one span around `inner`: white space at either end moves outside
// the markers; a span of nothing but white space writes no markers. A code
// span is fenced by codeFence, with a space inside each fence when its
// content starts or ends with a backtick (a reader takes one such space
// away at each end). An emphasis or strike-through span is written with its
// markers where they can open and close it, and as inline HTML where they
// cannot ("Tom<strong>’s</strong>").
Wrapped wrap(const Span& span, TwoEndedText& inner, std::string& scratch, std::string& edges, const Left& left) {
    Wrapped result;
    const std::string_view text = inner.view();
    const std::size_t front = MarkdownText::leadingWhiteSpaceLength(text);
    if (front == text.size()) {
        return result;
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
        std::string_view opening = span.marker;
        std::string_view closing = span.marker;
        bool pad = false;
        const std::string_view content = text.substr(front, text.size() - front - back);
        if (span.kind == TagId::code) {
            if (content.find('`') != std::string_view::npos) {
                codeFence(content, scratch);
                opening = closing = scratch;
                pad = content.front() == '`' || content.back() == '`';
            }
        } else {
            const char m = span.marker.front();
            const bool opens = front > 0 || left.covered ||
                               opensAfter(left.before, span.marker, firstSides(content, m), m == '*' && left.enclosed);
            if (!opens) {
                opening = htmlOpening(span.kind);
                closing = htmlClosing(span.kind);
            } else if (back == 0) {
                const Sides last = lastSides(content, m);
                if (!closesAnywhere(last)) {
                    result.needsNext = true;
                    result.openerAt = front;
                    result.length = span.marker.size();
                    result.last = last;
                }
            }
        }
        inner.dropFront(front);
        inner.dropBack(back);
        if (pad) {
            inner.prepend(" ");
            inner.append(" ");
        }
        inner.prepend(opening);
        inner.prependSpaces(leading);
        inner.append(closing);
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
    result.wrote = wrote;
    return result;
}

} // namespace

// ---------------------------------------------------------------------------
// SpanStack

// A link's href is kept without tabs and line breaks, in a string from those of
// closed links, so that links cost no allocation each.
void SpanStack::open(TagId kind, TextBuffer& line, std::optional<std::string_view> href, bool reopens) {
    if (spans_.size() >= maxOpen) {
        return;
    }
    // A span that writes markers cuts a code span around it; one inside a
    // span of its own kind, or a link to nowhere, writes none, and its text
    // stays in the code piece.
    if (codeDepth_ > 0 && kind != TagId::code) {
        const bool writes = kind == TagId::link ? href && !isScriptLink(*href) &&
                                                      href->find_first_not_of("\t\r\n") != std::string_view::npos
                                                : openOfKind_[static_cast<std::size_t>(kind)] == 0;
        if (writes) {
            breakCodePiece(line);
        }
    }
    const std::size_t start = line.size();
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
    spans_.push_back(Span{TagTable::spanMarker(kind), start, std::move(target), kind, reopens});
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
            // Code spans closed only because they stand inside this one
            // open again after it, as HTML reads "<b><code>x</b>y</code>".
            std::size_t reopened = 0;
            for (std::size_t inner = i + 1; codeDepth_ > 0 && inner < spans_.size(); ++inner) {
                reopened += spans_[inner].reopens ? 1 : 0;
            }
            applyAround(i, line);
            pop(i);
            if (reopened > 0) {
                open(TagId::code, line, std::nullopt, true);
            }
            return;
        }
    }
}

// The outermost open code span, or spans_.size().
std::size_t SpanStack::outermostCode() const {
    if (codeDepth_ == 0) {
        return spans_.size();
    }
    std::size_t at = 0;
    while (spans_[at].kind != TagId::code) {
        ++at;
    }
    return at;
}

// Inside a code span, the text of another span, or an image, cannot be code
// and that span too: the code span is written in pieces around it, each
// piece a code span of its own ("`x`**`y`**"). Writes the piece so far.
void SpanStack::breakCodePiece(TextBuffer& line) {
    const std::size_t code = outermostCode();
    if (code == spans_.size()) {
        return;
    }
    writeCode(code, line);
    spans_[code].start = line.size();
}

void SpanStack::resumeCodePiece(TextBuffer& line) {
    const std::size_t code = outermostCode();
    if (code < spans_.size()) {
        spans_[code].start = line.size();
    }
}

// apply(), with the code span around spans inside it written in pieces
// first: the spans inside it go around the last piece.
void SpanStack::applyAround(std::size_t from, TextBuffer& line) {
    if (codeDepth_ == 0) {
        apply(from, line);
        return;
    }
    const std::size_t code = outermostCode();
    bool spansInside = false;
    for (std::size_t inner = code + 1; inner < spans_.size() && !spansInside; ++inner) {
        spansInside = spans_[inner].kind != TagId::code && writesOpening(inner);
    }
    if (code < spans_.size() && spansInside) {
        breakCode(line);
        apply(std::max(from, code + 1), line);
        spans_[code].start = line.size();
        if (from > code) {
            return;
        }
        apply(from, line, code + 1);
        return;
    }
    apply(from, line);
}

void SpanStack::closeAll(TextBuffer& line) {
    applyAround(0, line);
    pop(0);
    lastCodeEnd_ = std::string_view::npos;
    pending_.active = false; // the end of the line lets any marker close
}

void SpanStack::breakLine(TextBuffer& line) {
    // The end of the line lets any marker close. The line ends here, so the
    // next code span has no span before it to join; one written by the
    // spans closed here still joins a code span right before it.
    pending_.active = false;
    if (spans_.empty()) {
        lastCodeEnd_ = std::string_view::npos;
        return;
    }
    applyAround(0, line);
    lastCodeEnd_ = std::string_view::npos;
    pending_.active = false;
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
void SpanStack::writeCode(std::size_t at, TextBuffer& line) {
    const Span& span = spans_[at];
    const std::size_t start = contentStart(line, span.start);
    if (start == line.size()) {
        return; // nothing yet: a code span just before stays joinable
    }
    std::size_t writeFrom = start;
    // Only when no open span starts inside the span before, which the
    // rewrite would move.
    // A long run of such spans is joined only up to maxJoinedCode bytes, so
    // that rewriting the run stays linear in the body.
    // Spans that write no markers move nothing; they start after the joined span.
    bool joins = lastCodeEnd_ == start && lastCodeRaw_.size() <= maxJoinedCode;
    for (std::size_t other = 0; joins && other < spans_.size(); ++other) {
        joins = other == at || spans_[other].start <= lastCodeStart_ || !writesOpening(other);
    }
    if (joins) {
        writeFrom = lastCodeStart_;
    } else {
        lastCodeRaw_.clear();
    }
    lastCodeRaw_.append(std::string_view(line).substr(start));
    TwoEndedText& inner = scratch_;
    inner.reset(16);
    inner.append(lastCodeRaw_);
    wrap(span, inner, linkEnd_, edges_, Left{});
    line.resize(writeFrom);
    line.append(inner.view());
    if (joins) {
        for (std::size_t other = 0; other < spans_.size(); ++other) {
            if (other != at && spans_[other].start > writeFrom) {
                spans_[other].start = line.size();
            }
        }
    }
    lastCodeStart_ = writeFrom;
    lastCodeEnd_ = inner.view().ends_with("`") ? line.size() : std::string_view::npos;
}

// A span inside another of its own kind writes nothing: its text has that
// kind's form already, and its own markers would end the outer span (a
// code span's fences) or make a run no reader takes ("~~~~").
bool SpanStack::hasSameKindOuter(std::size_t at) const {
    const TagId kind = spans_[at].kind;
    if (kind == TagId::link || openOfKind_[static_cast<std::size_t>(kind)] < 2) {
        return false;
    }
    for (std::size_t outer = 0; outer < at; ++outer) {
        if (spans_[outer].kind == kind) {
            return true;
        }
    }
    return false;
}

// Whether the span at `at` writes an opening marker once it has content.
bool SpanStack::writesOpening(std::size_t at) const {
    const Span& span = spans_[at];
    if (hasSameKindOuter(at)) {
        return false;
    }
    return span.kind != TagId::link || (span.href && !span.href->empty() && !isScriptLink(*span.href));
}

void SpanStack::settlePending(TextBuffer& line, std::string_view next) {
    pending_.active = false;
    // A span opened since writes its opening markers first: punctuation, or
    // a run with these markers that its own check allows. A GFM reader looks
    // past the tildes of strike-through to what follows them.
    const char marker = TagTable::spanMarker(pending_.kind).front();
    bool pastTildes = false;
    std::size_t first = spans_.size();
    while (first > 0 && spans_[first - 1].start >= line.size()) {
        --first;
    }
    for (std::size_t i = first; i < spans_.size(); ++i) {
        if (!writesOpening(i)) {
            continue;
        }
        if (marker != '*' || spans_[i].kind != TagId::strike) {
            return;
        }
        pastTildes = true;
    }
    Sides after = sidesAfter(next, marker);
    if (pastTildes) {
        after.plain = Side::punctuation;
    }
    if (!closesBetween(pending_.last, after)) {
        rewriteAsHTML(line, pending_.opener, pending_.length, pending_.kind);
    }
}

// The span's markers are the first and the last `length` bytes of the line
// from `opener` on.
void SpanStack::rewriteAsHTML(TextBuffer& line, std::size_t opener, std::size_t length, TagId kind) {
    const std::size_t end = line.size();
    const std::string_view marker = TagTable::spanMarker(kind);
    if (end < opener + 2 * length || line.view().substr(opener, length) != marker || !line.ends_with(marker)) {
        return; // not where they were written: leave the line as it is
    }
    moved_.assign(line.view().substr(opener + length, end - opener - 2 * length));
    line.resize(opener);
    line.append(htmlOpening(kind));
    line.append(moved_);
    line.append(htmlClosing(kind));
    // Spans opened after it start that much later.
    for (Span& span : spans_) {
        if (span.start > opener) {
            span.start += line.size() - end;
        }
    }
    lastCodeEnd_ = std::string_view::npos;
}

void SpanStack::writeEmphasised(TextBuffer& line, std::string_view text) {
    breakCode(line);
    if (openOfKind_[static_cast<std::size_t>(TagId::italic)] > 0) {
        settle(line, text); // inside italics the text goes in as it is
    }
    ++openOfKind_[static_cast<std::size_t>(TagId::italic)];
    spans_.push_back(Span{TagTable::spanMarker(TagId::italic), line.size(), std::nullopt, TagId::italic});
    line.append(text);
    apply(spans_.size() - 1, line);
    pop(spans_.size() - 1);
    resumeCode(line);
}

// Applies the spans spans_[from...] to `line`, innermost first, as if each
// were closed in turn; the spans stay open. Only the tail of `line` from the
// outermost of them is rewritten, once.
void SpanStack::apply(std::size_t from, TextBuffer& line, std::size_t until) {
    until = std::min(until, spans_.size());
    if (from >= until) {
        return;
    }
    // The span whose closing markers wait for the character after them ends
    // inside these spans: what closes them comes right after its markers
    // and decides for the run they make.
    const std::size_t count = until - from;
    // A code span with nothing inside it that writes (code spans inside it,
    // spans inside one of their own kind) is written on its own first, so
    // that it can join a code span right before it; the spans around it,
    // if any, then go around what it wrote.
    const std::size_t code = outermostCode();
    bool codeFirst = code >= from && code < until;
    for (std::size_t inner = code + 1; codeFirst && inner < until; ++inner) {
        codeFirst = spans_[inner].kind == TagId::code || !writesOpening(inner);
    }
    if (codeFirst) {
        const std::size_t lineBefore = line.size();
        writeCode(code, line);
        if (line.size() != lineBefore) {
            pending_.active = false; // its fence follows the waiting markers
        }
        if (code > from) {
            apply(from, line, code);
        }
        return;
    }
    if (count == 1 && hasSameKindOuter(from)) {
        return; // writes nothing
    }
    const std::size_t sizeBefore = line.size();
    const std::size_t lastCodeEnd = lastCodeEnd_;
    lastCodeEnd_ = std::string_view::npos;
    if (count == 1 && spans_[from].kind != TagId::link) {
        // The common case: one span whose content begins and ends with a
        // visible ASCII character, after a space or a visible ASCII
        // character, none of them a "*" or "~" (markers, or a run that a GFM
        // reader looks past). No character can straddle those edges and
        // there is no white space to move out; the markers go right around
        // the content, as wrap() would put them, where they can open (before
        // a letter or digit, or after space or punctuation), and the closing
        // markers after punctuation wait for the character after them.
        const Span& span = spans_[from];
        const std::size_t start = span.start;
        const auto alphanumeric = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        };
        const auto punctuation = [&](char c) {
            return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F && !alphanumeric(c) &&
                   c != '*' && c != '~';
        };
        // Between two letters, or after punctuation, "*" markers may close
        // as well as open: not inside another span of them, which they
        // might close.
        const bool starsAround =
            span.marker.front() == '*' &&
            openOfKind_[static_cast<std::size_t>(TagId::bold)] + openOfKind_[static_cast<std::size_t>(TagId::italic)] >
                1;
        if (start < line.size()) {
            const char first = line[start];
            const char last = line.back();
            const char before = start == 0 ? ' ' : line[start - 1];
            const bool opens = (alphanumeric(first) &&
                                (before == ' ' || punctuation(before) || (!starsAround && alphanumeric(before)))) ||
                               (punctuation(first) && !starsAround && (before == ' ' || punctuation(before)));
            if (opens && (alphanumeric(last) || punctuation(last))) {
                line.insert(start, span.marker);
                line.append(span.marker);
                pending_.active = false; // written right after it, and punctuation
                if (punctuation(last)) {
                    pending_ = Pending{true, start, span.marker.size(), span.kind,
                                       Sides{Side::punctuation, Side::punctuation}};
                }
                return;
            }
        }
    }
    // Where each span's content begins now: its start, but no further than
    // the line, and on a character boundary (text appended after the span
    // opened may have joined the character before it).
    std::vector<std::size_t>& starts = starts_;
    starts.assign(count, 0);
    std::size_t previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
        starts[i] = std::max(contentStart(line, spans_[from + i].start), previous);
        previous = starts[i];
    }
    const std::size_t lineBefore = line.size();
    TwoEndedText& inner = scratch_;
    // Room in front for the text and some markers, so prepending rarely moves it.
    inner.reset(line.size() - starts[0] + 8 * count + 16);
    std::size_t end = line.size();
    // The innermost span whose closing markers end the text and wait for
    // the character after them: its opening markers' distance from the end.
    bool waits = false;
    std::size_t waitingFromEnd = 0;
    Wrapped waiting;
    TagId waitingKind = TagId::other;
    for (std::size_t i = count; i-- > 0;) {
        inner.prepend(std::string_view(line).substr(starts[i], end - starts[i]));
        end = starts[i];
        if (hasSameKindOuter(from + i)) {
            continue;
        }
        Left left;
        left.before = std::string_view(line).substr(0, starts[i]);
        for (std::size_t j = 0; j < i && !left.covered; ++j) {
            left.covered = starts[j] == starts[i] && writesOpening(from + j);
        }
        // A span of "*" around this one whose opening markers make one run
        // of three with those of a span closed before: with this span's
        // markers, that run's length is no multiple of three, so markers
        // here that may close would close it.
        const TagId kind = spans_[from + i].kind;
        const bool stars = kind == TagId::bold || kind == TagId::italic;
        for (std::size_t outer = 0; stars && outer < from + i && !left.enclosed; ++outer) {
            if (spans_[outer].kind != TagId::bold && spans_[outer].kind != TagId::italic) {
                continue;
            }
            const std::size_t at = outer >= from ? starts[outer - from] : contentStart(line, spans_[outer].start);
            left.enclosed = at < line.size() && line[at] == '*' && writesOpening(outer);
        }
        const Wrapped wrapped = wrap(spans_[from + i], inner, linkEnd_, edges_, left);
        if (wrapped.wrote) {
            waits = false; // its closing markers follow, or white space
        }
        if (wrapped.needsNext) {
            waits = true;
            waiting = wrapped;
            waitingFromEnd = inner.size() - wrapped.openerAt;
            waitingKind = spans_[from + i].kind;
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
    // Markers written right after the waiting span's, or around it: they
    // are punctuation, or make one run with its own that the checks above
    // allowed.
    if (pending_.active && line.size() != lineBefore) {
        pending_.active = false;
    }

    if (waits) {
        pending_ = Pending{true, line.size() - waitingFromEnd, waiting.length, waitingKind, waiting.last};
    }
    if (line.size() == sizeBefore) {
        lastCodeEnd_ = lastCodeEnd; // nothing written since that code span
    }
}

} // namespace quillmere::InlineSpans
