#pragma once
// Checks Markdown we wrote against what a real CommonMark renderer makes of
// it. Both sides are reduced to the same picture: the visible text, one code
// point at a time, each with the place it stands in (heading level, quote
// depth, the list items around it, code, table cell, link and image target),
// plus the rules and the image targets in order.
//
// The rendered side walks cmark-gfm's node tree (tables, strikethrough and
// task-list items and GFM's autolinks of addresses in the text on). The source side walks the note's HTML tokens by the
// converter's own tag tables, but says what the note means, not how Markdown
// spells it. Where the two pictures part, the check names the aspect and the
// first place it happens; KnownDepartures.h says which of those are known.

#include "core/ASCIICase.h"
#include "core/html/HTMLToken.h"
#include "core/html/HTMLTokenizer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::oracle {

// ---------------------------------------------------------------- text helpers

// The code points of `text`; a byte that starts no valid UTF-8 sequence
// stands for U+FFFD, as the renderer reads it.
inline std::u32string codePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80                   ? 1
                             : byte >= 0xF0 && byte < 0xF5 ? 4
                             : byte >= 0xE0                ? 3
                             : byte >= 0xC2                ? 2
                                                           : 0;
        char32_t cp = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (valid && ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                      (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
            valid = false;
        }
        if (!valid) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp == 0 ? U'\uFFFD' : cp);
        i += length;
    }
    return out;
}

inline std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// True when `text` is well-formed UTF-8 throughout (and holds no NUL).
inline bool isValidUTF8(std::string_view text) {
    const std::u32string decoded = codePoints(text);
    return decoded.find(U'\uFFFD') == std::u32string::npos || utf8(decoded) == text;
}

// White space for the comparison: anything Unicode calls white space, and
// the controls a renderer shows as nothing.
inline bool isSpace(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || u_isUWhiteSpace(static_cast<UChar32>(cp));
}

inline std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

inline std::string lowerUnicode(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Percent-decoding. Strictly, every "%" must begin an escape of two hex
// digits (else nothing); leniently, a "%" that does not stays as it is.
inline std::optional<std::string> percentDecoded(std::string_view text, bool strict) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 < text.size() + 0 && hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0) {
                out.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
                i += 2;
                continue;
            }
            if (strict) {
                return std::nullopt;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// ---------------------------------------------------------------- the picture

// A destination as the source means it: a file path of the export (the
// rendered destination must percent-decode to it exactly) or a web address
// (equal to the rendered one once both are percent-decoded).
struct Target {
    std::string text;
    bool filePath = false;
    bool inCode = false;  // source side: the image stands inside a code span
    bool inTable = false; // source side: the image stands in a table cell
    bool operator==(const Target&) const = default;
};

// A list item around a character.
struct ItemMark {
    bool ordered = false;
    long long number = 0; // ordered items only
    int checked = -1;     // -1 no check box, 0 open, 1 ticked
    bool operator==(const ItemMark&) const = default;
};

// Where a character stands.
struct Place {
    int heading = 0;
    int quote = 0;
    std::vector<ItemMark> items; // outermost first
    int itemSerial = -1;         // which item, counted in document order over items with text
    bool codeBlock = false;
    bool codeSpan = false;
    int table = -1; // which table, counted in document order; -1 outside
    int row = -1;
    int column = -1;
    // A link or image target: what the note means (decode applied below).
    std::optional<std::string> link;
    std::optional<std::string> image;
    bool imageIsFile = false;
    bool rawHTML = false; // the renderer took it for HTML: it would not show as text
    // Rendered side: the link leads to the address it shows (an address in
    // the text, which a GFM renderer links by itself).
    bool linkIsItsText = false;
    bool operator==(const Place&) const = default;
};

struct Picture {
    std::u32string text;            // with white space
    std::vector<std::size_t> place; // one per code point of text, into places
    std::vector<Place> places;
    std::vector<std::size_t> rules; // visible characters before each rule
    std::vector<Target> images;     // targets of the images, in order
    // Source side only: known departures the walk applied (ids of KnownDepartures.h).
    std::vector<std::string> applied;

    std::size_t visibleCount = 0;

    void add(char32_t cp, const Place& where) {
        if (places.empty() || !(places.back() == where)) {
            places.push_back(where);
        }
        text.push_back(cp);
        place.push_back(places.size() - 1);
        if (!isSpace(cp)) {
            ++visibleCount;
        }
    }
    void addText(std::string_view bytes, const Place& where) {
        for (char32_t cp : codePoints(bytes)) {
            add(cp, where);
        }
    }
    void separate() { add(U' ', Place{}); }
    void note(std::string id) {
        if (std::find(applied.begin(), applied.end(), id) == applied.end()) {
            applied.push_back(std::move(id));
        }
    }
};

// ---------------------------------------------------------------- the rendered side

namespace detail {

// Which GFM extensions read the Markdown: all of them, or all but the
// autolinks of addresses in the text.
enum class Autolinks { on, off };

inline cmark_node* parse(std::string_view markdown, Autolinks autolinks = Autolinks::on) {
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    (void)registered;
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_SOURCEPOS);
    for (const char* name : {"table", "strikethrough", "tasklist", "autolink"}) {
        if (autolinks == Autolinks::off && std::string_view(name) == "autolink") {
            continue;
        }
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser, extension);
        } else {
            std::abort(); // the extensions library is part of the oracle
        }
    }
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* document = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return document;
}

