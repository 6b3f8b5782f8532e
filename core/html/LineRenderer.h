#pragma once

// The lines of the converter's Markdown: each finished line goes out with
// the quote markers of its depth, and at the end blank lines are tidied and
// the lines become one text. Tables are collected cell by cell elsewhere and
// written here as one pipe table.

#include "core/html/TextBuffer.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The cells of a table being collected.
struct TableCells {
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
    void clear();
};

class LineRenderer {
public:
    // Room for about `bytes` of Markdown.
    void reserve(std::size_t bytes);

    // Starts a new line; endLine() ends it.
    TextBuffer& startLine() { return text_; }
    void endLine() {
        text_.push_back('\n');
        ends_.push_back(text_.size());
    }
    // One whole line: `prefix` (quote markers, indentation), then `text`;
    // an empty one is the prefix without its trailing spaces (">", "> >").
    void emit(std::string_view prefix, std::string_view text);

    bool empty() const { return ends_.empty(); }
    std::size_t size() const { return ends_.size(); }
    // Line `i` (below size()), without its line feed.
    std::string_view line(std::size_t i) const;
    // The last line, without its line feed.
    std::string_view back() const { return line(ends_.size() - 1); }
    // No line yet, or the last one is empty: "" or the empty line written
    // with `prefix` (">", "> >"). A line of text that is only ">" and
    // spaces is not.
    bool lastLineIsEmpty(std::string_view prefix) const;

    // The table as a pipe table: its first row the header, every row as wide
    // as the widest (unless filling them would cost far more than the table
    // holds), set off by an empty line before (after text) and after.
    // Every line of it starts with `prefix`.
    void renderTable(const TableCells& table, std::string_view prefix);

    // The lines as one text: leading blank lines go, runs of blank lines
    // become one empty line, and blank lines at the end go.
    std::string takeText();

private:
    void emitTableRow(const TableCells& table, std::size_t row, std::size_t columns, std::string_view prefix);

    // The finished lines, kept end to end, each ended by a line feed, so that
    // the buffer becomes the Markdown text with one copy.
    TextBuffer text_;
    std::vector<std::size_t> ends_;
};

} // namespace quillmere
