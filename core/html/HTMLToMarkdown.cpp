#include "core/html/HTMLToMarkdown.h"

#include "core/ASCIICase.h"
#include "core/UnicodeText.h"
#include "core/html/ByteScan.h"
#include "core/html/HTMLTokenizer.h"
#include "core/html/InlineSpans.h"
#include "core/html/LineRenderer.h"
#include "core/html/MarkdownText.h"
#include "core/html/TagTable.h"
#include "core/html/TextBuffer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

// How one token flows through the converter. The tokenizer cuts the body
// into views, one at a time, each tag already classed by the tag table
// (TagTable), so the converter never compares names. A text token goes to
// handleText, which collapses its white space and escapes it (MarkdownText)
// into `line_`, the line being built. A start or end tag goes to
// handleStartTag or handleEndTag: block tags end the line (endLine), which
// writes the open spans' markers into it (InlineSpans), puts the quote,
// list and heading prefixes in front and hands it to the line renderer
// (LineRenderer); span tags open or close spans on the span stack; list,
// quote, heading, preformatted and table tags change the state record
// below. finish() closes what is still open, and the renderer tidies the
// blank lines and joins the lines into the Markdown text.

namespace quillmere::HTMLToMarkdown {

namespace {

using MarkdownText::characterEnd;
using MarkdownText::EscapeBytes;
using MarkdownText::trim;
using TagTable::TagId;

// The bytes handleText changes: white space, line breaks and the lead byte
// of a no-break space; and the same but for the space.
using TextBytes = ByteScan::ByteSet<' ', '\n', '\t', '\r', 0xC2>;
using BreakBytes = ByteScan::ByteSet<'\n', '\t', '\r', 0xC2>;

bool isTextByte(char c) {
    return TextBytes::contains(c);
}

// A run of bytes that handleText keeps as they are: where it ends, and
// whether any of them may need escaping.
struct PlainRun {
    std::size_t end = 0;
    bool escapes = false;
};

// The run from `at`: bytes other than white space and the lead byte of a
// no-break space, and a single space between two of them or after one at
// the end (nothing before it is a space to drop or to join). Sixteen bytes
// at a time while the text lasts.
PlainRun plainRun(std::string_view text, std::size_t at) {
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

std::size_t plainRunEnd(std::string_view text, std::size_t at) {
    return plainRun(text, at).end;
}

// The placeholder of an image that was not exported, written in italics.
constexpr std::string_view imagePlaceholderText = "(image not exported)";
constexpr std::string_view imagePlaceholder = "*(image not exported)*";
constexpr std::string_view imageMissing = "an image";

std::string_view attributeOf(const HTMLToken::Attributes& attributes, std::string_view name) {
    if (attributes.empty()) {
        return {};
    }
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string_view() : std::string_view(found->second);
}

// `text`, lower-cased, contains `part` (lower-case ASCII).
bool containsLowerCased(std::string_view text, std::string_view part) {
    if (text.size() < part.size()) {
        return false;
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return UnicodeText::toLower(text).find(part) != std::string::npos;
        }
    }
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t matched = 0;
        while (matched < part.size()) {
            if (toASCIILower(text[at + matched]) != part[matched]) {
                break;
            }
            ++matched;
        }
        if (matched == part.size()) {
            return true;
        }
    }
    return false;
}

// The largest number CommonMark reads as a list marker (nine digits); no
// marker is below 0 either.
constexpr std::int64_t maxListNumber = 999999999;

// The "start" of a list: an optional sign, then digits only. Anything else,
// and a number out of the range of 64 bits, gives 1; a number outside 0 to
// maxListNumber is taken as the nearest end of that range.
std::int64_t listStart(std::string_view text) {
    if (text.empty()) {
        return 1;
    }
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return 1;
    }
    // Accumulated as a negative number, which reaches the minimum too.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 1;
        }
        const int digit = c - '0';
        if (value < (minimum + digit) / 10) {
            return 1;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == minimum) {
            return 1;
        }
        value = -value;
    }
    return std::clamp<std::int64_t>(value, 0, maxListNumber);
}

// Lists and quotes deeper than this are written at this depth, their text
// kept: each level indents every line further, so without a limit the
// Markdown of deep nesting would grow with the square of the body. No note
// made by hand comes near it.
constexpr std::size_t maxListDepth = 16;
constexpr int maxQuoteDepth = 16;

