#include "core/html/LineRenderer.h"

#include "core/html/ConverterLimits.h"
#include "core/html/MarkdownText.h"

#include <algorithm>
#include <cstring>

namespace quillmere {

void TableCells::clear() {
    cells.clear();
    cellEnds.clear();
    rowEnds.clear();
    rowStart = 0;
    inCell = false;
    strayImages.clear();
}

void LineRenderer::reserve(std::size_t bytes) {
    text_.reserve(bytes);
    ends_.reserve(bytes / 32 + 8);
}

namespace {

std::string_view withoutTrailingSpaces(std::string_view prefix) {
    while (!prefix.empty() && prefix.back() == ' ') {
        prefix.remove_suffix(1);
    }
    return prefix;
}

} // namespace

void LineRenderer::emit(std::string_view prefix, std::string_view text) {
    TextBuffer& out = startLine();
    out.append(text.empty() ? withoutTrailingSpaces(prefix) : prefix);
    out.append(text);
    endLine();
}

std::string_view LineRenderer::line(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return text_.view().substr(begin, ends_[i] - 1 - begin);
}

bool LineRenderer::lastLineIsEmpty(std::string_view prefix) const {
    if (ends_.empty()) {
        return true;
    }
    const std::string_view last = back();
    return last.empty() || last == withoutTrailingSpaces(prefix);
}

void LineRenderer::renderTable(const TableCells& table, std::string_view prefix) {
    std::size_t columns = 0;
    std::size_t firstCell = 0;
    for (const std::size_t end : table.rowEnds) {
        columns = std::max(columns, end - firstCell);
        firstCell = end;
    }
    if (table.rowEnds.empty() || columns < 1) {
        return;
    }
    if (!empty() && !back().empty()) {
        emit(prefix, "");
    }
    emitTableRow(table, 0, columns, prefix);
    TextBuffer& separator = startLine();
    separator.append(prefix);
    separator.push_back('|');
    for (std::size_t i = 0; i < columns; ++i) {
        separator.append(" --- |");
    }
    endLine();
    // Every row is filled to the width of the widest, unless that would
    // write far more empty cells than the table holds (one wide row over
    // many short ones): then a short row keeps its own cells, which a table
    // reader fills to the header's width in the same way.
    const std::size_t rows = table.rowEnds.size();
    const bool fillRows = columns * rows <= ConverterLimits::tableFillPerCell * table.cellEnds.size() +
                                                ConverterLimits::tableFillAllowance;
    for (std::size_t row = 1; row < rows; ++row) {
        const std::size_t own = table.rowEnds[row] - table.rowEnds[row - 1];
        emitTableRow(table, row, fillRows ? columns : own, prefix);
    }
    emit(prefix, "");
}

// One row of the table as a line, its missing cells empty.
void LineRenderer::emitTableRow(const TableCells& table, std::size_t row, std::size_t columns,
                                std::string_view prefix) {
    const std::size_t firstCell = row == 0 ? 0 : table.rowEnds[row - 1];
    const std::size_t endCell = table.rowEnds[row];
    TextBuffer& out = startLine();
    out.append(prefix);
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
    endLine();
}

// Done in place: what is written never passes what is still to be read,
// since a blank line written stands for at least one skipped.
std::string LineRenderer::takeText() {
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

} // namespace quillmere
