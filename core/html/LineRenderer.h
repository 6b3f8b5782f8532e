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

    // Starts a new line with the markers of `quoteDepth` quotes ("> " each);
    // endLine() ends it.
    TextBuffer& startLine(int quoteDepth) {
        for (int i = 0; i < quoteDepth; ++i) {
            text_.append("> ");
        }
        return text_;
    }
    void endLine() {
        text_.push_back('\n');
        ends_.push_back(text_.size());
    }
    // One whole line; an empty one inside quotes is their markers without
    // the last space (">", "> >").
    void emit(std::string_view text, int quoteDepth);

    bool empty() const { return ends_.empty(); }
    // The last line, without its line feed.
    std::string_view back() const;
    // No line yet, or the last one is empty: "" or the empty line of
    // `quoteDepth` quotes (">", "> >"). A line of text that is only ">" and
    // spaces is not.
    bool lastLineIsEmpty(int quoteDepth) const;

    // The table as a pipe table: its first row the header, every row as wide
    // as the widest (unless filling them would cost far more than the table
    // holds), set off by an empty line before (after text) and after.
    void renderTable(const TableCells& table, int quoteDepth);

    // The lines as one text: leading blank lines go, runs of blank lines
    // become one empty line, and blank lines at the end go.
    std::string takeText();

private:
    void emitTableRow(const TableCells& table, std::size_t row, std::size_t columns, int quoteDepth);

    // The finished lines, kept end to end, each ended by a line feed, so that
    // the buffer becomes the Markdown text with one copy.
    TextBuffer text_;
    std::vector<std::size_t> ends_;
};

} // namespace quillmere
