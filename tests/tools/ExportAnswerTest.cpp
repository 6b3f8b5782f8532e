#include "tools/ExportAnswer.h"

#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Whatever the answer, the reader gives what the records' decoder gives for
// it; bodies from 4 bytes on are taken out of the document here, so every
// body below goes the reader's own way unless it must not.
TEST(ExportAnswer, GivesWhatTheDecoderGivesForTheWholeAnswer) {
    const std::vector<std::string> answers = {
        R"({"notes":[{"id":"a","body":"<div>plain</div>"},{"id":"b","name":"x","body":"tiny"}]})",
        // escapes of every kind, a surrogate pair, a NUL
        R"({"notes":[{"id":"a","body":"q\" b\\ s\/ \b\f\n\r\t \u00e9 \ud83d\ude00 end"}]})",
        R"({"notes":[{"id":"a","body":"a NUL \u0000 here"}]})",
        // entries the decoder leaves out, or can't be told apart from one
        R"({"notes":[{"id":7,"body":"number id"},{"id":"b","body":"after it"}]})",
        R"({"notes":[{"name":"no id","body":"none"},{"id":"b","body":"after it"}]})",
        R"({"notes":[{"\u0069d":"b","body":"escaped id"},{"id":"c","body":"after it"}]})",
        R"({"notes":[{"id":"a","locked":5,"body":"unreadable record"},{"id":"b","body":"fine"}]})",
        "{\"notes\":[{\"id\":\"a\",\"body\":\"caf\xC3\xA9 raw UTF-8\"}]}",
        // for the decoder to judge: an unpaired surrogate, a raw control
        // character, bytes that are not UTF-8, a bad escape
        R"({"notes":[{"id":"a","body":"lone \ud800 high"},{"id":"b","body":"<div>fine</div>"}]})",
        R"({"notes":[{"id":"a","body":"lone \udc00 low"}]})",
        "{\"notes\":[{\"id\":\"a\",\"body\":\"tab\there\"}]}",
        "{\"notes\":[{\"id\":\"a\",\"body\":\"bad \xFF byte\"}]}",
        R"({"notes":[{"id":"a","body":"bad \x escape"}]})",
        R"({"notes":[{"id":"a","body":"short \u12"}]})",
        // the first "body" counts, and only a note's own
        R"({"notes":[{"id":"a","body":"first one","body":"second one"}]})",
        R"({"notes":[{"id":"a","bo\u0064y":"escaped key","body":"plain key"}]})",
        R"({"notes":[{"id":"a","attachments":[{"name":"n","body":"not a note's"}],"body":"the note's"}]})",
        R"({"x":{"notes":[{"body":"nested"}]},"notes":[{"id":"a","body":"top"}],"notes":[{"id":"b","body":"again"}]})",
        R"({"n\u006ftes":[{"id":"a","body":"escaped"}],"notes":[{"id":"b","body":"plain"}]})",
        // wrong types and broken documents
        R"({"notes":[{"id":"a","body":12345678}]})",
        R"({"notes":[7,{"id":"a","body":"after a number"}]})",
        R"({"notes":{"id":"a","body":"not in an array"}})",
        R"({"notes":[{"id":"a","body":"unclosed)",
        R"({"notes":[{"id":"a","body":"trailing"}]} x)",
        R"({"notes":[{"id":"a","body":"no comma"} {"id":"b"}]})",
        R"([{"id":"a","body":"not an object"}])",
        "",
        "   ",
        R"({"notes":[{"id":"a","body":"ends with a backslash\)",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        const auto expected = decodeExportBatch(answer);
        const auto got = ExportAnswer::decode(bytesOf(answer), 4);
        EXPECT_EQ(got, expected);
        // and every start of it, as an answer cut short would be
        for (std::size_t length = 0; length < answer.size(); length += 3) {
            const std::string start = answer.substr(0, length);
            EXPECT_EQ(ExportAnswer::decode(bytesOf(start), 4), decodeExportBatch(start)) << length;
        }
    }
}

TEST(ExportAnswer, ALongBodyComesWhole) {
    std::string body = "<div><img src=\"data:image/png;base64,";
    body += std::string(3'000'000, 'Q');
    body += "\"></div>";
    std::string escaped;
    for (char c : body) {
        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    const std::string answer =
        R"({"notes":[{"id":"a","name":"Picture","body":")" + escaped + R"(","attachments":[]},{"id":"b","body":"x"}]})";
    const auto got = ExportAnswer::decode(bytesOf(answer));
    ASSERT_TRUE(std::holds_alternative<ExportBatch>(got));
    const ExportBatch& batch = std::get<ExportBatch>(got);
    ASSERT_EQ(batch.notes.size(), 2u);
    EXPECT_EQ(batch.notes[0].body, body);
    EXPECT_EQ(batch.notes[0].name, "Picture");
    EXPECT_EQ(batch.notes[1].body, "x");
    EXPECT_EQ(got, decodeExportBatch(answer));
}

} // namespace
} // namespace quillmere