// The tags of emphasis, strong emphasis and strike-through, as an HTML
// renderer shows them.
inline bool isEmphasisTag(std::string_view tag) {
    for (const std::string_view name : {"strong", "em", "del"}) {
        if (tag.size() == name.size() + 2 && tag.front() == '<' && tag.back() == '>' &&
            tag.substr(1, name.size()) == name) {
            return true;
        }
        if (tag.size() == name.size() + 3 && tag.starts_with("</") && tag.back() == '>' &&
            tag.substr(2, name.size()) == name) {
            return true;
        }
    }
    return false;
}

class RenderedWalk {
public:
    RenderedWalk(Picture& out, std::string_view markdown) : out_(out) {
        for (std::size_t start = 0; start <= markdown.size();) {
            std::size_t end = markdown.find('\n', start);
            if (end == std::string_view::npos) {
                end = markdown.size();
            }
            lines_.push_back(markdown.substr(start, end - start));
            start = end + 1;
        }
    }

    void walk(cmark_node* node) {
        const std::string_view type = cmark_node_get_type_string(node);
        const cmark_node_type kind = cmark_node_get_type(node);
        const Place saved = place_;
        const auto literal = [node] {
            const char* text = cmark_node_get_literal(node);
            return std::string_view(text ? text : "");
        };
        if (kind == CMARK_NODE_BLOCK_QUOTE) {
            ++place_.quote;
        } else if (kind == CMARK_NODE_LIST) {
            lists_.push_back(
                {cmark_node_get_list_type(node) == CMARK_ORDERED_LIST, cmark_node_get_list_start(node), 0});
        } else if (kind == CMARK_NODE_ITEM) {
            List& list = lists_.empty() ? orphan_ : lists_.back();
            ItemMark mark;
            mark.ordered = list.ordered;
            mark.number = list.ordered ? list.start + list.index : 0;
            ++list.index;
            if (type == "tasklist") {
                mark.checked = checkedAt(node);
                mark.ordered = false;
                mark.number = 0;
            } else if (cmark_node* box = checkBoxText(node)) {
                // The extension does not see check boxes inside quotes: read them here.
                mark.checked = cmark_node_get_literal(box)[1] == ' ' ? 0 : 1;
                mark.ordered = false;
                mark.number = 0;
                checkBox_ = box;
            }
            place_.items.push_back(mark);
            place_.itemSerial = -1;
            itemSerials_.push_back(-1);
        } else if (kind == CMARK_NODE_HEADING) {
            place_.heading = cmark_node_get_heading_level(node);
        } else if (kind == CMARK_NODE_CODE_BLOCK) {
            place_.codeBlock = true;
            out_.separate();
            addText(literal());
            out_.separate();
        } else if (kind == CMARK_NODE_HTML_BLOCK) {
            place_.rawHTML = true;
            out_.separate();
            addText(literal());
            out_.separate();
        } else if (kind == CMARK_NODE_THEMATIC_BREAK) {
            out_.separate();
            out_.rules.push_back(out_.visibleCount);
        } else if (kind == CMARK_NODE_TEXT) {
            addText(node == checkBox_ ? literal().substr(4) : literal());
        } else if (kind == CMARK_NODE_SOFTBREAK || kind == CMARK_NODE_LINEBREAK) {
            out_.separate();
        } else if (kind == CMARK_NODE_CODE) {
            place_.codeSpan = true;
            addText(literal());
        } else if (kind == CMARK_NODE_HTML_INLINE) {
            const std::string tag = lowerASCII(literal());
            if (place_.table >= 0 && (tag == "<br>" || tag == "<br/>" || tag == "<br />")) {
                out_.separate();
            } else if (isEmphasisTag(tag)) {
                // The converter writes a span as inline HTML where its markers
                // could not open or close it: emphasis, which shows no text.
            } else {
                place_.rawHTML = true;
                addText(literal());
            }
        } else if (kind == CMARK_NODE_LINK) {
            place_.link = cmark_node_get_url(node);
            place_.linkIsItsText = showsItsAddress(node);
        } else if (kind == CMARK_NODE_IMAGE) {
            place_.image = cmark_node_get_url(node);
            out_.images.push_back({cmark_node_get_url(node), false});
        } else if (type == "table") {
            place_.table = ++tables_;
            rows_ = -1;
        } else if (type == "table_header" || type == "table_row") {
            place_.row = ++rows_;
            columns_ = -1;
        } else if (type == "table_cell") {
            place_.column = ++columns_;
            out_.separate();
        }
        const bool block = (kind & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
        if (block) {
            out_.separate();
        }
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            walk(child);
        }
        if (block) {
            out_.separate();
        }
        if (kind == CMARK_NODE_LIST) {
            lists_.pop_back();
        } else if (kind == CMARK_NODE_ITEM) {
            itemSerials_.pop_back();
        }
        place_ = saved;
        if (!itemSerials_.empty()) {
            place_.itemSerial = itemSerials_.back();
        }
    }

private:
    // The text node that begins with an unescaped check box "[ ] " or "[x] "
    // right after the marker of `item`, as the extension would read it.
    cmark_node* checkBoxText(cmark_node* item) const {
        cmark_node* paragraph = cmark_node_first_child(item);
        if (!paragraph || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) {
            return nullptr;
        }
        cmark_node* text = cmark_node_first_child(paragraph);
        if (!text || cmark_node_get_type(text) != CMARK_NODE_TEXT) {
            return nullptr;
        }
        const std::string_view literal = cmark_node_get_literal(text);
        if (!(literal.starts_with("[ ] ") || literal.starts_with("[x] ") || literal.starts_with("[X] "))) {
            return nullptr;
        }
        const int line = cmark_node_get_start_line(item) - 1;
        const int column = cmark_node_get_start_column(item) - 1;
        if (line < 0 || static_cast<std::size_t>(line) >= lines_.size() || column < 0) {
            return nullptr;
        }
        std::string_view source = lines_[line];
        std::size_t at = static_cast<std::size_t>(column);
        while (at < source.size() && source[at] != ' ') {
            ++at; // the marker
        }
        while (at < source.size() && source[at] == ' ') {
            ++at;
        }
        return source.substr(at).starts_with(literal.substr(0, 4)) ? text : nullptr;
    }

