#include "core/html/HTMLToMarkdown.h"

#include "core/UnicodeText.h"
#include "core/html/ByteScan.h"
#include "core/html/HTMLTokenizer.h"
#include "core/html/MarkdownText.h"
#include "core/html/TextBuffer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace quillmere::HTMLToMarkdown {

namespace {

using MarkdownText::characterEnd;
using MarkdownText::trim;

using MarkdownText::EscapeBytes;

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

constexpr std::string_view imagePlaceholder = "*(image not exported)*";
constexpr std::string_view imageMissing = "an image";

// Text that grows at both ends: the content of the spans being closed, built
// from the innermost outward, so that wrapping nested spans costs what they
// add and not what they hold.
class TwoEndedText {
public:
    std::string_view view() const { return std::string_view(data_.get() + begin_, end_ - begin_); }
    std::size_t size() const { return end_ - begin_; }
    // Empty, with room for `front` bytes in front and some behind; the storage is kept.
    void reset(std::size_t front) {
        if (capacity_ < front + 64) {
            capacity_ = std::max(front + 64, capacity_ + capacity_ / 2);
            data_ = std::unique_ptr<char[]>(new char[capacity_]);
        }
        begin_ = end_ = front;
    }
    void clear() { begin_ = end_ = 0; }
    void append(std::string_view text) {
        if (text.size() > capacity_ - end_) {
            reserve(begin_, std::max(text.size(), size()));
        }
        std::memcpy(data_.get() + end_, text.data(), text.size());
        end_ += text.size();
    }
    void appendSpaces(std::size_t count) {
        if (count > capacity_ - end_) {
            reserve(begin_, std::max(count, size()));
        }
        std::memset(data_.get() + end_, ' ', count);
        end_ += count;
    }
    void prepend(std::string_view text) {
        if (text.size() > begin_) {
            // Room in front at least as large as the text held, so prepending stays amortised linear.
            reserve(std::max({text.size(), size(), std::size_t{16}}), 0);
        }
        begin_ -= text.size();
        std::memcpy(data_.get() + begin_, text.data(), text.size());
    }
    void prependSpaces(std::size_t count) {
        if (count > begin_) {
            reserve(std::max({count, size(), std::size_t{16}}), 0);
        }
        begin_ -= count;
        std::memset(data_.get() + begin_, ' ', count);
    }
    void dropFront(std::size_t count) { begin_ += count; }
    void dropBack(std::size_t count) { end_ -= count; }

private:
    // Moves the text, if it must, so that at least `front` bytes are free
    // before it and `back` after it.
    void reserve(std::size_t front, std::size_t back) {
        const std::size_t held = size();
        if (front <= begin_ && back <= capacity_ - end_) {
            return;
        }
        front = std::max(front, begin_);
        const std::size_t capacity = std::max(front + held + back, capacity_ + capacity_ / 2);
        auto grown = std::unique_ptr<char[]>(new char[capacity]);
        if (held > 0) {
            std::memcpy(grown.get() + front, data_.get() + begin_, held);
        }
        data_ = std::move(grown);
        capacity_ = capacity;
        begin_ = front;
        end_ = front + held;
    }

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The finished lines, kept end to end in one buffer, each ended by a line
// feed, so that the buffer becomes the Markdown text with one copy.
class LineList {
public:
    // The buffer to append one new line to; endLine() closes it.
    TextBuffer& newLine() { return text_; }
    void endLine() {
        text_.push_back('\n');
        ends_.push_back(text_.size());
    }
    bool empty() const { return ends_.empty(); }
    std::size_t size() const { return ends_.size(); }
    // Line `i` without its line feed.
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return text_.view().substr(begin, ends_[i] - 1 - begin);
    }
    std::string_view back() const { return (*this)[ends_.size() - 1]; }
    void reserve(std::size_t bytes) {
        text_.reserve(bytes);
        ends_.reserve(bytes / 32 + 8);
    }