// Converter.List: one open list.
struct ConverterList {
    // Kept small: deep nesting holds one per level. The counter stays within
    // 0 to maxListNumber, and the columns within the depth cap times the
    // widest marker.
    std::int32_t counter = 1;
    bool ordered = false;
    bool checklist = false;
    // The column its items' markers start at, and the one their content
    // (what is nested in them, their further lines) starts at: four spaces
    // further, or the width of a wider marker ("100. "), which a reader
    // needs to keep the content in the item.
    std::uint16_t markerColumn = 0;
    std::uint16_t contentColumn = 4;
    // An item has started; text before the first item stands at the
    // markers' column, since there is no item for it to be part of.
    bool hasItem = false;
    // One of its items has written its marker line.
    bool wroteItem = false;
    // The delimiter of its numbers ("." or ")"), once it has written one.
    char delimiter = 0;
};

// The state of one conversion and its steps.
class Converter {
public:
    // `sizeHint`: about how many bytes of text the body holds, to size the buffers once.
    // `bodyBytes`: the size of the body, which bounds what links crossing
    // line breaks may write again.
    Converter(const ImageCallback& image, std::size_t sizeHint, std::size_t bodyBytes) : image_(image) {
        spans_.setRepeatBudget(bodyBytes);
        lines_.reserve(sizeHint + sizeHint / 4 + 64);
        line_.reserve(256);
        text_.reserve(256);
    }

    void handleText(std::string_view text);
    void handleStartTag(TagId id, std::string_view name, const HTMLToken::Attributes& attributes);
    void handleEndTag(TagId id);
    MarkdownResult finish();

private:
    using List = ConverterList;
    using Table = TableCells;

    bool inCell() const { return table_ && table_->inCell; }
    MarkdownText::Context textContext() const {
        return inCell() ? MarkdownText::Context::tableCellText : MarkdownText::Context::text;
    }

    void endLine(bool hardBreak);
    void emit(std::string_view text);
    void partFromLastLine(int quoteLevels, std::size_t listLevels, bool item);
    // The quote markers a line gets, and the list levels it is indented by.
    int quoteLevels() const { return std::min(quoteDepth_, maxQuoteDepth); }
    std::size_t listLevels() const { return std::min(lists_.size(), maxListDepth); }

    void writeImage(const HTMLToken::Attributes& attributes);
    void startList(std::string_view name, const HTMLToken::Attributes& attributes);
    void startItem(const HTMLToken::Attributes& attributes);
    void closePre(bool dropFinalLineFeed);

    void startRow();
    void startCell();
    void endCell();
    void endRow();
    void endTable();

    const ImageCallback& image_;
    LineRenderer lines_;
    // The line being built; inside a table cell, the cell's text.
    TextBuffer line_;
    InlineSpans::SpanStack spans_;
    std::vector<List> lists_;
    // The marker that the next non-empty line of a list item begins with,
    // after itemColumn_ spaces, at list level itemIndent_ + 1; the
    // indentation is written only with the line, so items that write
    // nothing cost nothing.
    std::optional<std::string> itemPrefix_;
    std::size_t itemIndent_ = 0;
    std::size_t itemColumn_ = 0;
    // The item is the first of an ordered list that does not start at 1,
    // which cannot interrupt a line of text before it.
    bool itemNeedsEmptyLine_ = false;
    // An ordered list just ended, with markers at this column and this
    // delimiter, and no line has been written since: a list right after it
    // at that column would join it unless its delimiter differs.
    std::optional<std::pair<std::uint16_t, char>> endedOrderedList_;
    int heading_ = 0;
    int quoteDepth_ = 0;
    // Present exactly inside a preformatted block: its raw text so far.
    std::optional<std::string> pre_;
    // The block's text so far ends with a carriage return, so a line feed
    // that starts the next text belongs to it.
    bool preEndsWithReturn_ = false;
    // The quote and list levels of the last line written; zero after an
    // empty line.
    int lastQuoteLevels_ = 0;
    std::size_t lastListLevels_ = 0;
    std::optional<Table> table_;
    // The storage of the last table, kept for the next one.
    Table spareTable_;
    std::vector<std::string> missing_;
    // The collapsed form of a text, when it differs from the text.
    std::string text_;
};