    cmark_node* checkBox_ = nullptr;

    // A link whose text is its address, as an autolink shows it ("www."
    // and e-mail addresses show without the scheme the link adds).
    static bool showsItsAddress(cmark_node* link) {
        std::string text;
        for (cmark_node* child = cmark_node_first_child(link); child; child = cmark_node_next(child)) {
            if (cmark_node_get_type(child) != CMARK_NODE_TEXT) {
                return false;
            }
            text += cmark_node_get_literal(child);
        }
        const std::string url = cmark_node_get_url(link);
        return !text.empty() && (url == text || url == "http://" + text || url == "mailto:" + text);
    }

    // The check box as written after the item's marker. (The extension's
    // own flag can be taken from a "[x]" later in the item, inside code.)
    int checkedAt(cmark_node* item) const {
        const int line = cmark_node_get_start_line(item) - 1;
        const int column = cmark_node_get_start_column(item) - 1;
        if (line < 0 || static_cast<std::size_t>(line) >= lines_.size() || column < 0) {
            return cmark_gfm_extensions_get_tasklist_item_checked(item) ? 1 : 0;
        }
        const std::string_view text = lines_[line];
        const std::size_t open = text.find('[', static_cast<std::size_t>(column));
        if (open == std::string_view::npos || open + 1 >= text.size()) {
            return cmark_gfm_extensions_get_tasklist_item_checked(item) ? 1 : 0;
        }
        return text[open + 1] == ' ' ? 0 : 1;
    }

    std::vector<std::string_view> lines_;

    struct List {
        bool ordered = false;
        long long start = 0;
        long long index = 0;
    };

    void addText(std::string_view bytes) {
        for (char32_t cp : codePoints(bytes)) {
            if (!isSpace(cp) && !itemSerials_.empty() && itemSerials_.back() < 0) {
                itemSerials_.back() = ++serials_;
                place_.itemSerial = itemSerials_.back();
            }
            out_.add(cp, place_);
        }
    }

    Picture& out_;
    Place place_;
    std::vector<List> lists_;
    List orphan_;
    std::vector<int> itemSerials_;
    int serials_ = -1;
    int tables_ = -1;
    int rows_ = -1;
    int columns_ = -1;
};

} // namespace detail

// What the renderer makes of `markdown`.
inline Picture renderedPicture(std::string_view markdown, detail::Autolinks autolinks = detail::Autolinks::on) {
    Picture picture;
    cmark_node* document = detail::parse(markdown, autolinks);
    detail::RenderedWalk(picture, markdown).walk(document);
    cmark_node_free(document);
    return picture;
}

// ---------------------------------------------------------------- the source side

// Answers an image source as the note writer would: the target written for
// it, or nothing when the image is not exported. Called in document order.
using ImageAnswer = std::function<std::optional<Target>(std::string_view source, std::string_view alt)>;

namespace detail {

// The source walk's records: an open list, an open span, a table being read.
struct OpenList {
    bool ordered = false;
    long long counter = 1;
    bool checklist = false;
    std::optional<ItemMark> item;
    int serial = -1;
};
struct OpenSpan {
    char group = 0; // b, i, s, c (code), a
    std::optional<std::string> href;
    // "code" and "tt" are formatting elements: closed by the end tag of an
    // element around them, they open again after it.
    bool reopens = false;
};
struct OpenTable {
    int serial = 0;
    int rows = 0;
    int cells = 0;
    bool inCell = false;
    // Cell text waits for the end of the table, as the rows are written then.
    std::vector<std::pair<char32_t, std::pair<int, int>>> text;
    std::vector<Place> cellPlaces;
    std::vector<Target> images;
};

class SourceWalk {
public:
    SourceWalk(Picture& out, ImageAnswer image) : out_(out), image_(std::move(image)) {}

    void token(const HTMLToken& token) {
        if (token.isText()) {
            add(token.text);
        } else if (token.isStartTag()) {
            start(token);
        } else {
            end(token.name);
        }
    }