    // The lines as one text: leading blank lines go, runs of blank lines
    // become one empty line, and blank lines at the end go. Done in place:
    // what is written never passes what is still to be read, since a blank
    // line written stands for at least one skipped.
    std::string takeText() {
        std::size_t written = 0;
        bool blankPending = false;
        for (std::size_t i = 0; i < ends_.size(); ++i) {
            const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
            const std::size_t length = ends_[i] - begin; // with the line feed
            // A line that starts with a visible ASCII character is not blank.
            const auto first = static_cast<unsigned char>(text_[begin]);
            const bool visibleFirst = first > 0x20 && first < 0x7F;
            if (!visibleFirst && MarkdownText::isBlank(text_.view().substr(begin, length - 1))) {
                blankPending = written > 0;
                continue;
            }
            if (blankPending) {
                text_[written++] = '\n';
                blankPending = false;
            }
            if (written != begin) {
                std::memmove(text_.data() + written, text_.data() + begin, length);
            }
            written += length;
        }
        ends_.clear();
        return std::string(text_.view().substr(0, written));
    }

private:
    TextBuffer text_;
    std::vector<std::size_t> ends_;
};

enum class TagId : std::uint8_t {
    other,
    block, // div p section article header footer
    br,
    heading, // h1 to h6
    list,    // ul ol
    item,    // li
    blockquote,
    pre,
    hr,
    bold,   // b strong
    italic, // i em
    strike, // s strike del
    code,   // code tt kbd samp
    link,   // a
    image,  // img
    table,
    row,  // tr
    cell, // td th
};

// A tag name of at most eight bytes as one number, so that names of one
// length are told apart by one switch.
constexpr std::uint64_t nameKey(std::string_view name) {
    return ByteScan::key8(name);
}

// nameKey of a name of `length` bytes, read with fixed-size loads.
template <std::size_t length> std::uint64_t loadKey(const char* name) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t key = 0;
        std::memcpy(&key, name, length);
        return key;
    } else {
        return nameKey(std::string_view(name, length));
    }
}

// Classed by length first, then by the name as one number.
TagId tagId(std::string_view name) {
    switch (name.size()) {
    case 1:
        switch (name[0]) {
        case 'p':
            return TagId::block;
        case 'b':
            return TagId::bold;
        case 'i':
            return TagId::italic;
        case 's':
            return TagId::strike;
        case 'a':
            return TagId::link;
        default:
            return TagId::other;
        }
    case 2:
        if (name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            return TagId::heading;
        }
        switch (loadKey<2>(name.data())) {
        case nameKey("br"):
            return TagId::br;
        case nameKey("ul"):
        case nameKey("ol"):
            return TagId::list;
        case nameKey("li"):
            return TagId::item;
        case nameKey("hr"):
            return TagId::hr;
        case nameKey("em"):
            return TagId::italic;
        case nameKey("tt"):
            return TagId::code;
        case nameKey("tr"):
            return TagId::row;
        case nameKey("td"):
        case nameKey("th"):
            return TagId::cell;
        default:
            return TagId::other;
        }
    case 3:
        switch (loadKey<3>(name.data())) {
        case nameKey("div"):
            return TagId::block;
        case nameKey("pre"):
            return TagId::pre;
        case nameKey("del"):
            return TagId::strike;
        case nameKey("kbd"):
            return TagId::code;
        case nameKey("img"):
            return TagId::image;
        default:
            return TagId::other;
        }
    case 4:
        return name == "code" || name == "samp" ? TagId::code : TagId::other;
    case 5:
        return name == "table" ? TagId::table : TagId::other;
    case 6:
        switch (loadKey<6>(name.data())) {
        case nameKey("header"):
        case nameKey("footer"):
            return TagId::block;
        case nameKey("strong"):
            return TagId::bold;
        case nameKey("strike"):
            return TagId::strike;
        default:
            return TagId::other;
        }
    case 7:
        return name == "section" || name == "article" ? TagId::block : TagId::other;
    case 10:
        return name == "blockquote" ? TagId::blockquote : TagId::other;
    default:
        return TagId::other;
    }
}

std::string_view markerOf(TagId kind) {
    switch (kind) {
    case TagId::bold:
        return "**";
    case TagId::italic:
        return "*";
    case TagId::strike:
        return "~~";
    case TagId::code:
        return "`";
    default:
        return "";
    }
}