// ---------------------------------------------------------------------------
// Text

void Converter::handleText(std::string_view text) {
    if (pre_) {
        // Line breaks as HTML reads them: CR LF and a lone CR are line feeds,
        // also when a tag stands between the CR and the LF.
        pre_->reserve(pre_->size() + text.size());
        std::size_t at = preEndsWithReturn_ && text.front() == '\n' ? 1 : 0;
        preEndsWithReturn_ = text.back() == '\r';
        for (; at < text.size(); ++at) {
            if (text[at] == '\r') {
                pre_->push_back('\n');
                if (at + 1 < text.size() && text[at + 1] == '\n') {
                    ++at;
                }
            } else {
                pre_->push_back(text[at]);
            }
        }
        return;
    }
    // Line breaks (a lone CR too, which Markdown would read as one) and tabs
    // become spaces, and runs of spaces one; no-break spaces become spaces
    // afterwards, so they keep their number.
    text_.clear();
    bool dropSpace = line_.empty() || line_.back() == ' ';
    bool lastWasSpace = false;
    // While the text is one run of bytes that stay as they are, it is used
    // as it stands, not copied: most texts are, and many start with a
    // single space that has no space before it to join.
    const bool keptLeadingSpace = !dropSpace && text.size() > 1 && text[0] == ' ' && !isTextByte(text[1]);
    const PlainRun run = plainRun(text, keptLeadingSpace ? 1 : 0);
    const bool whole = run.end == text.size();
    for (std::size_t at = 0; !whole && at < text.size();) {
        // A run of bytes that stay as they are.
        const std::size_t runStart = at;
        at = plainRunEnd(text, at);
        if (runStart == 0) {
            text_.reserve(text.size());
        }
        if (at > runStart) {
            text_.append(text.substr(runStart, at - runStart));
            dropSpace = false;
            lastWasSpace = false;
        }
        if (at == text.size()) {
            break;
        }
        const char c = text[at];
        if (c == '\xC2') {
            const bool noBreakSpace = at + 1 < text.size() && text[at + 1] == '\xA0';
            text_.push_back(noBreakSpace ? ' ' : c);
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
            text_.push_back(' ');
        }
        lastWasSpace = true;
    }
    const std::string_view collapsed = whole ? text : std::string_view(text_);
    if (collapsed.empty()) {
        return;
    }
    spans_.settle(line_, collapsed);
    if (whole && !run.escapes) {
        line_.append(text); // nothing to escape
    } else if (!spans_.inCode()) {
        // The character before matters only to an underscore right at the start.
        const std::optional<char32_t> before =
            collapsed.front() == '_' ? MarkdownText::lastCharacter(line_) : std::optional<char32_t>();
        MarkdownText::appendEscaped(line_, collapsed, before, textContext());
    } else {
        line_.append(collapsed);
    }
}

// ---------------------------------------------------------------------------
// Lines

void Converter::emit(std::string_view text) {
    if (text.empty()) {
        lastQuoteLevels_ = 0;
        lastListLevels_ = 0;
    } else {
        partFromLastLine(quoteLevels(), 0, false);
        endedOrderedList_.reset();
    }
    lines_.emit(text, quoteLevels());
}

// A line that leaves a quote, or a list, that the line before it was in
// would be read as more of that line's paragraph (CommonMark's lazy
// continuation): an empty line, in the quotes the new line stays in, parts
// them. A list item's line starts an item, which no paragraph takes in, so
// only leaving a quote parts it from the line before.
void Converter::partFromLastLine(int quoteLevels, std::size_t listLevels, bool item) {
    if (quoteLevels < lastQuoteLevels_ || (!item && listLevels < lastListLevels_)) {
        lines_.emit("", quoteLevels);
    }
    lastQuoteLevels_ = quoteLevels;
    lastListLevels_ = listLevels;
}

