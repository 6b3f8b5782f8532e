#include "core/html/HTMLToMarkdown.h"

#include "core/DecimalNumber.h"
#include "core/UnicodeText.h"
#include "core/html/BlockStack.h"
#include "core/html/ByteScan.h"
#include "core/html/CollapsedText.h"
#include "core/html/ConverterLimits.h"
#include "core/html/HTMLTokenizer.h"
#include "core/html/InlineSpans.h"
#include "core/html/LineRenderer.h"
#include "core/html/MarkdownText.h"
#include "core/html/MarkdownTitle.h"
#include "core/html/TagTable.h"
#include "core/html/TextBuffer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

// How one token flows through the converter. The tokenizer cuts the body
// into tokens, one at a time, each tag already classed by the tag table
// (TagTable), so the converter never compares names. A text token goes to
// handleText, which collapses its white space (CollapsedText) and escapes
// it (MarkdownText) into `line_`, the line being built. A start or end tag
// goes to handleStartTag or handleEndTag: span tags open or close spans on
// the span stack (InlineSpans); block tags end the line (endLine), which
// writes the open spans' markers into it and hands it to the block stack
// (BlockStack), which knows the open quotes, lists, items and heading and
// puts their prefixes and the separating empty lines around it; list, quote
// and heading tags open and close blocks there; preformatted blocks and
// tables are collected here and written through the block stack too. The
// line renderer (LineRenderer) keeps the finished lines, and at the end
// tidies their blank lines and joins them into the Markdown text.

namespace quillmere::HTMLToMarkdown {

namespace {

using MarkdownText::trim;
using TagTable::TagId;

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
    // The title the lines written so far give (MarkdownTitle::fromLine of
    // the first that gives one), or nothing yet.
    std::optional<std::string> titleSoFar();
    void handleStartTag(TagId id, std::string_view name, const HTMLToken::Attributes& attributes);
    void handleEndTag(TagId id);
    MarkdownResult finish();

private:
    using Table = TableCells;

    bool inCell() const { return table_ && table_->inCell; }
    MarkdownText::Context textContext() const {
        return inCell() ? MarkdownText::Context::tableCellText : MarkdownText::Context::text;
    }

    void endLine(bool hardBreak);

    void writeImage(const HTMLToken::Attributes& attributes);
    void startList(std::string_view name, const HTMLToken::Attributes& attributes);
    void closePre(bool dropFinalLineFeed);

    void startRow();
    void startCell();
    void endCell();
    void endRow();
    void endTable();

    const ImageCallback& image_;
    LineRenderer lines_;
    BlockStack blocks_{lines_};
    // The line being built; inside a table cell, the cell's text.
    TextBuffer line_;
    InlineSpans::SpanStack spans_;
    // Present exactly inside a preformatted block: its raw text so far.
    std::optional<std::string> pre_;
    // The block's text so far ends with a carriage return, so a line feed
    // that starts the next text belongs to it.
    bool preEndsWithReturn_ = false;
    std::optional<Table> table_;
    // The storage of the last table, kept for the next one.
    Table spareTable_;
    std::vector<std::string> missing_;
    CollapsedText text_;
    // The lines titleSoFar has looked at.
    std::size_t titleChecked_ = 0;
};

std::optional<std::string> Converter::titleSoFar() {
    for (; titleChecked_ < lines_.size(); ++titleChecked_) {
        if (std::optional<std::string> title = MarkdownTitle::fromLine(lines_.line(titleChecked_))) {
            return title;
        }
    }
    return std::nullopt;
}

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
    const CollapsedText::Result collapsed = text_.collapse(text, line_.empty() || line_.back() == ' ');
    if (collapsed.text.empty()) {
        return;
    }
    spans_.settle(line_, collapsed.text);
    if (!collapsed.mayNeedEscapes) {
        line_.append(collapsed.text); // nothing to escape
    } else if (!spans_.inCode()) {
        // The character before matters only to an underscore right at the start.
        const std::optional<char32_t> before =
            collapsed.text.front() == '_' ? MarkdownText::lastCharacter(line_) : std::optional<char32_t>();
        if (spans_.inLink()) {
            MarkdownText::appendEscaped(line_, collapsed.text, before, textContext());
        } else {
            // Outside links, a bare address keeps the link a GFM renderer makes of it.
            MarkdownText::appendEscapedText(line_, collapsed.text, before, textContext());
        }
    } else {
        line_.append(collapsed.text);
    }
}

