#pragma once

// The blocks open around the converter's line: quotes, lists and the item
// of each, the heading. Every line's prefix (quote markers, list
// indentation, an item's marker, heading marks) and every separator between
// lines (the empty line that keeps a line out of the paragraph before it)
// is worked out here from what is open and from where the last line stood;
// the converter only opens and closes blocks as their tags come and hands
// finished lines over.
//
// End tags in notes need not nest: an end tag closes the innermost open
// block of its kind, whatever was opened inside it, and the blocks of each
// kind are kept in the order they opened.

#include "core/html/ConverterLimits.h"
#include "core/html/LineRenderer.h"
#include "core/html/TextBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

class BlockStack {
public:
    explicit BlockStack(LineRenderer& lines) : lines_(lines) { lists_.reserve(8); }

    // ---- opening and closing blocks

    void openQuote() { ++quotes_; }
    // Never below no quote.
    void closeQuote() { quotes_ = quotes_ > 0 ? quotes_ - 1 : 0; }

    // A list ("ol" when `ordered`) whose first number is `start` (taken to
    // the range a list marker holds) and whose items are check boxes when
    // `checklist`.
    void openList(bool ordered, std::int64_t start, bool checklist);
    // The innermost list, if any, and the item waiting for its first line.
    void closeList();

    // An item of the innermost list (a bullet item when no list is open);
    // `className` lower-cased says whether it is a checked or open check box.
    // An item that writes no line leaves its marker waiting: text that
    // follows it in its list, before another item, is its text.
    void openItem(std::string_view className);

    void openHeading(int level) { heading_ = level; }
    void closeHeading() { heading_ = 0; }

    // ---- writing lines

    // A line of text (trimmed, not empty) with its whole prefix: the quote
    // markers, the item's marker or the list indentation, the heading marks;
    // its start escaped where it would read as block syntax.
    void writeTextLine(std::string_view text);
    // A line that carries only the quote markers: a fence, a line of code,
    // a rule, images moved out of a table; "" is an empty line.
    void emit(std::string_view text);
    // A line of a block that stands in the innermost list's item (a fence,
    // a line of code), indented as the item's content; an item still
    // waiting for its line gets its marker on a line of its own first. At
    // the margin, as emit, in a heading or outside lists.
    void emitInItem(std::string_view text);
    // `table` as a pipe table, in the open quotes and list item.
    void writeTable(const TableCells& table);
    // No line yet, or the last one is empty.
    bool lastLineIsEmpty();

private:
    // The item whose marker waits for its first line of text; the marker
    // and its indentation are written only with that line, so items that
    // write nothing cost nothing.
    struct Item {
        enum class Marker : std::uint8_t { none, bullet, open, done, number };
        // none: no item waits.
        Marker marker = Marker::none;
        // The first item of an ordered list that does not start at 1, which
        // cannot interrupt a line of text before it.
        bool needsEmptyLine = false;
        // Its list's level (1 for the outermost), at most the depth cap.
        std::uint8_t levels = 1;
        // Its markers' column.
        std::uint16_t column = 0;
        // An ordered item's number; the delimiter after it, or the bullet.
        std::int32_t number = 0;
        char delimiter = 0;

        bool waits() const { return marker != Marker::none; }
    };

    // One open list.
    struct List {
        // Kept small: deep nesting holds one per level. The counter stays
        // within 0 to maxListNumber, and the columns within the depth cap
        // times the widest marker.
        std::int32_t counter = 1;
        bool ordered = false;
        bool checklist = false;
        // The column its items' markers start at, and the one their content
        // (what is nested in them, their further lines) starts at: four
        // spaces further, or the width of a wider marker ("100. "), which a
        // reader needs to keep the content in the item.
        std::uint16_t markerColumn = 0;
        std::uint16_t contentColumn = 4;
        // One of its items has written its marker line.
        bool wroteItem = false;
        // The delimiter of its numbers ("." or ")") or its bullet ("-" or
        // "*"), once it has an item.
        char delimiter = 0;
        // The marker of its last item while that item waits for a line
        // (none otherwise), and whether it needs an empty line before it.
        Item::Marker pending = Item::Marker::none;
        bool pendingNeedsEmptyLine = false;
        // The counter stayed at the largest number for the last item.
        bool counterHeld = false;
        // The quotes open around it (up to the cap): quotes opened inside
        // one of its items stand in the item, after its indentation, and
        // the columns of a list opened in such a quote count from the quote.
        std::uint8_t quotes = 0;
    };

