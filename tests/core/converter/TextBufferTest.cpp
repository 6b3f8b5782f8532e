#include "core/html/TextBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmere;

// The buffer keeps every byte through growth, inserts and shortening, as a
// std::string given the same edits does.
TEST(TextBuffer, MatchesAStringThroughTheSameEdits) {
    TextBuffer buffer;
    std::string expected;
    EXPECT_TRUE(buffer.empty());
    for (int round = 0; round < 2000; ++round) {
        const std::string piece = "piece" + std::to_string(round);
        buffer.append(piece);
        expected.append(piece);
        buffer.push_back('|');
        expected.push_back('|');
        if (round % 7 == 0) {
            const std::size_t at = expected.size() / 3;
            buffer.insert(at, "**");
            expected.insert(at, "**");
        }
        if (round % 11 == 0) {
            buffer.appendRepeated(' ', 5);
            expected.append(5, ' ');
        }
        if (round % 13 == 0) {
            buffer.resize(expected.size() - 3);
            expected.resize(expected.size() - 3);
        }
    }
    buffer.insert(0, ">");
    expected.insert(0, ">");
    buffer.insert(buffer.size(), "<");
    expected.append("<");
    buffer.append("");
    buffer.insert(1, "");
    EXPECT_EQ(buffer.view(), expected);
    EXPECT_EQ(buffer.back(), '<');
    EXPECT_TRUE(buffer.ends_with("|<"));
    buffer.resize(buffer.size() + 10); // never lengthens
    EXPECT_EQ(buffer.size(), expected.size());
    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    buffer.append("again");
    EXPECT_EQ(std::string_view(buffer), "again");
}
