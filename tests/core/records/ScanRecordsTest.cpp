#include "core/ScanRecords.h"
#include "tests/support/TemporaryDirectory.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

std::string readData(const std::string& name) {
    return testing::readFile(std::filesystem::path(QUILLMERE_TEST_DATA_DIR) / name);
}

template <typename Record> std::string failureOf(const DecodeResult<Record>& result) {
    if (const auto* failure = std::get_if<DecodingFailure>(&result)) {
        return failure->description;
    }
    return "(decoded)";
}

// A scan document with one account holding one folder whose fields are `folderFields`.
std::string scanWithFolder(const std::string& folderFields) {
    return R"({"accounts":[{"id":"a","name":"iCloud","folders":[)"
           R"({"id":"f0","name":"Notes","notes":[],"otherCount":0},)"
           R"({"id":"f1","name":"Work","notes":[],"otherCount":0},{)" +
           folderFields + "}]}]}";
}

TEST(DecodeScanResult, ReadsEveryFieldAndIgnoresUnknownKeys) {
    const auto result = decodeScanResult(readData("scan.json"));
    ASSERT_TRUE(std::holds_alternative<ScanResult>(result)) << failureOf(result);

    ScanResult expected;
    ScanAccount& icloud = expected.accounts.emplace_back();
    icloud.id = "acct-icloud";
    icloud.name = "iCloud";
    // A note's title is read when there is one (old documents have none).
    icloud.folders.push_back(
        {"f-notes",
         "Notes",
         "acct-icloud",
         {{"n1", false, "Groceries", "2024-01-02T00:00:00.000Z",
           std::vector<ScanAttachment>{{"a1", "List.pdf", std::nullopt}, {"a2", std::nullopt, "https://example.com/"}}},
          {"n2", true, ""}},
         0,
         std::nullopt});
    icloud.folders.push_back({"f-work", "Work", std::nullopt, {}, 0, std::nullopt});
    icloud.folders.push_back({"f-plans", "Plans", "f-work", {{"n3", false}}, 2, std::nullopt});
    icloud.folders.push_back({"f-all", "All iCloud", std::nullopt, {}, 12, std::nullopt});
    icloud.folders.push_back(
        {"f-broken", "Broken", std::nullopt, {}, 1, std::string("Notes got an error: AppleEvent timed out.")});
    expected.accounts.push_back({"acct-local", "On My Mac", {}});
    EXPECT_EQ(std::get<ScanResult>(result), expected);
}

TEST(DecodeScanResult, TakesBytesAsWell) {
    const std::string text = R"({"accounts":[]})";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const auto result = decodeScanResult(bytes);
    ASSERT_TRUE(std::holds_alternative<ScanResult>(result)) << failureOf(result);
    EXPECT_TRUE(std::get<ScanResult>(result).accounts.empty());
}

struct IntegerCase {
    const char* json;
    std::int64_t value;
};

TEST(DecodeScanResult, AcceptsIntegralNumbersInEveryForm) {
    const IntegerCase cases[] = {
        {"0", 0},
        {"-0", 0},
        {"-0.0", 0},
        {"2.0", 2},
        {"1e2", 100},
        {"2.5e1", 25},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9.223372036854775808e18", std::numeric_limits<std::int64_t>::min()},
        {"9.2233720368547748e18", 9223372036854774784},
    };
    for (const auto& c : cases) {
        const auto result =
            decodeScanResult(scanWithFolder(R"("id":"f2","name":"X","notes":[],"otherCount":)" + std::string(c.json)));
        ASSERT_TRUE(std::holds_alternative<ScanResult>(result)) << c.json << ": " << failureOf(result);
        EXPECT_EQ(std::get<ScanResult>(result).accounts[0].folders[2].otherCount, c.value) << c.json;
    }
}

struct RejectionCase {
    std::string json;
    std::string description;
};