    void finish() {
        if (pre_) {
            endPre();
        }
        if (table_) {
            endTable();
        }
        flushStray();
    }

private:
    static char groupOf(std::string_view name) {
        if (name == "b" || name == "strong") {
            return 'b';
        }
        if (name == "i" || name == "em") {
            return 'i';
        }
        if (name == "s" || name == "strike" || name == "del") {
            return 's';
        }
        if (name == "code" || name == "tt" || name == "kbd" || name == "samp") {
            return 'c';
        }
        if (name == "a") {
            return 'a';
        }
        return 0;
    }
    static bool isLine(std::string_view name) {
        return name == "div" || name == "p" || name == "section" || name == "article" || name == "header" ||
               name == "footer";
    }
    static int headingOf(std::string_view name) {
        return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6' ? name[1] - '0' : 0;
    }

    // A link the note means: an address that is not a script.
    static std::optional<std::string> linkTarget(const std::string& href) {
        std::string stripped;
        for (char c : href) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte > 0x20 && byte != 0x7F) {
                stripped.push_back(c);
            }
        }
        if (stripped.empty() || lowerASCII(stripped).starts_with("javascript:")) {
            return std::nullopt;
        }
        return address(href);
    }

    // An address as a browser reads it: tabs and line breaks taken out,
    // spaces and controls at the ends trimmed.
    static std::string address(std::string_view href) {
        std::string out;
        for (char c : href) {
            if (c != '\t' && c != '\n' && c != '\r') {
                out.push_back(c);
            }
        }
        const auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
        while (!out.empty() && edge(out.back())) {
            out.pop_back();
        }
        std::size_t from = 0;
        while (from < out.size() && edge(out[from])) {
            ++from;
        }
        return out.substr(from);
    }

    static long long startOf(const HTMLToken& token) {
        const std::string* start = token.attribute("start");
        if (!start || start->empty()) {
            return 1;
        }
        std::size_t i = (*start)[0] == '+' || (*start)[0] == '-' ? 1 : 0;
        if (i == start->size()) {
            return 1;
        }
        long long value = 0;
        for (std::size_t k = i; k < start->size(); ++k) {
            if ((*start)[k] < '0' || (*start)[k] > '9') {
                return 1;
            }
            value = std::min<long long>(value * 10 + ((*start)[k] - '0'), 1'000'000'000'000LL);
        }
        return (*start)[0] == '-' ? -value : value;
    }

    // Where the next character stands. In a table cell only the spans count
    // here: the cell's place is filled in when the table is written.
    Place place() const {
        Place where;
        if (!(table_ && table_->inCell && !pre_)) {
            where.quote = quote_;
            where.codeBlock = pre_;
            if (!pre_) {
                where.heading = heading_;
                where.items = openItems();
                if (orphan_) {
                    where.items.push_back(*orphan_);
                }
            } else if (blockInItem()) {
                where.items = openItems();
            }
        }
        for (const OpenSpan& span : spans_) {
            if (span.group == 'c') {
                where.codeSpan = true;
            }
        }
        for (auto it = spans_.rbegin(); it != spans_.rend(); ++it) {
            if (it->group == 'a') {
                where.link = it->href;
                break;
            }
        }
        if (pre_) {
            where.codeSpan = false;
            where.link.reset();
        }
        return where;
    }

    std::vector<ItemMark> openItems() const {
        std::vector<ItemMark> items;
        for (const OpenList& list : lists_) {
            if (list.item) {
                items.push_back(*list.item);
            }
        }
        return items;
    }

    // A code block or a table stands in the list item it is in, but not in
    // a heading, which holds one line, nor in an item outside any list.
    bool blockInItem() const { return heading_ == 0 && !lists_.empty(); }

    int* innermostSerial() {
        if (orphan_) {
            return &orphanSerial_;
        }
        for (auto it = lists_.rbegin(); it != lists_.rend(); ++it) {
            if (it->item) {
                return &it->serial;
            }
        }
        return nullptr;
    }

    // `keep`: an image's text, which a cell does not drop.
    void add(std::string_view bytes, const std::optional<Target>& image = std::nullopt, bool keep = false) {
        for (char32_t cp : codePoints(bytes)) {
            if (table_ && table_->inCell && !pre_) {
                Place where = place();
                setImage(where, image);
                table_->cellPlaces.push_back(where);
                table_->text.push_back({cp, {table_->rows, table_->cells}});
                continue;
            }
            if (table_ && !table_->inCell && !pre_) {
                stray_.push_back(cp);
                strayImages_.push_back(image);
                strayKept_.push_back(keep);
                continue;
            }
            emit(cp, image);
        }
    }

    static void setImage(Place& where, const std::optional<Target>& image) {
        if (image) {
            where.image = image->text;
            where.imageIsFile = image->filePath;
        }
    }

    void emit(char32_t cp, const std::optional<Target>& image) {
        Place where = place();
        setImage(where, image);
        if (!isSpace(cp)) {
            if (int* serial = innermostSerial(); serial && (!pre_ || blockInItem())) {
                if (*serial < 0) {
                    *serial = ++serials_;
                }
                where.itemSerial = *serial;
            }
            lineHasText_ = true;
        }
        out_.add(cp, where);
    }

    // Text in a table but outside its cells: the next cell drops it, a line
    // end writes it out before the table.
    void flushStray() {
        if (stray_.empty()) {
            return;
        }
        if (std::any_of(stray_.begin(), stray_.end(), [](char32_t cp) { return !isSpace(cp); })) {
            out_.note("stray-table-text");
        }
        std::u32string text;
        text.swap(stray_);
        std::vector<std::optional<Target>> images;
        images.swap(strayImages_);
        strayKept_.clear();
        for (std::size_t i = 0; i < text.size(); ++i) {
            emit(text[i], images[i]);
        }
        imageOrder_.insert(imageOrder_.end(), strayTargets_.begin(), strayTargets_.end());
        strayTargets_.clear();
    }
    // The next cell drops the text before it, but not its images: they are
    // written before the table.
    void dropStray() {
        std::u32string text;
        std::vector<std::optional<Target>> images;
        for (std::size_t i = 0; i < stray_.size(); ++i) {
            if (strayKept_[i]) {
                text.push_back(stray_[i]);
                images.push_back(strayImages_[i]);
            } else if (!isSpace(stray_[i])) {
                out_.note("stray-table-text");
            }
        }
        stray_.clear();
        strayImages_.clear();
        strayKept_.clear();
        for (std::size_t i = 0; i < text.size(); ++i) {
            emit(text[i], images[i]);
        }
        out_.separate();
        imageOrder_.insert(imageOrder_.end(), strayTargets_.begin(), strayTargets_.end());
        strayTargets_.clear();
    }

    void endLine() {
        if (table_ && table_->inCell) {
            table_->text.push_back({U' ', {table_->rows, table_->cells}});
            table_->cellPlaces.push_back(Place{});
            return;
        }
        flushStray();
        out_.separate();
        if (lineHasText_) {
            orphan_.reset();
        }
        lineHasText_ = false;
    }

    // A block inside a table cell is flattened into the cell's line.
    void noteInCell() {
        if (table_ && table_->inCell) {
            out_.note("cell-holds-one-line");
        }
    }

    void start(const HTMLToken& token) {
        const std::string& name = token.name;
        if (pre_) {
            if (name == "br") {
                add("\n");
            }
            return;
        }
        if (isLine(name)) {
            endLine();
        } else if (name == "br") {
            endLine();
        } else if (const int level = headingOf(name)) {
            noteInCell();
            endLine();
            heading_ = level;
        } else if (name == "ul" || name == "ol") {
            noteInCell();
            endLine();
            OpenList list;
            list.ordered = name == "ol";
            list.counter = startOf(token);
            const std::string* cls = token.attribute("class");
            list.checklist = cls && lowerUnicode(*cls).find("checklist") != std::string::npos;
            lists_.push_back(list);
        } else if (name == "li") {
            noteInCell();
            endLine();
            const std::string* attr = token.attribute("class");
            const std::string cls = attr ? lowerUnicode(*attr) : std::string();
            ItemMark mark;
            const bool checkable =
                (!lists_.empty() && lists_.back().checklist) || cls.find("checked") != std::string::npos;
            if (checkable) {
                mark.checked =
                    cls.find("checked") != std::string::npos && cls.find("unchecked") == std::string::npos ? 1 : 0;
            } else if (!lists_.empty() && lists_.back().ordered) {
                mark.ordered = true;
                mark.number = lists_.back().counter++;
            }
            if (lists_.empty()) {
                orphan_ = mark;
                orphanSerial_ = -1;
            } else {
                lists_.back().item = mark;
                lists_.back().serial = -1;
            }
        } else if (name == "blockquote") {
            noteInCell();
            endLine();
            ++quote_;
        } else if (name == "pre") {
            endLine();
            if (table_ && table_->inCell) {
                out_.note("cell-holds-one-line");
            }
            if (!blockInItem() && (!lists_.empty() || heading_ > 0 || orphan_)) {
                out_.note("block-at-margin");
            }
            out_.separate();
            pre_ = true;
        } else if (name == "hr") {
            noteInCell();
            endLine();
            if (!(table_ && table_->inCell)) {
                out_.rules.push_back(out_.visibleCount);
            }
        } else if (const char group = groupOf(name)) {
            OpenSpan span;
            span.group = group;
            span.reopens = name == "code" || name == "tt";
            if (group == 'a') {
                // A link start inside a link ends the first link, as a browser reads it.
                for (std::size_t i = 0; i < spans_.size(); ++i) {
                    if (spans_[i].group == 'a') {
                        spans_.resize(i);
                        break;
                    }
                }
                const std::string* href = token.attribute("href");
                span.href = linkTarget(href ? *href : std::string());
            }
            spans_.push_back(span);
        } else if (name == "img") {
            const std::string* src = token.attribute("src");
            const std::string* alt = token.attribute("alt");
            std::optional<Target> target;
            if (src && !src->empty()) {
                target = image_(*src, alt ? std::string_view(*alt) : std::string_view());
                if (target && !target->filePath) {
                    target->text = address(target->text);
                }
                if (target) {
                    target->inCode = std::any_of(spans_.begin(), spans_.end(),
                                                 [](const OpenSpan& span) { return span.group == 'c'; });
                }
            }
            // An image, or its placeholder, is no code text: the converter
            // writes a code span around it in pieces.
            std::vector<OpenSpan> spans = spans_;
            std::erase_if(spans_, [](const OpenSpan& span) { return span.group == 'c'; });
            if (target) {
                if (table_ && table_->inCell) {
                    target->inTable = true;
                    table_->images.push_back(*target);
                } else if (table_) {
                    strayTargets_.push_back(*target);
                } else {
                    imageOrder_.push_back(*target);
                }
                add(alt ? *alt : std::string(), *target, true);
            } else {
                add("(image not exported)", std::nullopt, true);
            }
            spans_ = std::move(spans);
        } else if (name == "table") {
            endLine();
            if (!table_) {
                if (!blockInItem() && (!lists_.empty() || heading_ > 0 || orphan_)) {
                    out_.note("block-at-margin");
                }
                table_.emplace();
                table_->serial = ++tables_;
            } else {
                out_.note("nested-table-joins");
            }
        } else if (name == "tr") {
            if (table_) {
                endCell();
                endRow();
            }
        } else if (name == "td" || name == "th") {
            if (table_) {
                endCell();
                dropStray();
                table_->inCell = true;
                spans_.clear();
            }
        }
    }

    void endCell() {
        if (table_ && table_->inCell) {
            table_->inCell = false;
            ++table_->cells;
            spans_.clear();
        }
    }
    // A cell end tag outside a cell makes the text before it a cell.
    void endStrayCell() {
        if (!table_ || table_->inCell) {
            endCell();
            return;
        }
        if (std::none_of(stray_.begin(), stray_.end(), [](char32_t cp) { return !isSpace(cp); })) {
            return;
        }
        for (std::size_t i = 0; i < stray_.size(); ++i) {
            Place where;
            setImage(where, strayImages_[i]);
            table_->cellPlaces.push_back(where);
            table_->text.push_back({stray_[i], {table_->rows, table_->cells}});
        }
        table_->images.insert(table_->images.end(), strayTargets_.begin(), strayTargets_.end());
        stray_.clear();
        strayImages_.clear();
        strayKept_.clear();
        strayTargets_.clear();
        ++table_->cells;
        spans_.clear();
    }
    void endRow() {
        if (table_ && table_->cells > 0) {
            ++table_->rows;
            table_->cells = 0;
        }
    }
    void endTable() {
        endCell();
        endRow();
        OpenTable table = std::move(*table_);
        table_.reset();
        out_.separate();
        const std::vector<ItemMark> items = blockInItem() ? openItems() : std::vector<ItemMark>();
        int* const serial = blockInItem() ? innermostSerial() : nullptr;
        for (std::size_t i = 0; i < table.text.size(); ++i) {
            Place where = table.cellPlaces[i];
            where.quote = quote_;
            where.items = items;
            where.table = table.serial;
            where.row = table.text[i].second.first;
            where.column = table.text[i].second.second;
            if (!isSpace(table.text[i].first)) {
                if (serial) {
                    if (*serial < 0) {
                        *serial = ++serials_;
                    }
                    where.itemSerial = *serial;
                }
                out_.add(table.text[i].first, where);
            } else {
                out_.add(U' ', Place{});
            }
            if (i + 1 == table.text.size() || table.text[i].second != table.text[i + 1].second) {
                out_.separate();
            }
        }
        out_.separate();
        imageOrder_.insert(imageOrder_.end(), table.images.begin(), table.images.end());
        flushStray();
    }

    void endPre() {
        pre_ = false;
        out_.separate();
    }

    void end(const std::string& name) {
        if (pre_) {
            if (name == "pre") {
                endPre();
            }
            return;
        }
        if (isLine(name)) {
            endLine();
        } else if (headingOf(name)) {
            endLine();
            heading_ = 0;
        } else if (name == "ul" || name == "ol") {
            endLine();
            if (!lists_.empty()) {
                lists_.pop_back();
            }
        } else if (name == "li") {
            endLine();
        } else if (name == "blockquote") {
            endLine();
            quote_ = std::max(0, quote_ - 1);
        } else if (const char group = groupOf(name)) {
            for (std::size_t i = spans_.size(); i-- > 0;) {
                if (spans_[i].group == group) {
                    const bool reopens = std::any_of(spans_.begin() + static_cast<std::ptrdiff_t>(i) + 1, spans_.end(),
                                                     [](const OpenSpan& inner) { return inner.reopens; });
                    spans_.resize(i);
                    if (reopens) {
                        spans_.push_back(OpenSpan{'c', std::nullopt, true});
                    }
                    break;
                }
            }
        } else if (name == "td" || name == "th") {
            endStrayCell();
        } else if (name == "tr") {
            endCell();
            endRow();
        } else if (name == "table") {
            if (table_) {
                endTable();
            }
        }
    }

    Picture& out_;
    ImageAnswer image_;
    std::vector<OpenList> lists_;
    std::optional<ItemMark> orphan_;
    int orphanSerial_ = -1;
    int serials_ = -1;
    int tables_ = -1;
    int heading_ = 0;
    int quote_ = 0;
    bool pre_ = false;
    bool lineHasText_ = false;
    std::vector<OpenSpan> spans_;
    std::optional<OpenTable> table_;
    std::u32string stray_;
    std::vector<std::optional<Target>> strayImages_;
    std::vector<bool> strayKept_;
    std::vector<Target> strayTargets_;

