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
        // A list right inside a list that has no item yet (a first item
        // moved in with Tab) has no item to be nested in: its markers stand
        // at the outer list's, where they still start a list.
        const List& outer = lists_.back();
        const bool outerHasItem = outer.wroteItem || outer.pending != Item::Marker::none;
        list.markerColumn = outerHasItem ? outer.contentColumn : outer.markerColumn;
    }
    list.quotes = static_cast<std::uint8_t>(quoteLevels());
    // In a quote opened inside the outer list's item, columns count from the quote.
    if (!lists_.empty() && lists_.size() < maxListDepth && list.quotes > lists_.back().quotes) {
        list.markerColumn = 0;
    }
    list.contentColumn = static_cast<std::uint16_t>(list.markerColumn + 4);
    lists_.push_back(list);
}

void BlockStack::closeList() {
    if (!lists_.empty()) {
        // A list that shared its outer list's column goes on as that list.
        const bool sharedColumn =
            lists_.size() > 1 && lists_[lists_.size() - 2].markerColumn == lists_.back().markerColumn;
        if (lists_.back().delimiter != 0 && !sharedColumn) {
            endedList_.emplace(lists_.back().markerColumn, lists_.back().delimiter);
        }
        if (!pendingLists_.empty() && pendingLists_.back() == lists_.size() - 1) {
            pendingLists_.pop_back();
        }
        lists_.pop_back();
    } else {
        orphan_ = Item();
    }
}

void BlockStack::openItem(std::string_view className) {
    Item item;
    if (lists_.empty()) {
        item.marker = Item::Marker::bullet;
        item.delimiter = '-';
        orphan_ = item;
        return;
    }
    List& list = lists_.back();
    const bool checked = UnicodeText::lowerCasedContains(className, "checked");
    // A list right after another at the same column joins it unless its
    // delimiter differs: numbers alternate "." and ")", bullets "-" and "*".
    const bool joins = endedList_ && endedList_->first == list.markerColumn;
    if (list.delimiter == 0 && !list.ordered) {
        list.delimiter = joins && endedList_->second == '-' ? '*' : '-';
    }
    if (list.checklist || checked) {
        const bool done = checked && !UnicodeText::lowerCasedContains(className, "unchecked");
        item.marker = done ? Item::Marker::done : Item::Marker::open;
    } else if (list.ordered) {
        if (list.delimiter == 0) {
            list.delimiter = joins && endedList_->second == '.' ? ')' : '.';
        }
        item.marker = Item::Marker::number;
        item.needsEmptyLine = !list.wroteItem && list.counter != 1;
        // The number, its delimiter and a space.
        std::size_t width = 3;
        for (std::int32_t rest = list.counter; rest >= 10; rest /= 10) {
            ++width;
        }
        list.contentColumn = static_cast<std::uint16_t>(list.markerColumn + std::max<std::size_t>(4, width));
        // The largest number stays the largest: one more digit would make no marker.
        list.counterHeld = list.counter >= maxListNumber;
        if (!list.counterHeld) {
            ++list.counter;
        }
    } else {
        item.marker = Item::Marker::bullet;
    }
    list.pending = item.marker;
    list.pendingNeedsEmptyLine = item.needsEmptyLine;
    if (pendingLists_.empty() || pendingLists_.back() != lists_.size() - 1) {
        pendingLists_.push_back(static_cast<std::uint32_t>(lists_.size() - 1));
    }
}

void BlockStack::dropPendingItems() {
    for (const std::uint32_t list : pendingLists_) {
        lists_[list].pending = Item::Marker::none;
    }
    pendingLists_.clear();
    orphan_ = Item();
}

namespace {

// Out of line, so that a bullet's marker costs no frame for the digits.
[[gnu::noinline]] void appendNumber(TextBuffer& out, std::uint32_t number) {
    char digits[12];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    out.append(std::string_view(digits + at, sizeof digits - at));
}

} // namespace

void BlockStack::writeMarker(TextBuffer& out, const Item& item) {
    out.appendRepeated(' ', item.column);
    switch (item.marker) {
    case Item::Marker::none:
        break;
    case Item::Marker::bullet:
        out.push_back(item.delimiter);
        out.push_back(' ');
        break;
    case Item::Marker::open:
        out.push_back(item.delimiter);
        out.append(" [ ] ");
        break;
    case Item::Marker::done:
        out.push_back(item.delimiter);
        out.append(" [x] ");
        break;
    case Item::Marker::number:
        appendNumber(out, static_cast<std::uint32_t>(item.number));
        out.push_back(item.delimiter);
        out.push_back(' ');
        break;
    }
}