std::string_view attributeOf(const HTMLToken::Attributes& attributes, std::string_view name) {
    if (attributes.empty()) {
        return {};
    }
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string_view() : std::string_view(found->second);
}

std::string lowerCased(std::string_view text) {
    if (UnicodeText::isASCII(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    return UnicodeText::toLower(text);
}

// `text`, lower-cased, contains `part` (lower-case ASCII).
bool containsLowerCased(std::string_view text, std::string_view part) {
    if (text.size() < part.size()) {
        return false;
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return lowerCased(text).find(part) != std::string::npos;
        }
    }
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t matched = 0;
        while (matched < part.size()) {
            const char c = text[at + matched];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != part[matched]) {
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

// The "start" of a list: an optional sign, then digits only. Anything else,
// and a number out of range, gives 1.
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
    return value;
}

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
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != scheme[matched]) {
            return false;
        }
        if (++matched == scheme.size()) {
            return true;
        }
    }
    return false;
}

// An href that can stand as it is between "<" and ">".
bool fitsAutolink(std::string_view href) {
    return ByteScan::findFirstOf<' ', '<', '>'>(href) == href.size();
}

// A link or image target, in angle brackets when it holds a space, a
// parenthesis or an angle bracket; the brackets inside are written as
// percent escapes so the target cannot end early.
template <typename Out> void appendTarget(Out& out, std::string_view target) {
    if (ByteScan::findFirstOf<' ', '(', ')', '<', '>'>(target) == target.size()) {
        out.append(target);
        return;
    }
    out.push_back('<');
    for (const char c : target) {
        if (c == '<') {
            out.append("%3C");
        } else if (c == '>') {
            out.append("%3E");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('>');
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

// Converter.Inline: one open span.
struct ConverterInline {
    std::string tag;
    std::string_view marker;
    std::size_t start = 0; // bytes into line_, at a character boundary or clamped to one
    std::optional<std::string> href;
    TagId kind = TagId::other;
};
// Converter.List: one open list.
struct ConverterList {
    bool ordered = false;
    std::int64_t counter = 1;
    bool checklist = false;
};
// Converter.Table: the table being collected.
struct ConverterTable {
    // The finished cells of every row, end to end in one buffer: where each
    // cell ends, and, for each finished row, where its cells end in
    // cellEnds. The cells from rowStart on are the open row's.
    std::string cells;
    std::vector<std::size_t> cellEnds;
    std::vector<std::size_t> rowEnds;
    std::size_t rowStart = 0;
    bool inCell = false;
    // Images written into text that stands in the table outside any cell:
    // a cell start drops that text, but the images move out before the table.
    std::string strayImages;

    // Empty again, its storage kept.
    void clear() {
        cells.clear();
        cellEnds.clear();
        rowEnds.clear();
        rowStart = 0;
        inCell = false;
        strayImages.clear();
    }
};

class Converter {
public:
    // `sizeHint`: about how many bytes of text the body holds, to size the buffers once.
    Converter(const ImageCallback& image, std::size_t sizeHint) : image_(image) {
        lines_.reserve(sizeHint + sizeHint / 4 + 64);
        line_.reserve(256);
        text_.reserve(256);
        inlines_.reserve(8);
    }

    void handleText(std::string_view text);
    void handleStartTag(TagId id, std::string_view name, const HTMLToken::Attributes& attributes);
    void handleEndTag(TagId id);
    MarkdownResult finish();

private:
    using Inline = ConverterInline;
    using List = ConverterList;
    using Table = ConverterTable;

    bool inCell() const { return table_ && table_->inCell; }

    void endLine(bool hardBreak);
    void emit(std::string_view text);
    // Starts a new line with the quote markers; lines_.endLine() ends it.
    TextBuffer& startLine();
    bool lastLineIsEmpty() const;

    void openInline(std::string_view tag, TagId kind, std::optional<std::string_view> href);
    void closeInline(TagId kind);
    void closeAllInlines();
    void applyInlines(std::size_t from);
    void wrap(const Inline& span, TwoEndedText& inner) const;
    void popInlines(std::size_t from);

    void writeImage(const HTMLToken::Attributes& attributes);
    void startList(std::string_view name, const HTMLToken::Attributes& attributes);
    void startItem(const HTMLToken::Attributes& attributes);
    void closePre(bool dropFinalLineFeed);

    void startRow();
    void startCell();
    void endCell();
    void endRow();
    void endTable();
    void renderTable(const Table& table);
    void emitTableRow(const Table& table, std::size_t row, std::size_t columns);

    // Fields in the documented order.
    const ImageCallback& image_;
    LineList lines_;
    TextBuffer line_;
    std::vector<Inline> inlines_;
    std::vector<List> lists_;
    std::optional<std::string> itemPrefix_;
    int heading_ = 0;
    int quoteDepth_ = 0;
    std::optional<std::string> pre_;
    std::optional<Table> table_;
    // The storage of the last table, kept for the next one.
    Table spareTable_;
    std::vector<std::string> missing_;
    // Always the number of code spans in inlines_.
    int codeDepth_ = 0;

    TwoEndedText scratch_;
    std::vector<std::string> spareHrefs_;
    std::vector<std::size_t> starts_;
    std::string text_;
};

// ---------------------------------------------------------------------------
// Text

void Converter::handleText(std::string_view text) {
    if (pre_) {
        // Line breaks as HTML reads them: CR LF and a lone CR are line feeds.
        pre_->reserve(pre_->size() + text.size());
        for (std::size_t at = 0; at < text.size(); ++at) {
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
    if (whole && !run.escapes) {
        line_.append(text); // nothing to escape
    } else if (codeDepth_ < 1) {
        // The character before matters only to an underscore right at the start.
        const std::optional<char32_t> before =
            collapsed.front() == '_' ? MarkdownText::lastCharacter(line_) : std::optional<char32_t>();
        MarkdownText::appendEscaped(line_, collapsed, before, inCell());
    } else {
        line_.append(collapsed);
    }
}

// ---------------------------------------------------------------------------
// Lines

TextBuffer& Converter::startLine() {
    TextBuffer& out = lines_.newLine();
    for (int i = 0; i < quoteDepth_; ++i) {
        out.append("> ");
    }
    return out;
}

void Converter::emit(std::string_view text) {
    TextBuffer& out = startLine();
    if (text.empty() && quoteDepth_ > 0) {
        out.pop_back(); // an empty quoted line is ">" alone
    }
    out.append(text);
    lines_.endLine();
}

bool Converter::lastLineIsEmpty() const {
    if (lines_.empty()) {
        return true;
    }
    return lines_.back().find_first_not_of("> ") == std::string::npos;
}

void Converter::endLine(bool hardBreak) {
    if (inCell()) {
        if (!line_.empty() && !line_.ends_with("<br>")) {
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
    if (!inlines_.empty()) {
        applyInlines(0);
        for (Inline& span : inlines_) {
            span.start = 0;
        }
    }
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
    TextBuffer& out = startLine();
    bool prefixed = false;
    if (itemPrefix_) {
        out.append(*itemPrefix_);
        itemPrefix_.reset();
        prefixed = true;
    } else if (!lists_.empty()) {
        out.appendRepeated(' ', lists_.size() * 4);
        prefixed = true;
    }
    if (heading_ >= 1) {
        out.appendRepeated('#', static_cast<std::size_t>(heading_));
        out.push_back(' ');
        prefixed = true;
    }
    // A bare line must not start block syntax.
    const std::optional<std::size_t> backslashAt = prefixed ? std::nullopt : MarkdownText::lineStartEscape(text);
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
// Inline spans

// A link's href is kept without line breaks, in a string from those of
// closed links, so that links cost no allocation each.
void Converter::openInline(std::string_view tag, TagId kind, std::optional<std::string_view> href) {
    std::optional<std::string> target;
    if (href) {
        if (!spareHrefs_.empty()) {
            target.emplace(std::move(spareHrefs_.back()));
            spareHrefs_.pop_back();
            target->assign(*href);
        } else {
            target.emplace(*href);
        }
        MarkdownText::replaceLineBreaks(*target);
    }
    inlines_.push_back(Inline{std::string(tag), markerOf(kind), line_.size(), std::move(target), kind});
    if (kind == TagId::code) {
        ++codeDepth_;
    }
}

void Converter::popInlines(std::size_t from) {
    for (std::size_t i = from; i < inlines_.size(); ++i) {
        if (inlines_[i].kind == TagId::code) {
            --codeDepth_;
        }
        // A link's target is kept for the next link unless it is large.
        if (inlines_[i].href && inlines_[i].href->capacity() <= 4096) {
            spareHrefs_.push_back(std::move(*inlines_[i].href));
        }
    }
    inlines_.resize(from);
}

void Converter::closeInline(TagId kind) {
    for (std::size_t i = inlines_.size(); i-- > 0;) {
        if (inlines_[i].kind == kind) {
            applyInlines(i);
            popInlines(i);
            return;
        }
    }
}

void Converter::closeAllInlines() {
    applyInlines(0);
    popInlines(0);
}

// Applies the spans inlines_[from...] to line_, innermost first, as if each
// were closed in turn; the spans stay in inlines_. Only the tail of line_
// from the outermost of them is rewritten, once.
void Converter::applyInlines(std::size_t from) {
    if (from >= inlines_.size()) {
        return;
    }
    const std::size_t count = inlines_.size() - from;
    if (count == 1) {
        // The common case: one span whose content begins and ends with a
        // visible ASCII character, after an ASCII one. No character can
        // straddle those edges and there is no white space to move out, so
        // the markers go right around the content, as wrap() would put them.
        const Inline& span = inlines_[from];
        const std::size_t start = span.start;
        const auto visibleASCII = [](char c) {
            return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80;
        };
        if (start < line_.size() && visibleASCII(line_[start]) && visibleASCII(line_.back()) &&
            (start == 0 || visibleASCII(line_[start - 1]) || line_[start - 1] == ' ')) {
            if (span.kind != TagId::link) {
                line_.insert(start, span.marker);
                line_.append(span.marker);
                return;
            }
            const std::string_view href = span.href ? std::string_view(*span.href) : std::string_view();
            if (href.empty() || isScriptLink(href)) {
                return; // the text stays as plain text
            }
            if (equalsWithoutBackslashes(std::string_view(line_).substr(start), href) && fitsAutolink(href)) {
                line_.resize(start);
                line_.push_back('<');
                line_.append(href);
                line_.push_back('>');
                return;
            }
            line_.insert(start, "[");
            line_.append("](");
            appendTarget(line_, href);
            line_.push_back(')');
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
        std::size_t start = std::min(inlines_[from + i].start, line_.size());
        start = std::max(MarkdownText::boundaryAtOrAfter(line_, start), previous);
        starts[i] = start;
        previous = start;
    }
    TwoEndedText& inner = scratch_;
    // Room in front for the text and some markers, so prepending rarely moves it.
    inner.reset(line_.size() - starts[0] + 8 * count + 16);
    std::size_t end = line_.size();
    for (std::size_t i = count; i-- > 0;) {
        inner.prepend(std::string_view(line_).substr(starts[i], end - starts[i]));
        end = starts[i];
        wrap(inlines_[from + i], inner);
    }
    line_.resize(starts[0]);
    line_.append(inner.view());
}

void Converter::wrap(const Inline& span, TwoEndedText& inner) const {
    const std::string_view text = inner.view();
    const std::size_t front = MarkdownText::leadingWhiteSpaceLength(text);
    if (front == text.size()) {
        return; // nothing but white space: no markers
    }
    const std::size_t back = MarkdownText::trailingWhiteSpaceLength(text);
    const std::size_t leading = MarkdownText::leadingSpaceLength(text);
    const std::size_t trailing = MarkdownText::trailingSpaceLength(text);
    const std::string_view content = text.substr(front, text.size() - front - back);
    if (span.kind != TagId::link) {
        inner.dropFront(front);
        inner.dropBack(back);
        inner.prepend(span.marker);
        inner.prependSpaces(leading);
        inner.append(span.marker);
        inner.appendSpaces(trailing);
        return;
    }
    const std::string_view href = span.href ? std::string_view(*span.href) : std::string_view();
    if (href.empty() || isScriptLink(href)) {
        return; // the text stays as plain text
    }
    if (equalsWithoutBackslashes(content, href) && fitsAutolink(href)) {
        std::string autolink;
        autolink.reserve(leading + href.size() + 2 + trailing);
        autolink.append(leading, ' ');
        autolink.push_back('<');
        autolink.append(href);
        autolink.push_back('>');
        autolink.append(trailing, ' ');
        inner.clear();
        inner.append(autolink);
        return;
    }
    std::string target;
    target.reserve(href.size() + 8);
    target.append("](");
    appendTarget(target, href);
    target.push_back(')');
    inner.dropFront(front);
    inner.dropBack(back);
    inner.prepend("[");
    inner.prependSpaces(leading);
    inner.append(target);
    inner.appendSpaces(trailing);
}

// ---------------------------------------------------------------------------
// Tags

void Converter::handleStartTag(TagId id, std::string_view name, const HTMLToken::Attributes& attributes) {
    if (pre_) {
        if (id == TagId::br) {
            pre_->push_back('\n');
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
        break;
    case TagId::hr:
        endLine(false);
        // Right under a line of text, "---" would make that line a heading.
        if (!lastLineIsEmpty()) {
            emit("");
        }
        emit("---");
        break;
    case TagId::bold:
    case TagId::italic:
    case TagId::strike:
    case TagId::code:
        openInline(name, id, std::nullopt);
        break;
    case TagId::link:
        openInline(name, id, attributeOf(attributes, "href"));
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
            lists_.pop_back();
        }
        itemPrefix_.reset();
        break;
    case TagId::item:
        endLine(false);
        itemPrefix_.reset();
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
        // codeDepth_ follows the code spans this removes.
        closeInline(id);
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
        MarkdownText::appendEscaped(written, altText, std::nullopt, inCell());
        written.append("](");
        appendTarget(written, MarkdownText::withoutLineBreaks(*target));
        written.push_back(')');
    } else {
        written.assign(imagePlaceholder);
        missing_.emplace_back(imageMissing);
    }
    line_.append(written);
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
    list.counter = start == attributes.end() ? 1 : listStart(start->second);
    list.checklist = containsLowerCased(attributeOf(attributes, "class"), "checklist");
    lists_.push_back(list);
}

void Converter::startItem(const HTMLToken::Attributes& attributes) {
    if (lists_.empty()) {
        itemPrefix_ = "- ";
        return;
    }
    std::string prefix((lists_.size() - 1) * 4, ' ');
    const std::string_view className = attributeOf(attributes, "class");
    List& list = lists_.back();
    const bool checked = containsLowerCased(className, "checked");
    if (list.checklist || checked) {
        const bool done = checked && !containsLowerCased(className, "unchecked");
        prefix.append(done ? "- [x] " : "- [ ] ");
    } else if (list.ordered) {
        prefix.append(std::to_string(list.counter));
        prefix.append(". ");
        // The largest number stays the largest; it never wraps around.
        if (list.counter < std::numeric_limits<std::int64_t>::max()) {
            ++list.counter;
        }
    } else {
        prefix.append("- ");
    }
    itemPrefix_ = std::move(prefix);
}

// ---------------------------------------------------------------------------
// Preformatted blocks

void Converter::closePre(bool dropFinalLineFeed) {
    std::string text = std::move(*pre_);
    pre_.reset();
    if (dropFinalLineFeed && !text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    emit("```");
    std::string_view rest = text;
    while (true) {
        const std::size_t feed = rest.find('\n');
        emit(rest.substr(0, feed));
        if (feed == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(feed + 1);
    }
    emit("```");
}

// ---------------------------------------------------------------------------
// Tables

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
    popInlines(0);
    table_->inCell = true;
}

void Converter::endCell() {
    closeAllInlines();
    table_->cells.append(trim(line_));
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
    renderTable(table);
    table.clear();
    spareTable_ = std::move(table);
}

void Converter::renderTable(const Table& table) {
    std::size_t columns = 0;
    std::size_t firstCell = 0;
    for (const std::size_t end : table.rowEnds) {
        columns = std::max(columns, end - firstCell);
        firstCell = end;
    }
    if (table.rowEnds.empty() || columns < 1) {
        return;
    }
    if (!lines_.empty() && !lines_.back().empty()) {
        emit("");
    }
    emitTableRow(table, 0, columns);
    TextBuffer& separator = startLine();
    separator.push_back('|');
    for (std::size_t i = 0; i < columns; ++i) {
        separator.append(" --- |");
    }
    lines_.endLine();
    for (std::size_t row = 1; row < table.rowEnds.size(); ++row) {
        emitTableRow(table, row, columns);
    }
    emit("");
}

// One row of the table as a line, its missing cells empty.
void Converter::emitTableRow(const Table& table, std::size_t row, std::size_t columns) {
    const std::size_t firstCell = row == 0 ? 0 : table.rowEnds[row - 1];
    const std::size_t endCell = table.rowEnds[row];
    TextBuffer& out = startLine();
    out.append("| ");
    for (std::size_t i = 0; i < columns; ++i) {
        if (i > 0) {
            out.append(" | ");
        }
        // A row shorter than the widest has empty cells at its end.
        const std::size_t cell = firstCell + i;
        const std::size_t begin = cell < endCell && cell > 0 ? table.cellEnds[cell - 1] : 0;
        if (cell < endCell && table.cellEnds[cell] > begin) {
            out.append(std::string_view(table.cells).substr(begin, table.cellEnds[cell] - begin));
        } else {
            out.push_back(' ');
        }
    }
    out.append(" |");
    lines_.endLine();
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

// A tag's TagId as the token stream's class, with the attributes kept for
// the tags whose attributes the converter reads; the others' are never decoded.
std::uint8_t classifyTag(std::string_view name) {
    const TagId id = tagId(name);
    switch (id) {
    case TagId::list:
    case TagId::item:
    case TagId::link:
    case TagId::image:
        return static_cast<std::uint8_t>(id) | HTMLTokenizer::TokenStream::keepAttributes;
    default:
        return static_cast<std::uint8_t>(id);
    }
}

TagId tagIdOfClass(std::uint8_t tagClass) {
    return static_cast<TagId>(tagClass & ~HTMLTokenizer::TokenStream::keepAttributes);
}

void handleToken(Converter& converter, const HTMLToken& token) {
    switch (token.kind) {
    case HTMLToken::Kind::text:
        converter.handleText(token.text);
        break;
    case HTMLToken::Kind::startTag:
        converter.handleStartTag(tagId(token.name), token.name, token.attributes);
        break;
    case HTMLToken::Kind::endTag:
        converter.handleEndTag(tagId(token.name));
        break;
    }
}

} // namespace

MarkdownResult convertTokens(const std::vector<HTMLToken>& tokens, const ImageCallback& image) {
    std::size_t textBytes = 0;
    for (const HTMLToken& token : tokens) {
        textBytes += token.text.size();
    }
    Converter converter(image, textBytes);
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
    Converter converter(image, std::min(html.size() / 2, std::size_t{64} * 1024));
    HTMLTokenizer::TokenStream stream(html, classifyTag);
    while (const HTMLTokenizer::TokenView* token = stream.nextView()) {
        switch (token->kind) {
        case HTMLToken::Kind::text:
            converter.handleText(token->text);
            break;
        case HTMLToken::Kind::startTag:
            converter.handleStartTag(tagIdOfClass(token->tagClass), token->name, *token->attributes);
            break;
        case HTMLToken::Kind::endTag:
            converter.handleEndTag(tagIdOfClass(token->tagClass));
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
        // "**" first, then "~~", then backslashes, each over the result of the one before.
        const std::string cleaned = withoutAll(withoutAll(withoutAll(piece, "**"), "~~"), "\\");
        if (!cleaned.empty() && !(cleaned.starts_with("![") && cleaned.ends_with(")"))) {
            return cleaned;
        }
    }
    return {};
}

} // namespace quillmere::HTMLToMarkdown