public:
    std::vector<Target> imageOrder_;
};

} // namespace detail

// What the note's HTML means, with `image` answering its images.
inline Picture sourcePicture(std::string_view html, const ImageAnswer& image) {
    Picture picture;
    detail::SourceWalk walk(picture, image);
    for (const HTMLToken& token : HTMLTokenizer::tokenize(html)) {
        walk.token(token);
    }
    walk.finish();
    picture.images = walk.imageOrder_;
    return picture;
}

// ---------------------------------------------------------------- the comparison

enum class Aspect {
    text,
    heading,
    quote,
    itemDepth,
    item,
    itemSerial,
    codeBlock,
    codeSpan,
    table,
    link,
    image,
    rawHTML,
    rules
};

inline const char* aspectName(Aspect aspect) {
    switch (aspect) {
    case Aspect::text:
        return "text";
    case Aspect::heading:
        return "heading level";
    case Aspect::quote:
        return "quote depth";
    case Aspect::itemDepth:
        return "list item depth";
    case Aspect::item:
        return "list item kind, number or check box";
    case Aspect::itemSerial:
        return "which list item";
    case Aspect::codeBlock:
        return "code block";
    case Aspect::codeSpan:
        return "code span";
    case Aspect::table:
        return "table cell";
    case Aspect::link:
        return "link target";
    case Aspect::image:
        return "image target";
    case Aspect::rawHTML:
        return "read as raw HTML";
    case Aspect::rules:
        return "rules";
    }
    return "?";
}