bool BlockStack::writeQuotedPrefix(TextBuffer& out, std::size_t last, const Item* item, Indent indent, bool markers) {
    const int quotes = quoteLevels();
    int written = 0;
    bool wroteMarker = false;
    const auto appendQuotes = [&](int upTo) {
        for (; written < upTo; ++written) {
            out.append("> ");
        }
    };
    // The indentation of list `index`'s item content, before a quote in it.
    const auto indentItem = [&](std::size_t index) {
        if (markers && lists_[index].pending != Item::Marker::none) {
            writeMarker(out, itemOf(index));
            lists_[index].wroteItem = true;
            wroteMarker = true;
        } else {
            out.appendRepeated(' ', lists_[index].contentColumn);
        }
    };
    const std::size_t count = last == npos ? 0 : last + 1;
    // Past the depth cap lists share the deepest written level's column.
    for (std::size_t i = 0; i < std::min(count, maxListDepth); ++i) {
        const int before = std::min<int>(lists_[i].quotes, quotes);
        if (before > written) {
            if (i > 0) {
                indentItem(i - 1);
            }
            appendQuotes(before);
        }
    }
    if (count == 0) {
        appendQuotes(quotes);
    } else if (quotes > written) {
        // Quotes opened inside the last list's item: the text stands in them.
        if (item) {
            writeMarker(out, *item);
            wroteMarker = true;
        } else if (indent == Indent::markers) {
            out.appendRepeated(' ', lists_[last].markerColumn);
        } else {
            indentItem(last);
        }
        appendQuotes(quotes);
        return wroteMarker;
    }
    if (item) {
        writeMarker(out, *item);
        wroteMarker = true;
    } else if (count > 0 && indent != Indent::none) {
        out.appendRepeated(' ', indent == Indent::markers ? lists_[last].markerColumn : lists_[last].contentColumn);
    }
    return wroteMarker;
}

std::string_view BlockStack::marginPrefix(bool markers) {
    prefix_.clear();
    if (writePrefix(prefix_, innermostList(), nullptr, Indent::none, markers)) {
        dropPendingItems();
    }
    return prefix_.view();
}

bool BlockStack::lastLineIsEmpty() {
    return lines_.lastLineIsEmpty(marginPrefix(false));
}

// The empty line that parts a line from the last (see partFromLastLine).
void BlockStack::writePartingLine() {
    lines_.emit(marginPrefix(false), "");
}

void BlockStack::emit(std::string_view text) {
    if (text.empty()) {
        lastQuoteLevels_ = 0;
        lastListLevels_ = 0;
    } else {
        partFromLastLine(quoteLevels(), 0, false);
        endedList_.reset();
    }
    lines_.emit(marginPrefix(!text.empty()), text);
}

std::string_view BlockStack::itemBlockPrefix() {
    if (heading_ >= 1 || lists_.empty()) {
        partFromLastLine(quoteLevels(), 0, false);
        return marginPrefix(true);
    }
    if (!pendingLists_.empty()) {
        writeTextLine(""); // the marker alone
    }
    // In a list none of whose items has written a line, at its markers.
    const bool inItem = lists_.back().wroteItem;
    partFromLastLine(quoteLevels(), inItem ? listLevels() : listLevels() - 1, false);
    endedList_.reset();
    prefix_.clear();
    writePrefix(prefix_, innermostList(), nullptr, inItem ? Indent::content : Indent::markers, true);
    return prefix_.view();
}

void BlockStack::emitInItem(std::string_view text) {
    lines_.emit(itemBlockPrefix(), text);
}

void BlockStack::writeTable(const TableCells& table) {
    lines_.renderTable(table, itemBlockPrefix());
    lastQuoteLevels_ = 0;
    lastListLevels_ = 0;
}

void BlockStack::writeTextLine(std::string_view text) {
    const Item pending = pendingItem();
    const Item* const item = pending.waits() ? &pending : nullptr;
    if (item && item->needsEmptyLine && !lastLineIsEmpty()) {
        emit("");
    }
    // Text in a list while none of its items has written a line stands at
    // the list's markers: there is no item for it to be part of.
    const bool noItemYet = !item && !lists_.empty() && !lists_.back().wroteItem;
    const std::size_t levels = item ? item->levels : noItemYet ? listLevels() - 1 : listLevels();
    partFromLastLine(quoteLevels(), levels, item);
    endedList_.reset();
    TextBuffer& out = lines_.startLine();
    if (item) {
        // The item's list, which the line belongs to.
        const std::size_t last = pendingLists_.empty() ? npos : pendingLists_.back();
        writePrefix(out, last, item, Indent::none, true);
        if (!pendingLists_.empty()) {
            lists_[pendingLists_.back()].wroteItem = true;
        }
        if (!lists_.empty()) {
            lists_.back().wroteItem = true;
        }
        dropPendingItems();
    } else {
        writePrefix(out, innermostList(), nullptr, noItemYet ? Indent::markers : Indent::content, true);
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
    if (text.empty()) {
        // A marker alone, before a block that starts its item.
        std::size_t end = out.size();
        while (end > 0 && out[end - 1] == ' ') {
            --end;
        }
        out.resize(end);
    } else if (backslashAt) {
        out.append(text.substr(0, *backslashAt));
        out.push_back('\\');
        out.append(text.substr(*backslashAt));
    } else {
        out.append(text);
    }
    lines_.endLine();
}

} // namespace quillmere
