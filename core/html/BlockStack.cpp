#include "core/html/BlockStack.h"

#include "core/UnicodeText.h"
#include "core/html/MarkdownText.h"

#include <algorithm>

namespace quillmere {

using ConverterLimits::maxListDepth;
using ConverterLimits::maxListNumber;

void BlockStack::openList(bool ordered, std::int64_t start, bool checklist) {
    List list;
    list.ordered = ordered;
    list.counter = static_cast<std::int32_t>(std::clamp<std::int64_t>(start, 0, maxListNumber));
    list.checklist = checklist;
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

void BlockStack::closeList() {
    if (!lists_.empty()) {
        if (lists_.back().delimiter != 0) {
            endedOrderedList_.emplace(lists_.back().markerColumn, lists_.back().delimiter);
        }
        lists_.pop_back();
    }
    item_.reset();
}

void BlockStack::openItem(std::string_view className) {
    Item item;
    if (lists_.empty()) {
        item.marker = "- ";
        item_ = std::move(item);
        return;
    }
    List& list = lists_.back();
    const bool checked = UnicodeText::lowerCasedContains(className, "checked");
    if (list.checklist || checked) {
        const bool done = checked && !UnicodeText::lowerCasedContains(className, "unchecked");
        item.marker = done ? "- [x] " : "- [ ] ";
    } else if (list.ordered) {
        if (list.delimiter == 0) {
            const bool joins = endedOrderedList_ && endedOrderedList_->first == list.markerColumn;
            list.delimiter = joins && endedOrderedList_->second == '.' ? ')' : '.';
        }
        item.needsEmptyLine = !list.wroteItem && list.counter != 1;
        item.marker = std::to_string(list.counter);
        item.marker.push_back(list.delimiter);
        item.marker.push_back(' ');
        list.contentColumn =
            static_cast<std::uint16_t>(list.markerColumn + std::max<std::size_t>(4, item.marker.size()));
        // The largest number stays the largest: one more digit would make no marker.
        if (list.counter < maxListNumber) {
            ++list.counter;
        }
    } else {
        item.marker = "- ";
    }
    list.hasItem = true;
    item.levels = listLevels();
    item.column = list.markerColumn;
    item_ = std::move(item);
}

void BlockStack::closeItem() {
    item_.reset();
}

// A line that leaves a quote, or a list, that the line before it was in
// would be read as more of that line's paragraph (CommonMark's lazy
// continuation): an empty line, in the quotes the new line stays in, parts
// them. A list item's line starts an item, which no paragraph takes in, so
// only leaving a quote parts it from the line before.
void BlockStack::partFromLastLine(int quoteLevels, std::size_t listLevels, bool item) {
    if (quoteLevels < lastQuoteLevels_ || (!item && listLevels < lastListLevels_)) {
        lines_.emit("", quoteLevels);
    }
    lastQuoteLevels_ = quoteLevels;
    lastListLevels_ = listLevels;
}

void BlockStack::emit(std::string_view text) {
    if (text.empty()) {
        lastQuoteLevels_ = 0;
        lastListLevels_ = 0;
    } else {
        partFromLastLine(quoteLevels(), 0, false);
        endedOrderedList_.reset();
    }
    lines_.emit(text, quoteLevels());
}

void BlockStack::writeTable(const TableCells& table) {
    partFromLastLine(quoteLevels(), 0, false);
    lines_.renderTable(table, quoteLevels());
    lastQuoteLevels_ = 0;
    lastListLevels_ = 0;
}

void BlockStack::writeTextLine(std::string_view text) {
    const bool item = item_.has_value();
    if (item && item_->needsEmptyLine && !lastLineIsEmpty()) {
        emit("");
    }
    // Text in a list before its first item stands at the list's markers.
    const bool beforeFirstItem = !item && !lists_.empty() && !lists_.back().hasItem;
    const std::size_t levels = item ? item_->levels : beforeFirstItem ? listLevels() - 1 : listLevels();
    partFromLastLine(quoteLevels(), levels, item);
    endedOrderedList_.reset();
    TextBuffer& out = lines_.startLine(quoteLevels());
    if (item_) {
        out.appendRepeated(' ', item_->column);
        out.append(item_->marker);
        item_.reset();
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
}

} // namespace quillmere