// One way the rendered Markdown parts from the source.
struct Difference {
    Aspect aspect = Aspect::text;
    std::string expected; // the source's side, in words
    std::string actual;   // the renderer's side
    // The visible text around the place (normalised), and the character there.
    std::string near;
    // The visible text just before the first text that differs.
    std::string before;
    char32_t expectedChar = 0;
    char32_t actualChar = 0;
    // The source's character after expectedChar, or 0.
    char32_t nextExpectedChar = 0;
    // For places: the two places themselves.
    Place expectedPlace;
    Place actualPlace;
};

namespace detail {

// White space collapsed to one space, none at the ends; U+FFFD runs to one.
struct Normalised {
    std::u32string text;
    std::vector<std::size_t> place; // for each visible code point of text, its place index; npos for spaces
};

inline Normalised normalise(const Picture& picture) {
    Normalised out;
    bool space = false;
    for (std::size_t i = 0; i < picture.text.size(); ++i) {
        const char32_t cp = picture.text[i];
        if (isSpace(cp)) {
            space = !out.text.empty();
            continue;
        }
        if (cp == U'\uFFFD' && !out.text.empty() && out.text.back() == U'\uFFFD' && !space) {
            continue;
        }
        if (space) {
            out.text.push_back(U' ');
            out.place.push_back(std::string::npos);
            space = false;
        }
        out.text.push_back(cp);
        out.place.push_back(picture.place[i]);
    }
    return out;
}

inline std::string near(const std::u32string& text, std::size_t at) {
    const std::size_t from = at > 24 ? at - 24 : 0;
    return utf8(std::u32string_view(text).substr(from, 48));
}

inline std::string describe(const std::vector<ItemMark>& items) {
    std::string out = std::to_string(items.size());
    for (const ItemMark& item : items) {
        out += item.checked >= 0 ? (item.checked ? " [x]" : " [ ]")
               : item.ordered    ? " " + std::to_string(item.number) + "."
                                 : " -";
    }
    return out;
}

inline std::string describeTarget(const std::optional<std::string>& target) {
    return target ? "<" + *target + ">" : "none";
}

// The rendered destination means the source's target.
inline bool sameTarget(const std::optional<std::string>& source, const std::optional<std::string>& rendered,
                       bool filePath) {
    if (!source || !rendered) {
        return source.has_value() == rendered.has_value();
    }
    if (filePath) {
        const auto decoded = percentDecoded(*rendered, true);
        return decoded && *decoded == *source;
    }
    return percentDecoded(*rendered, false) == percentDecoded(*source, false);
}

} // namespace detail