TEST(DecodeScanResult, RejectsWithThePathAndWhatWasExpected) {
    const std::string note = R"("id":"f2","name":"X","otherCount":0,"notes":)";
    const RejectionCase cases[] = {
        // the document as a whole
        {"", "the document is empty"},
        {" \n\t", "the document is empty"},
        {"{}", "accounts: expected an array, but the key is missing"},
        {"[]", "the top level: expected an object, found an array"},
        {"\"accounts\"", "the top level: expected an object, found a string"},
        {"null", "the top level: expected an object, found null"},
        {R"({"accounts":null})", "accounts: expected an array, found null"},
        {R"({"accounts":{}})", "accounts: expected an array, found an object"},
        {R"({"Accounts":[]})", "accounts: expected an array, but the key is missing"},
        {R"({"accounts":[7]})", "accounts[0]: expected an object, found a number"},
        // required keys of an account
        {R"({"accounts":[{"name":"x","folders":[]}]})", "accounts[0].id: expected a string, but the key is missing"},
        {R"({"accounts":[{"id":1,"name":"x","folders":[]}]})", "accounts[0].id: expected a string, found a number"},
        {R"({"accounts":[{"id":"a","name":null,"folders":[]}]})", "accounts[0].name: expected a string, found null"},
        {R"({"accounts":[{"id":"a","name":"x"}]})", "accounts[0].folders: expected an array, but the key is missing"},
        // folders: the third folder of the first account
        {scanWithFolder(R"("id":"f2","name":"X","notes":[])"),
         "accounts[0].folders[2].otherCount: expected an integer, but the key is missing"},
        {scanWithFolder(R"("id":"f2","name":"X","notes":[],"otherCount":2.5)"),
         "accounts[0].folders[2].otherCount: expected an integer, found a fractional number"},
        {scanWithFolder(R"("id":"f2","name":"X","notes":[],"otherCount":"3")"),
         "accounts[0].folders[2].otherCount: expected an integer, found a string"},
        {scanWithFolder(R"("id":"f2","name":"X","notes":[],"otherCount":true)"),
         "accounts[0].folders[2].otherCount: expected an integer, found a boolean"},
        {scanWithFolder(R"("id":"f2","name":"X","notes":[],"otherCount":9223372036854775808)"),
         "accounts[0].folders[2].otherCount: expected an integer, found a number outside the signed 64-bit range"},
        {scanWithFolder(R"("id":"f2","name":"X","notes":[],"otherCount":-9.3e18)"),
         "accounts[0].folders[2].otherCount: expected an integer, found a number outside the signed 64-bit range"},
        {scanWithFolder(R"("id":"f2","name":"X","notes":[],"otherCount":1e300)"),
         "accounts[0].folders[2].otherCount: expected an integer, found a number outside the signed 64-bit range"},
        {scanWithFolder(R"("id":"f2","name":"X","notes":[],"otherCount":0,"parentId":7)"),
         "accounts[0].folders[2].parentId: expected a string, found a number"},
        {scanWithFolder(R"("id":"f2","name":"X","notes":[],"otherCount":0,"error":{})"),
         "accounts[0].folders[2].error: expected a string, found an object"},
        {scanWithFolder(R"("id":"f2","name":"X","otherCount":0)"),
         "accounts[0].folders[2].notes: expected an array, but the key is missing"},
        // notes
        {scanWithFolder(note + R"([{"id":"n","locked":1}])"),
         "accounts[0].folders[2].notes[0].locked: expected a boolean (true or false), found a number"},
        {scanWithFolder(note + R"([{"id":"n","locked":false},{"id":"m","locked":"true"}])"),
         "accounts[0].folders[2].notes[1].locked: expected a boolean (true or false), found a string"},
        {scanWithFolder(note + R"([{"id":"n"}])"),
         "accounts[0].folders[2].notes[0].locked: expected a boolean (true or false), but the key is missing"},
        {scanWithFolder(note + R"([{"id":"n","locked":null}])"),
         "accounts[0].folders[2].notes[0].locked: expected a boolean (true or false), found null"},
        {scanWithFolder(note + R"([{"id":["n"],"locked":false}])"),
         "accounts[0].folders[2].notes[0].id: expected a string, found an array"},
        {scanWithFolder(note + R"([{"id":"n","locked":false,"name":5}])"),
         "accounts[0].folders[2].notes[0].name: expected a string, found a number"},
        {scanWithFolder(note + R"([{"id":"n","locked":false,"modified":5}])"),
         "accounts[0].folders[2].notes[0].modified: expected a string, found a number"},
        {scanWithFolder(note + R"([{"id":"n","locked":false,"attachments":{}}])"),
         "accounts[0].folders[2].notes[0].attachments: expected an array, found an object"},
        {scanWithFolder(note + R"([{"id":"n","locked":false,"attachments":[{"id":"a"},{"name":"b"}]}])"),
         "accounts[0].folders[2].notes[0].attachments[1].id: expected a string, but the key is missing"},
        {scanWithFolder(note + R"([{"id":"n","locked":false,"attachments":[{"id":"a","url":[]}]}])"),
         "accounts[0].folders[2].notes[0].attachments[0].url: expected a string, found an array"},
        // not JSON at all
        {R"({"accounts":[)", "not valid JSON: its structure is broken (the text ends early, or a comma, colon, "
                             "bracket or brace is missing or superfluous)"},
        {R"({"accounts":[]} {})", "not valid JSON: its structure is broken (the text ends early, or a comma, colon, "
                                  "bracket or brace is missing or superfluous)"},
        {R"({"accounts":[],})", "not valid JSON: its structure is broken (the text ends early, or a comma, colon, "
                                "bracket or brace is missing or superfluous)"},
        {R"({"accounts":[], "x": "abc)", "not valid JSON: a string is not closed"},
        // ill-formed UTF-8 is repaired inside strings, not outside them
        {"{\"accounts\":[]\xff}", "not valid JSON: its structure is broken (the text ends early, or a comma, colon, "
                                  "bracket or brace is missing or superfluous)"},
        {"{\"accounts\":[], \"x\": \"a\tb\"}", "not valid JSON: a string holds an unescaped control character"},
        {R"({"accounts":[], "x": "\q"})", "not valid JSON: a string holds a malformed escape"},
        {R"({"accounts":[], "x": "\ud8"})", "not valid JSON: a string holds a malformed escape"},
        {R"({"accounts":[], "x": 1e999})", "not valid JSON: a number is malformed or too large to read"},
        {R"({"accounts":[], "x": 123456789012345678901234567890})",
         "not valid JSON: a number is malformed or too large to read"},
        {R"({"accounts":[], "x": 01})", "not valid JSON: a number is malformed or too large to read"},
        {R"({"accounts":[], "x": nul})", "not valid JSON: a word other than true, false or null"},
        {std::string(2000, '[') + std::string(2000, ']'),
         "not valid JSON: arrays and objects are nested more than 1024 levels deep"},
    };
    for (const auto& c : cases) {
        const auto result = decodeScanResult(c.json);
        EXPECT_EQ(failureOf(result), c.description) << c.json.substr(0, 200);
    }
}