    // The quote markers a line gets, and the list levels it is indented by.
    int quoteLevels() const { return std::min(quotes_, ConverterLimits::maxQuoteDepth); }
    std::size_t listLevels() const { return std::min(lists_.size(), ConverterLimits::maxListDepth); }
    // A line that leaves a quote, or a list, that the line before it was in
    // would be read as more of that line's paragraph (CommonMark's lazy
    // continuation): an empty line, in the quotes the new line stays in,
    // parts them. A list item's line starts an item, which no paragraph
    // takes in, so only leaving a quote parts it from the line before.
    // Inline: most lines stay in the blocks of the last.
    void partFromLastLine(int quoteLevels, std::size_t listLevels, bool item) {
        if (quoteLevels < lastQuoteLevels_ || (!item && listLevels < lastListLevels_)) {
            writePartingLine();
        }
        lastQuoteLevels_ = quoteLevels;
        lastListLevels_ = listLevels;
    }
    void writePartingLine();

    LineRenderer& lines_;
    int quotes_ = 0;
    std::vector<List> lists_;
    // An item opened outside any list, while its marker waits for a line.
    Item orphan_;
    // The lists whose item waits for its first line, outermost first: a
    // line belongs to the innermost of them, and once it is written the
    // outer ones have lost their line to it.
    std::vector<std::uint32_t> pendingLists_;
    // The item the next line of text starts (its marker none when none).
    Item pendingItem() const { return pendingLists_.empty() ? orphan_ : itemOf(pendingLists_.back()); }
    void dropPendingItems();
    Item itemOf(std::size_t index) const {
        const List& list = lists_[index];
        Item item;
        item.marker = list.pending;
        item.needsEmptyLine = list.pendingNeedsEmptyLine;
        item.levels = static_cast<std::uint8_t>(std::min(index + 1, ConverterLimits::maxListDepth));
        item.column = list.markerColumn;
        item.number = list.counterHeld ? list.counter : list.counter - 1;
        // A check box in an ordered list has a bullet of its own.
        item.delimiter = list.ordered && item.marker != Item::Marker::number ? '-' : list.delimiter;
        return item;
    }
    // Where a line's text starts after its prefix.
    enum class Indent { none, markers, content };
    // Writes a line's quote markers and list indentation for the lists up
    // to `last` (an index of lists_; none when npos): the quotes of each
    // list before its items' indentation, those opened inside the last
    // list after it, then `item`'s marker or the last list's `indent`.
    // With `markers`, an outer item still waiting for its line writes its
    // marker where its indentation would stand, so that the quote in it
    // starts the item; returns whether one did.
    bool writePrefix(TextBuffer& out, std::size_t last, const Item* item, Indent indent, bool markers) {
        if (quotes_ != 0) {
            return writeQuotedPrefix(out, last, item, indent, markers);
        }
        // Nothing to place between the lists: the marker or the indentation.
        if (item) {
            writeMarker(out, *item);
            return true;
        }
        if (last != npos && indent != Indent::none) {
            out.appendRepeated(' ', indent == Indent::markers ? lists_[last].markerColumn : lists_[last].contentColumn);
        }
        return false;
    }
    bool writeQuotedPrefix(TextBuffer& out, std::size_t last, const Item* item, Indent indent, bool markers);
    // The prefix of a block's line in the innermost list item (see emitInItem).
    std::string_view itemBlockPrefix();
    // The prefix of a line written at the margin of the innermost list:
    // a fence, a line of code, a rule, a table, an empty line.
    std::string_view marginPrefix(bool markers);
    std::size_t innermostList() const { return lists_.empty() ? npos : lists_.size() - 1; }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    static void writeMarker(TextBuffer& out, const Item& item);
    int heading_ = 0;
    // A list just ended, with markers at this column and this delimiter
    // ("." or ")" after its numbers, or its bullet), and no line has been
    // written since: a list of its kind right after it at that column
    // would join it unless its delimiter differs.
    std::optional<std::pair<std::uint16_t, char>> endedList_;
    // The quote and list levels of the last line written; zero after an
    // empty line.
    int lastQuoteLevels_ = 0;
    std::size_t lastListLevels_ = 0;
    // A prefix being built.
    TextBuffer prefix_;
};

} // namespace quillmere