// Every aspect in which `rendered` parts from `source`: the first place of each.
inline std::vector<Difference> compare(const Picture& source, const Picture& rendered) {
    std::vector<Difference> found;
    const detail::Normalised a = detail::normalise(source);
    const detail::Normalised b = detail::normalise(rendered);
    std::size_t common = 0;
    while (common < a.text.size() && common < b.text.size() && a.text[common] == b.text[common]) {
        ++common;
    }
    if (common < a.text.size() || common < b.text.size()) {
        Difference d;
        d.aspect = Aspect::text;
        d.expected = detail::near(a.text, common);
        d.actual = detail::near(b.text, common);
        d.near = d.expected;
        d.before = utf8(std::u32string_view(a.text).substr(common > 24 ? common - 24 : 0, common > 24 ? 24 : common));
        d.expectedChar = common < a.text.size() ? a.text[common] : 0;
        d.actualChar = common < b.text.size() ? b.text[common] : 0;
        d.nextExpectedChar = common + 1 < a.text.size() ? a.text[common + 1] : 0;
        // The place of the first character that differs (of the one after it when that is a space).
        const auto placeAt = [](const detail::Normalised& n, const Picture& p, std::size_t at) {
            if (at < n.text.size() && n.place[at] == std::string::npos) {
                ++at;
            }
            return at < n.text.size() && n.place[at] != std::string::npos ? p.places[n.place[at]] : Place{};
        };
        d.expectedPlace = placeAt(a, source, common);
        d.actualPlace = placeAt(b, rendered, common);
        found.push_back(d);
    }
    std::vector<bool> seen(16, false);
    const auto report = [&](Aspect aspect, std::size_t at, const Place& x, const Place& y, std::string expected,
                            std::string actual) {
        if (seen[static_cast<int>(aspect)]) {
            return;
        }
        seen[static_cast<int>(aspect)] = true;
        Difference d;
        d.aspect = aspect;
        d.expected = std::move(expected);
        d.actual = std::move(actual);
        d.near = detail::near(a.text, at);
        d.expectedChar = a.text[at];
        d.actualChar = b.text[at];
        d.expectedPlace = x;
        d.actualPlace = y;
        found.push_back(d);
    };
    // Where the texts part, the characters just before may already belong to
    // different things (a marker shown as text begins like the text it hides):
    // places are compared up to the last space before that point only.
    std::size_t aligned = common;
    if (common < a.text.size() || common < b.text.size()) {
        while (aligned > 0 && a.text[aligned - 1] != U' ') {
            --aligned;
        }
    }
    for (std::size_t i = 0; i < aligned; ++i) {
        if (a.place[i] == std::string::npos || b.place[i] == std::string::npos) {
            continue;
        }
        const Place& x = source.places[a.place[i]];
        const Place& y = rendered.places[b.place[i]];
        if (y.rawHTML) {
            report(Aspect::rawHTML, i, x, y, "text", "raw HTML");
        }
        if (x.heading != y.heading) {
            report(Aspect::heading, i, x, y, std::to_string(x.heading), std::to_string(y.heading));
        }
        if (x.quote != y.quote) {
            report(Aspect::quote, i, x, y, std::to_string(x.quote), std::to_string(y.quote));
        }
        if (x.items.size() != y.items.size()) {
            report(Aspect::itemDepth, i, x, y, detail::describe(x.items), detail::describe(y.items));
        } else if (x.items != y.items) {
            report(Aspect::item, i, x, y, detail::describe(x.items), detail::describe(y.items));
        } else if (x.itemSerial != y.itemSerial) {
            report(Aspect::itemSerial, i, x, y, std::to_string(x.itemSerial), std::to_string(y.itemSerial));
        }
        if (x.codeBlock != y.codeBlock) {
            report(Aspect::codeBlock, i, x, y, x.codeBlock ? "code" : "no code", y.codeBlock ? "code" : "no code");
        }
        if (x.codeSpan != y.codeSpan) {
            report(Aspect::codeSpan, i, x, y, x.codeSpan ? "code" : "no code", y.codeSpan ? "code" : "no code");
        }
        if (x.table != y.table || x.row != y.row || x.column != y.column) {
            const auto cell = [](const Place& p) {
                return p.table < 0 ? std::string("outside tables")
                                   : "table " + std::to_string(p.table) + " row " + std::to_string(p.row) + " column " +
                                         std::to_string(p.column);
            };
            report(Aspect::table, i, x, y, cell(x), cell(y));
        }
        // An address of the text may show as a link to itself.
        if (!detail::sameTarget(x.link, y.link, false) && !(!x.link && y.linkIsItsText)) {
            report(Aspect::link, i, x, y, detail::describeTarget(x.link), detail::describeTarget(y.link));
        }
        if (!detail::sameTarget(x.image, y.image, x.imageIsFile)) {
            report(Aspect::image, i, x, y, detail::describeTarget(x.image), detail::describeTarget(y.image));
        }
    }
    // Image targets, in order, also where an image has no alternative text;
    // where the texts part, the images are out of step, and the text
    // difference already tells.
    const bool textDiffers = common < a.text.size() || common < b.text.size();
    const std::size_t images = textDiffers ? 0 : std::max(source.images.size(), rendered.images.size());
    for (std::size_t k = 0; k < images && !seen[static_cast<int>(Aspect::image)]; ++k) {
        const std::optional<std::string> x =
            k < source.images.size() ? std::optional<std::string>(source.images[k].text) : std::nullopt;
        const std::optional<std::string> y =
            k < rendered.images.size() ? std::optional<std::string>(rendered.images[k].text) : std::nullopt;
        const bool file = k < source.images.size() ? source.images[k].filePath : false;
        const bool inCode = k < source.images.size() ? source.images[k].inCode : false;
        const bool inTable = k < source.images.size() ? source.images[k].inTable : false;
        if (!detail::sameTarget(x, y, file)) {
            Difference d;
            d.aspect = Aspect::image;
            d.expected = detail::describeTarget(x);
            d.actual = detail::describeTarget(y);
            d.expectedPlace.image = x;
            d.expectedPlace.imageIsFile = file;
            d.expectedPlace.codeSpan = inCode;
            d.expectedPlace.table = inTable ? 0 : -1;
            d.actualPlace.image = y;
            found.push_back(d);
            seen[static_cast<int>(Aspect::image)] = true;
        }
    }
    if (common == a.text.size() && common == b.text.size()) {
        if (source.rules != rendered.rules) {
            Difference d;
            d.aspect = Aspect::rules;
            d.expected = std::to_string(source.rules.size()) + " rules";
            d.actual = std::to_string(rendered.rules.size()) + " rules";
            d.near = utf8(a.text.substr(0, 48));
            found.push_back(d);
        }
    }
    return found;
}

inline std::string describe(const Difference& d) {
    std::string out = std::string(aspectName(d.aspect)) + ": expected " + d.expected + ", rendered " + d.actual;
    if (!d.near.empty()) {
        out += " (near \"" + d.near + "\")";
    }
    return out;
}

} // namespace quillmere::oracle