TEST(DecodeScanResult, NullAndAbsentOptionalKeysAreAbsentAndTheFirstFaultIsNamed) {
    const auto withNull = decodeScanResult(scanWithFolder(R"("id":"f2","name":"X","notes":[],"otherCount":0,)"
                                                          R"("parentId":null,"error":null)"));
    ASSERT_TRUE(std::holds_alternative<ScanResult>(withNull)) << failureOf(withNull);
    const ScanFolder& folder = std::get<ScanResult>(withNull).accounts[0].folders[2];
    EXPECT_FALSE(folder.parentId);
    EXPECT_FALSE(folder.error);

    // Escaped keys are the same keys once decoded; escapes in values decode.
    const auto escaped =
        decodeScanResult(R"({"acc\u006funts":[{"id":"a\"b","name":"\u00e9\ud83d\ude00","folders":[]}]})");
    ASSERT_TRUE(std::holds_alternative<ScanResult>(escaped)) << failureOf(escaped);
    EXPECT_EQ(std::get<ScanResult>(escaped).accounts[0].id, "a\"b");
    EXPECT_EQ(std::get<ScanResult>(escaped).accounts[0].name, "\u00e9\U0001F600");

    // A NUL inside an id is kept as a character: ids are opaque.
    const auto nul = decodeScanResult(R"({"accounts":[{"id":"a\u0000b","name":"x","folders":[]}]})");
    ASSERT_TRUE(std::holds_alternative<ScanResult>(nul)) << failureOf(nul);
    EXPECT_EQ(std::get<ScanResult>(nul).accounts[0].id, std::string("a\0b", 3));
}