// ---------------------------------------------------------------------------
// Lines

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
            blocks_.emit("");
        }
        return;
    }
    // Close every span within this line, then open them again for the next.
    spans_.breakLine(line_);
    const std::string_view text = trim(line_);
    if (!text.empty()) {
        blocks_.writeTextLine(text);
    } else if (hardBreak) {
        blocks_.emit("");
    }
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
        blocks_.openHeading(name[1] - '0');
        break;
    case TagId::list:
        endLine(false);
        startList(name, attributes);
        break;
    case TagId::item:
        endLine(false);
        blocks_.openItem(attributeOf(attributes, "class"));
        break;
    case TagId::blockquote:
        endLine(false);
        blocks_.openQuote();
        break;
    case TagId::pre:
        endLine(false);
        pre_.emplace();
        preEndsWithReturn_ = false;
        break;
    case TagId::hr:
        endLine(false);
        // Right under a line of text, "---" would make that line a heading.
        if (!blocks_.lastLineIsEmpty()) {
            blocks_.emit("");
        }
        blocks_.emit("---");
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
        blocks_.closeHeading();
        break;
    case TagId::list:
        endLine(false);
        blocks_.closeList();
        break;
    case TagId::item:
        endLine(false);
        break;
    case TagId::blockquote:
        endLine(false);
        blocks_.closeQuote();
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
    // The "start" of a list: an optional sign, then digits only; anything
    // else, and no "start", counts from 1.
    const auto start = attributes.find(std::string_view("start"));
    const std::int64_t first =
        start == attributes.end() ? 1 : DecimalNumber::parseSigned(start->second).value_or(std::int64_t{1});
    blocks_.openList(name == "ol", first,
                     UnicodeText::lowerCasedContains(attributeOf(attributes, "class"), "checklist"));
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
    blocks_.emitInItem(fence);
    std::string_view rest = text;
    while (true) {
        const std::size_t feed = rest.find('\n');
        blocks_.emitInItem(rest.substr(0, feed));
        if (feed == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(feed + 1);
    }
    blocks_.emitInItem(fence);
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
        blocks_.emit(images);
    }
    line_.clear();
    spans_.drop();
    table_->inCell = true;
}

void Converter::endCell() {
    spans_.closeAll(line_);
    // The line break a cell's last line or block leaves is no content: a
    // Notes table wraps each cell's text in a block.
    std::string_view text = trim(line_);
    if (text.ends_with("<br>")) {
        text = trim(text.substr(0, text.size() - 4));
    }
    appendCellText(table_->cells, text);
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
    blocks_.writeTable(table);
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

// The one way a token reaches the converter, whether it comes from the
// tokenizer's stream or from a list of tokens.
void handleToken(Converter& converter, HTMLToken::Kind kind, TagId id, std::string_view name, std::string_view text,
                 const HTMLToken::Attributes& attributes) {
    switch (kind) {
    case HTMLToken::Kind::text:
        converter.handleText(text);
        break;
    case HTMLToken::Kind::startTag:
        converter.handleStartTag(id, name, attributes);
        break;
    case HTMLToken::Kind::endTag:
        converter.handleEndTag(id);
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
        const TagId id = token.kind == HTMLToken::Kind::text ? TagId::other : TagTable::classify(token.name).id;
        handleToken(converter, token.kind, id, token.name, token.text, token.attributes);
    }
    return converter.finish();
}

MarkdownResult convert(std::string_view html, const ImageCallback& image) {
    // The tokens are read as the tokenizer cuts them, one at a time.
    Converter converter(image, std::min(html.size() / 2, ConverterLimits::initialTextReserve), html.size());
    HTMLTokenizer::TokenStream stream(html, TagTable::classify);
    while (const HTMLTokenizer::TokenView* token = stream.nextView()) {
        handleToken(converter, token->kind, token->tag.id, token->name, token->text, *token->attributes);
    }
    return converter.finish();
}

std::string titleLine(std::string_view markdown) {
    return MarkdownTitle::firstLine(markdown);
}

std::string titleLineOf(std::string_view html) {
    const ImageCallback emptyDestination = [](std::string_view, std::string_view) {
        return std::optional<std::string>(std::string());
    };
    // Lines are written in order and never changed after; the tidying at
    // the end only drops blank lines, which give no title. So the first
    // line that gives a title is the title, however much of the body is left.
    Converter converter(emptyDestination, 256, html.size());
    HTMLTokenizer::TokenStream stream(html, TagTable::classify);
    while (const HTMLTokenizer::TokenView* token = stream.nextView()) {
        handleToken(converter, token->kind, token->tag.id, token->name, token->text, *token->attributes);
        if (std::optional<std::string> title = converter.titleSoFar()) {
            return std::move(*title);
        }
    }
    return titleLine(converter.finish().markdown);
}

} // namespace quillmere::HTMLToMarkdown