void Converter::endLine(bool hardBreak) {
    if (inCell()) {
        if (!line_.empty() && !line_.ends_with("<br>")) {
            spans_.settle(line_, "<br>");
            line_.append("<br>");
        }
        return;
    }
    if (table_) {
        table_->strayImages.clear();
    }
    if (line_.empty()) {
        // Every open span starts at 0 already, and nothing is written.
        if (hardBreak) {
            emit("");
        }
        return;
    }
    // Close every span within this line, then open them again for the next.
    spans_.breakLine(line_);
    const std::string_view text = trim(line_);
    if (text.empty()) {
        line_.clear();
        if (hardBreak) {
            emit("");
        }
        return;
    }
    // The line goes out as the quote markers, the prefix and the text,
    // written in place.
    const bool item = itemPrefix_.has_value();
    if (item && itemNeedsEmptyLine_ && !lines_.lastLineIsEmpty(quoteLevels())) {
        emit("");
    }
    // Text in a list before its first item stands at the list's markers.
    const bool beforeFirstItem = !item && !lists_.empty() && !lists_.back().hasItem;
    const std::size_t levels = item ? itemIndent_ + 1 : beforeFirstItem ? listLevels() - 1 : listLevels();
    partFromLastLine(quoteLevels(), levels, item);
    endedOrderedList_.reset();
    TextBuffer& out = lines_.startLine(quoteLevels());
    if (itemPrefix_) {
        out.appendRepeated(' ', itemColumn_);
        out.append(*itemPrefix_);
        itemPrefix_.reset();
        itemNeedsEmptyLine_ = false;
        if (!lists_.empty()) {
            lists_.back().wroteItem = true;
        }
    } else if (!lists_.empty()) {
        out.appendRepeated(' ', beforeFirstItem ? lists_.back().markerColumn : lists_.back().contentColumn);
    }
    if (heading_ >= 1) {
        out.appendRepeated('#', static_cast<std::size_t>(heading_));
        out.push_back(' ');
    }
    // Text must not start block syntax: a bare line, and the text after a
    // list item's marker or indentation, which starts block syntax inside
    // the item; after heading marks it is the heading's text, which must
    // not end with what reads as closing marks.
    const std::optional<std::size_t> backslashAt =
        heading_ >= 1 ? MarkdownText::headingEndEscape(text) : MarkdownText::lineStartEscape(text);
    if (backslashAt) {
        out.append(text.substr(0, *backslashAt));
        out.push_back('\\');
        out.append(text.substr(*backslashAt));
    } else {
        out.append(text);
    }
    lines_.endLine();
    line_.clear();
}

// ---------------------------------------------------------------------------
// Tags

void Converter::handleStartTag(TagId id, std::string_view name, const HTMLToken::Attributes& attributes) {
    if (pre_) {
        if (id == TagId::br) {
            pre_->push_back('\n');
            preEndsWithReturn_ = false;
        }
        return;
    }
    switch (id) {
    case TagId::block:
        endLine(false);
        break;
    case TagId::br:
        endLine(true);
        break;
    case TagId::heading:
        endLine(false);
        heading_ = name[1] - '0';
        break;
    case TagId::list:
        endLine(false);
        startList(name, attributes);
        break;
    case TagId::item:
        endLine(false);
        startItem(attributes);
        break;
    case TagId::blockquote:
        endLine(false);
        ++quoteDepth_;
        break;
    case TagId::pre:
        endLine(false);
        pre_.emplace();
        preEndsWithReturn_ = false;
        break;
    case TagId::hr:
        endLine(false);
        // Right under a line of text, "---" would make that line a heading.
        if (!lines_.lastLineIsEmpty(quoteLevels())) {
            emit("");
        }
        emit("---");
        break;
    case TagId::bold:
    case TagId::italic:
    case TagId::strike:
        spans_.open(id, line_, std::nullopt);
        break;
    case TagId::code:
        spans_.open(id, line_, std::nullopt, name == "code" || name == "tt");
        break;
    case TagId::link:
        // A link does not hold another: as in HTML, a link start ends the
        // open link first.
        spans_.close(TagId::link, line_);
        spans_.open(id, line_, attributeOf(attributes, "href"));
        break;
    case TagId::image:
        writeImage(attributes);
        break;
    case TagId::table:
        endLine(false);
        if (!table_) {
            table_.emplace(std::move(spareTable_));
        }
        break;
    case TagId::row:
        startRow();
        break;
    case TagId::cell:
        startCell();
        break;
    case TagId::other:
        break;
    }
}