// Each form of text that isn't valid Unicode, as it can reach us: escapes the
// scripts print for a damaged title, and raw bytes in the answer.
struct RepairCase {
    const char* what;
    std::string json; // inside a JSON string
    std::string text; // what it reads as
};

const std::string fffd = "\xEF\xBF\xBD";

const RepairCase repairCases[] = {
    {"lone high surrogate", R"(Plan \ud800)", "Plan " + fffd},
    {"lone high surrogate at the very end", R"(\uD83D)", fffd},
    {"lone low surrogate", R"(\udc00 Plan)", fffd + " Plan"},
    {"reversed pair", R"(a\udc00\ud800b)", "a" + fffd + fffd + "b"},
    {"high surrogate before a letter escape", R"(\ud800\u0041)", fffd + "A"},
    {"two highs, then a low: the second pair stands", R"(\ud83d\ud83d\ude00)", fffd + "\U0001F600"},
    {"an escaped backslash before letters", R"(\\ud800)", "\\ud800"},
    {"a valid pair", R"(\ud83d\ude00)", "\U0001F600"},
    {"overlong slash",
     "a\xC0\xAF"
     "b",
     "a" + fffd + fffd + "b"},
    {"overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
    {"truncated sequence", "caf\xE2\x82", "caf" + fffd},
    {"truncated sequence before a letter", "\xF0\x9F\x98x", fffd + "x"},
    {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
    {"stray continuation byte",
     "a\x80"
     "b",
     "a" + fffd + "b"},
    {"byte that never starts a character", "\xFF", fffd},
    {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    {"NUL", R"(a\u0000b)", "a" + fffd + "b"},
};

TEST(DecodeScanResult, TextThatIsntValidUnicodeIsRepairedWhereItIsRead) {
    for (const auto& c : repairCases) {
        SCOPED_TRACE(c.what);
        const auto result =
            decodeScanResult(R"({"accounts":[{"id":"a","name":")" + c.json +
                             R"(","folders":[{"id":"f","name":"F","notes":[{"id":"n","locked":false,"name":")" +
                             c.json + R"("}],"otherCount":0}]}]})");
        ASSERT_TRUE(std::holds_alternative<ScanResult>(result)) << failureOf(result);
        const ScanAccount& account = std::get<ScanResult>(result).accounts[0];
        EXPECT_EQ(account.name, c.text);
        EXPECT_EQ(account.folders[0].notes[0].name, c.text);
        EXPECT_EQ(account.folders[0].notes[0].id, "n");
    }
}

TEST(DecodeExportBatch, TextThatIsntValidUnicodeCostsOnlyItsCharacters) {
    for (const auto& c : repairCases) {
        SCOPED_TRACE(c.what);
        const auto result =
            decodeExportBatch(R"({"notes":[{"id":"n1","name":"First","body":"<div>one</div>"},)"
                              R"({"id":"n2","name":")" +
                              c.json + R"(","body":"<div>)" + c.json + R"(</div>","attachments":[{"name":")" + c.json +
                              R"(","savedPath":"/w/)" + c.json + R"("}]},{"id":"n3","name":"Third","body":""}]})");
        ASSERT_TRUE(std::holds_alternative<ExportBatch>(result)) << failureOf(result);
        const auto& notes = std::get<ExportBatch>(result).notes;
        ASSERT_EQ(notes.size(), 3u);
        EXPECT_EQ(notes[0].name, "First");
        EXPECT_EQ(notes[1].name, c.text);
        EXPECT_EQ(notes[1].body, "<div>" + c.text + "</div>");
        ASSERT_TRUE(notes[1].attachments);
        EXPECT_EQ((*notes[1].attachments)[0].name, c.text);
        EXPECT_EQ((*notes[1].attachments)[0].savedPath, "/w/" + c.text);
        EXPECT_FALSE(notes[1].error);
        EXPECT_EQ(notes[2].name, "Third");
    }
}

TEST(DecodeScanResult, EveryTruncationOfAValidDocumentIsRejected) {
    const std::string document = readData("scan.json");
    ASSERT_TRUE(std::holds_alternative<ScanResult>(decodeScanResult(document)));
    // The closing brace is the last character before the final line feed.
    const std::size_t end = document.find_last_of('}');
    for (std::size_t length = 0; length < end; ++length) {
        const auto result = decodeScanResult(std::string_view(document).substr(0, length));
        ASSERT_TRUE(std::holds_alternative<DecodingFailure>(result)) << length;
        const std::string& description = std::get<DecodingFailure>(result).description;
        EXPECT_FALSE(description.empty());
        EXPECT_EQ(description.find('\n'), std::string::npos) << description;
    }
}

TEST(DecodeExportBatch, ReadsEveryField) {
    const auto result = decodeExportBatch(readData("batch.json"));
    ASSERT_TRUE(std::holds_alternative<ExportBatch>(result)) << failureOf(result);
    const ExportBatch& batch = std::get<ExportBatch>(result);
    ASSERT_EQ(batch.notes.size(), 3u);

    ExportedNote first;
    first.id = "n1";
    first.name = "Shopping \u2014 list";
    first.created = "2024-03-05T14:07:09.123Z";
    first.modified = "2024-03-06T08:00:00+01:00";
    first.locked = false;
    first.body = R"(<div><h1>Shopping</h1><img src="data:image/png;base64,iVBORw0KGgo="></div>)";
    first.attachments = std::vector<ExportedAttachment>{
        {"receipt.pdf", "/tmp/Quillmere-1/n1/receipt.pdf", std::nullopt, std::nullopt},
        {"missing value", std::nullopt, std::nullopt, "Notes couldn't save the attachment."},
    };
    EXPECT_EQ(batch.notes[0], first);

    ExportedNote locked;
    locked.id = "n2";
    locked.locked = true;
    EXPECT_EQ(batch.notes[1], locked);

    ExportedNote failed;
    failed.id = "n3";
    failed.name = "";
    failed.error = "Notes didn't return the note's text.";
    failed.attachments = std::vector<ExportedAttachment>{};
    EXPECT_EQ(batch.notes[2], failed);
}

ExportedNote noteWithId(std::string id) {
    ExportedNote note;
    note.id = std::move(id);
    return note;
}

TEST(DecodeExportBatch, OptionalKeysMayBeAbsentOrNull) {
    const auto onlyId = decodeExportBatch(R"({"notes":[{"id":"x"}]})");
    ASSERT_TRUE(std::holds_alternative<ExportBatch>(onlyId)) << failureOf(onlyId);
    EXPECT_EQ(std::get<ExportBatch>(onlyId).notes[0], noteWithId("x"));

    const auto allNull = decodeExportBatch(R"({"notes":[{"id":"x","name":null,"created":null,"modified":null,)"
                                           R"("locked":null,"body":null,"error":null,"attachments":null}]})");
    ASSERT_TRUE(std::holds_alternative<ExportBatch>(allNull)) << failureOf(allNull);
    EXPECT_EQ(std::get<ExportBatch>(allNull).notes[0], noteWithId("x"));

    const auto emptyBatch = decodeExportBatch(R"({"notes":[]})");
    ASSERT_TRUE(std::holds_alternative<ExportBatch>(emptyBatch)) << failureOf(emptyBatch);
    EXPECT_TRUE(std::get<ExportBatch>(emptyBatch).notes.empty());
}