void Converter::handleEndTag(TagId id) {
    if (pre_) {
        if (id == TagId::pre) {
            closePre(true);
        }
        return;
    }
    switch (id) {
    case TagId::block:
        endLine(false);
        break;
    case TagId::heading:
        endLine(false);
        heading_ = 0;
        break;
    case TagId::list:
        endLine(false);
        if (!lists_.empty()) {
            if (lists_.back().delimiter != 0) {
                endedOrderedList_.emplace(lists_.back().markerColumn, lists_.back().delimiter);
            }
            lists_.pop_back();
        }
        itemPrefix_.reset();
        itemNeedsEmptyLine_ = false;
        break;
    case TagId::item:
        endLine(false);
        itemPrefix_.reset();
        itemNeedsEmptyLine_ = false;
        break;
    case TagId::blockquote:
        endLine(false);
        quoteDepth_ = std::max(0, quoteDepth_ - 1);
        break;
    case TagId::bold:
    case TagId::italic:
    case TagId::strike:
    case TagId::code:
    case TagId::link:
        spans_.close(id, line_);
        break;
    case TagId::cell:
        if (table_) {
            endCell();
        }
        break;
    case TagId::row:
        if (table_) {
            endRow();
        }
        break;
    case TagId::table:
        if (table_) {
            endTable();
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Images

void Converter::writeImage(const HTMLToken::Attributes& attributes) {
    const std::string_view source = attributeOf(attributes, "src");
    const std::string_view alt = attributeOf(attributes, "alt");
    std::optional<std::string> target;
    if (!source.empty() && image_) {
        target = image_(source, alt);
    }
    std::string written;
    if (target) {
        const std::string altText = MarkdownText::withoutLineBreaks(alt);
        written.reserve(altText.size() + target->size() + 8);
        written.append("![");
        MarkdownText::appendEscaped(written, altText, std::nullopt, textContext());
        written.append("](");
        MarkdownText::removeTabsAndLineBreaks(*target);
        MarkdownText::appendDestination(written, *target);
        written.push_back(')');
    } else {
        written.assign(imagePlaceholder);
        missing_.emplace_back(imageMissing);
    }
    if (target) {
        spans_.breakCode(line_);
        spans_.settle(line_, written);
        line_.append(written);
        spans_.resumeCode(line_);
    } else {
        spans_.writeEmphasised(line_, imagePlaceholderText);
    }
    if (table_ && !table_->inCell) {
        if (!table_->strayImages.empty()) {
            table_->strayImages.push_back(' ');
        }
        table_->strayImages.append(written);
    }
}

// ---------------------------------------------------------------------------
// Lists

void Converter::startList(std::string_view name, const HTMLToken::Attributes& attributes) {
    List list;
    list.ordered = name == "ol";
    const auto start = attributes.find(std::string_view("start"));
    list.counter = start == attributes.end() ? 1 : static_cast<std::int32_t>(listStart(start->second));
    list.checklist = containsLowerCased(attributeOf(attributes, "class"), "checklist");
    // Past the depth cap, a list's markers stand where those of the deepest
    // written level do.
    if (lists_.size() >= maxListDepth) {
        list.markerColumn = lists_[maxListDepth - 1].markerColumn;
    } else if (!lists_.empty()) {
        list.markerColumn = lists_.back().contentColumn;
    }
    list.contentColumn = static_cast<std::uint16_t>(list.markerColumn + 4);
    lists_.push_back(list);
}

void Converter::startItem(const HTMLToken::Attributes& attributes) {
    if (lists_.empty()) {
        itemPrefix_ = "- ";
        itemIndent_ = 0;
        itemColumn_ = 0;
        itemNeedsEmptyLine_ = false;
        return;
    }
    std::string prefix;
    itemNeedsEmptyLine_ = false;
    const std::string_view className = attributeOf(attributes, "class");
    List& list = lists_.back();
    const bool checked = containsLowerCased(className, "checked");
    if (list.checklist || checked) {
        const bool done = checked && !containsLowerCased(className, "unchecked");
        prefix.append(done ? "- [x] " : "- [ ] ");
    } else if (list.ordered) {
        if (list.delimiter == 0) {
            const bool joins = endedOrderedList_ && endedOrderedList_->first == list.markerColumn;
            list.delimiter = joins && endedOrderedList_->second == '.' ? ')' : '.';
        }
        itemNeedsEmptyLine_ = !list.wroteItem && list.counter != 1;
        prefix.append(std::to_string(list.counter));
        prefix.push_back(list.delimiter);
        prefix.push_back(' ');
        list.contentColumn = static_cast<std::uint16_t>(list.markerColumn + std::max<std::size_t>(4, prefix.size()));
        // The largest number stays the largest: one more digit would make no marker.
        if (list.counter < maxListNumber) {
            ++list.counter;
        }
    } else {
        prefix.append("- ");
    }
    list.hasItem = true;
    itemPrefix_ = std::move(prefix);
    itemIndent_ = listLevels() - 1;
    itemColumn_ = list.markerColumn;
}

// ---------------------------------------------------------------------------
// Preformatted blocks

void Converter::closePre(bool dropFinalLineFeed) {
    std::string text = std::move(*pre_);
    pre_.reset();
    if (dropFinalLineFeed && !text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    // The fence is longer than any run of backticks that starts a line of
    // the text (after up to three spaces), which would otherwise close it.
    std::size_t longest = 0;
    for (std::size_t lineStart = 0; lineStart <= text.size();) {
        std::size_t at = lineStart;
        while (at < text.size() && at - lineStart < 3 && text[at] == ' ') {
            ++at;
        }
        const std::size_t ticks = text.find_first_not_of('`', at);
        longest = std::max(longest, (ticks == std::string::npos ? text.size() : ticks) - at);
        const std::size_t feed = text.find('\n', at);
        if (feed == std::string::npos) {
            break;
        }
        lineStart = feed + 1;
    }
    const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    emit(fence);
    std::string_view rest = text;
    while (true) {
        const std::size_t feed = rest.find('\n');
        emit(rest.substr(0, feed));
        if (feed == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(feed + 1);
    }
    emit(fence);
}

// ---------------------------------------------------------------------------
// Tables

// A cell's text with a backslash before every "|" that has none: a bar in a
// code span or in a link's destination, which text escaping leaves alone,
// would end the cell. A table reader takes the backslash away again before
// it reads the cell's spans.
void appendCellText(std::string& cells, std::string_view text) {
    std::size_t copied = 0;
    using Bar = ByteScan::ByteSet<'|'>;
    for (std::size_t bar = Bar::findIn(text); bar < text.size(); bar = Bar::findIn(text, bar + 1)) {
        std::size_t backslashes = 0;
        while (backslashes < bar && text[bar - 1 - backslashes] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            cells.append(text.substr(copied, bar - copied));
            cells.push_back('\\');
            copied = bar;
        }
    }
    cells.append(text.substr(copied));
}

void Converter::startRow() {
    if (!table_) {
        return;
    }
    // An omitted </td> or </tr> ends the open cell and row here.
    if (table_->inCell) {
        endCell();
    }
    endRow();
}

void Converter::startCell() {
    if (!table_) {
        return;
    }
    if (table_->inCell) {
        endCell(); // an omitted </td>
    }
    // Text before the first cell is dropped; images in it go before the table.
    if (!table_->strayImages.empty()) {
        const std::string images = std::move(table_->strayImages);
        table_->strayImages.clear();
        emit(images);
    }
    line_.clear();
    spans_.drop();
    table_->inCell = true;
}

void Converter::endCell() {
    spans_.closeAll(line_);
    appendCellText(table_->cells, trim(line_));
    table_->cellEnds.push_back(table_->cells.size());
    line_.clear();
    table_->inCell = false;
    table_->strayImages.clear();
}

void Converter::endRow() {
    if (table_->inCell) {
        endCell();
    }
    // A row without cells is none.
    if (table_->cellEnds.size() > table_->rowStart) {
        table_->rowEnds.push_back(table_->cellEnds.size());
        table_->rowStart = table_->cellEnds.size();
    }
}

void Converter::endTable() {
    if (table_->inCell) {
        endCell();
    }
    endRow();
    Table table = std::move(*table_);
    table_.reset();
    partFromLastLine(quoteLevels(), 0, false);
    lines_.renderTable(table, quoteLevels());
    lastQuoteLevels_ = 0;
    lastListLevels_ = 0;
    table.clear();
    spareTable_ = std::move(table);
}

// ---------------------------------------------------------------------------
// Finishing

MarkdownResult Converter::finish() {
    if (pre_) {
        closePre(false);
    }
    if (table_) {
        endTable();
    }
    endLine(false);

    MarkdownResult result;
    result.markdown = lines_.takeText();
    result.missing = std::move(missing_);
    return result;
}

// `text` with every occurrence of `part` removed, from left to right.
std::string withoutAll(std::string_view text, std::string_view part) {
    std::string out;
    out.reserve(text.size());
    while (true) {
        const std::size_t found = text.find(part);
        out.append(text.substr(0, found));
        if (found == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(found + part.size());
    }
}

// `text` without the tags the converter writes for emphasis, strong
// emphasis and strike-through ("<strong>", "</em>", ...). A "<" of the
// note's text is escaped, so a tag without a backslash before it is one of those.
std::string withoutEmphasisTags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '<' && (at == 0 || text[at - 1] != '\\')) {
            std::size_t length = 0;
            for (const std::string_view tag : {"<strong>", "</strong>", "<em>", "</em>", "<del>", "</del>"}) {
                if (text.substr(at).starts_with(tag)) {
                    length = tag.size();
                    break;
                }
            }
            if (length > 0) {
                at += length;
                continue;
            }
        }
        out.push_back(text[at++]);
    }
    return out;
}

void handleToken(Converter& converter, const HTMLToken& token) {
    switch (token.kind) {
    case HTMLToken::Kind::text:
        converter.handleText(token.text);
        break;
    case HTMLToken::Kind::startTag:
        converter.handleStartTag(TagTable::classify(token.name).id, token.name, token.attributes);
        break;
    case HTMLToken::Kind::endTag:
        converter.handleEndTag(TagTable::classify(token.name).id);
        break;
    }
}

} // namespace

MarkdownResult convertTokens(const std::vector<HTMLToken>& tokens, const ImageCallback& image) {
    std::size_t textBytes = 0;
    std::size_t bodyBytes = 0;
    for (const HTMLToken& token : tokens) {
        textBytes += token.text.size();
        bodyBytes += token.text.size() + token.name.size() + 2;
        for (const auto& [name, value] : token.attributes) {
            bodyBytes += name.size() + value.size() + 4;
        }
    }
    Converter converter(image, textBytes, bodyBytes);
    for (const HTMLToken& token : tokens) {
        handleToken(converter, token);
    }
    return converter.finish();
}

MarkdownResult convert(std::string_view html, const ImageCallback& image) {
    // The tokens are read as the tokenizer cuts them, one at a time. Markup
    // takes about half of a typical body, so that is the room the text gets
    // at first, but no more than 64 KB: a body that is mostly an image has
    // little text, and the buffers grow as they must.
    Converter converter(image, std::min(html.size() / 2, std::size_t{64} * 1024), html.size());
    HTMLTokenizer::TokenStream stream(html, TagTable::classify);
    while (const HTMLTokenizer::TokenView* token = stream.nextView()) {
        switch (token->kind) {
        case HTMLToken::Kind::text:
            converter.handleText(token->text);
            break;
        case HTMLToken::Kind::startTag:
            converter.handleStartTag(token->tag.id, token->name, *token->attributes);
            break;
        case HTMLToken::Kind::endTag:
            converter.handleEndTag(token->tag.id);
            break;
        }
    }
    return converter.finish();
}

std::string titleLine(std::string_view markdown) {
    std::string_view rest = markdown;
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        std::string_view piece = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        if (piece.empty()) {
            continue;
        }
        piece = trim(piece);
        while (!piece.empty() && (piece.front() == '#' || piece.front() == '>')) {
            piece.remove_prefix(characterEnd(piece, 0));
            piece = trim(piece);
        }
        // "**" first, then "~~", then the inline HTML of spans whose markers
        // could not stand, then backslashes, each over the result of the one before.
        const std::string cleaned = withoutAll(withoutEmphasisTags(withoutAll(withoutAll(piece, "**"), "~~")), "\\");
        if (!cleaned.empty() && !(cleaned.starts_with("![") && cleaned.ends_with(")"))) {
            return cleaned;
        }
    }
    return {};
}

} // namespace quillmere::HTMLToMarkdown