TEST(DecodeExportBatch, RejectsWithThePathAndWhatWasExpected) {
    const RejectionCase cases[] = {
        {"{}", "notes: expected an array, but the key is missing"},
        {R"({"accounts":[]})", "notes: expected an array, but the key is missing"},
        {R"({"notes":"none"})", "notes: expected an array, found a string"},
        {R"({"notes":null})", "notes: expected an array, found null"},
        {R"({"notes":[{"id":"x"}]}])", "not valid JSON: its structure is broken (the text ends early, or a comma, "
                                       "colon, bracket or brace is missing or superfluous)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(decodeExportBatch(c.json)), c.description) << c.json;
    }
}

// A note whose record can't be read fails alone: the notes around it are read
// as usual, and it keeps its id, its title when that is readable, and a reason
// naming what was wrong.
TEST(DecodeExportBatch, ANoteWhoseRecordCantBeReadFailsAlone) {
    struct Case {
        std::string note;
        std::optional<std::string> name; // nullopt: dropped, for want of an id
        std::string wrong;
    };
    const Case cases[] = {
        {R"({"id":"x","name":"Plan","locked":0})", "Plan",
         "notes[1].locked: expected a boolean (true or false), found a number"},
        {R"({"id":"x","locked":"false"})", "", "notes[1].locked: expected a boolean (true or false), found a string"},
        {R"({"id":"x","name":"Plan","body":["<p>"]})", "Plan", "notes[1].body: expected a string, found an array"},
        {R"({"id":"x","name":7})", "", "notes[1].name: expected a string, found a number"},
        {R"({"id":"x","created":1709647629})", "", "notes[1].created: expected a string, found a number"},
        {R"({"id":"x","attachments":{}})", "", "notes[1].attachments: expected an array, found an object"},
        {R"({"id":"x","attachments":[null]})", "", "notes[1].attachments[0]: expected an object, found null"},
        {R"({"id":"x","attachments":[{"name":"a"},{"savedPath":false}]})", "",
         "notes[1].attachments[1].savedPath: expected a string, found a boolean"},
        {R"({"id":"x","attachments":[{"url":7}]})", "",
         "notes[1].attachments[0].url: expected a string, found a number"},
        {R"({"id":"x","attachments":[{"error":[]}]})", "",
         "notes[1].attachments[0].error: expected a string, found an array"},
        {R"({"name":"x"})", std::nullopt, ""},
        {R"({"id":5,"name":"x"})", std::nullopt, ""},
        {R"("x")", std::nullopt, ""},
        {R"(null)", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const auto result = decodeExportBatch(R"({"notes":[{"id":"a","body":"<div>a</div>"},)" + c.note +
                                              R"(,{"id":"b","body":"<div>b</div>"}]})");
        ASSERT_TRUE(std::holds_alternative<ExportBatch>(result)) << failureOf(result);
        const auto& notes = std::get<ExportBatch>(result).notes;
        ASSERT_EQ(notes.size(), c.name ? 3u : 2u);
        EXPECT_EQ(notes.front().body, "<div>a</div>");
        EXPECT_EQ(notes.back().body, "<div>b</div>");
        if (!c.name) {
            continue;
        }
        const ExportedNote& failed = notes[1];
        EXPECT_EQ(failed.id, "x");
        EXPECT_EQ(failed.name.value_or(""), *c.name);
        EXPECT_FALSE(failed.body);
        EXPECT_FALSE(failed.attachments);
        EXPECT_EQ(failed.error, "Notes gave this note in a form Quillmere can't read (" + c.wrong +
                                    "; note id x). Open the note in Notes, copy its text into a new note, and "
                                    "export again into a new export.");
    }
}

// The size the export script can print for one batch: 20 notes, one of them
// holding a 40 MB image inline, 60 MB in all.
TEST(DecodeExportBatch, ReadsASixtyMegabyteBatch) {
    const std::string image(40'000'000, 'A');
    std::string document = R"({"notes":[)";
    std::vector<std::size_t> bodySizes;
    for (int i = 0; i < 20; ++i) {
        const std::string body = i == 7 ? "<img src='data:image/png;base64," + image + "'>"
                                        : "<p>" + std::string(1'060'000, static_cast<char>('a' + i)) + "</p>";
        bodySizes.push_back(body.size());
        document += i > 0 ? "," : "";
        document += R"({"id":"n)" + std::to_string(i) + R"(","name":"Note","body":")" + body + R"("})";
    }
    document += "]}";
    ASSERT_GE(document.size(), 60'000'000u);

    const auto result = decodeExportBatch(document);
    ASSERT_TRUE(std::holds_alternative<ExportBatch>(result)) << failureOf(result);
    const ExportBatch& batch = std::get<ExportBatch>(result);
    ASSERT_EQ(batch.notes.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(batch.notes[i].body);
        EXPECT_EQ(batch.notes[i].body->size(), bodySizes[i]) << i;
    }
    EXPECT_EQ(batch.notes[7].body->substr(0, 32), "<img src='data:image/png;base64,");
    EXPECT_EQ(batch.notes[7].body->substr(32, image.size()), image);
}

} // namespace
} // namespace quillmere
