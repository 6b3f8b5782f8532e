// The real Notes scripts, run by the script-host stand-in on small
// libraries copied to a temporary directory.

#include "StandinSupport.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <functional>
#include <future>
#include <map>
#include <set>

namespace quillmere::standintest {
namespace {

using simdjson::dom::element;

class NotesScripts : public ::testing::Test {
protected:
    void SetUp() override {
        library = temp.path() / "library";
        fs::copy(dataDir() / "library", library, fs::copy_options::recursive);
        work = temp.path() / "work";
        fs::create_directory(work);
        fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);
        events = temp.path() / "events";
    }

    RunResult script(const std::string& name, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> args{"-l", "JavaScript", scriptPath(name).string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return run(binDir() / "osascript", args,
                   {{"QUILLMERE_NOTES_LIBRARY", library.string()}, {"QUILLMERE_APPLE_EVENTS_FILE", events.string()}});
    }

    RunResult exportNotes(const std::vector<std::string>& ids) {
        std::vector<std::string> args{work.string()};
        args.insert(args.end(), ids.begin(), ids.end());
        return script("export.js", args);
    }

    // The Apple Events of the last run.
    long lastEventCount() {
        std::istringstream lines(readFile(events));
        long count = -1;
        for (std::string line; std::getline(lines, line);) {
            count = std::stol(line);
        }
        return count;
    }

    void setApp(const std::string& json) { writeFile(library / "app.json", json); }

    element parse(const std::string& text) {
        auto result = parser.parse(simdjson::padded_string(text));
        EXPECT_EQ(result.error(), simdjson::SUCCESS) << text;
        return result.value();
    }

    static std::string note(const std::string& n) { return "x-coredata://T/ICNote/p" + n; }

    TempDir temp;
    fs::path library;
    fs::path work;
    fs::path events;
    simdjson::dom::parser parser;
};

std::string text(element e, const char* key) {
    std::string_view value;
    if (e[key].get(value) != simdjson::SUCCESS) {
        return "<absent>";
    }
    return std::string(value);
}

bool has(element e, const char* key) {
    return e[key].error() == simdjson::SUCCESS;
}

TEST_F(NotesScripts, ScanGivesTheWholeLibraryAsOneScanResult) {
    auto result = script("scan.js");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(isAscii(result.out));
    EXPECT_NE(result.out.find("Caf\\u00e9 \\ud83d\\udcd3"), std::string::npos);
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');

    simdjson::dom::parser other;
    element expected = other.load((dataDir() / "expected-scan.json").string());
    EXPECT_EQ(simdjson::minify(parse(result.out)), simdjson::minify(expected));
}

TEST_F(NotesScripts, ExportGivesOneEntryPerIdInOrder) {
    auto result = exportNotes({note("107"), note("102"), note("101"), note("999"), note("104"), note("103")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(isAscii(result.out));
    EXPECT_EQ(result.out.find("the locked text"), std::string::npos);
    auto notes = parse(result.out)["notes"].get_array();
    ASSERT_EQ(notes.size(), 6u);

    std::vector<std::string> ids;
    for (element n : notes) {
        ids.push_back(text(n, "id"));
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{note("107"), note("102"), note("101"), note("999"), note("104"), note("103")}));

    element deep = notes.at(0);
    EXPECT_EQ(text(deep, "name"), "Deep note");
    EXPECT_EQ(text(deep, "body"), "<div>three folders down</div>");
    EXPECT_EQ(text(deep, "created"), "2024-02-03T00:00:00.000Z");
    EXPECT_FALSE(has(deep, "locked"));
    EXPECT_FALSE(has(deep, "error"));
    EXPECT_FALSE(has(deep, "attachments"));

    element locked = notes.at(1);
    EXPECT_EQ(text(locked, "name"), "Secret");
    EXPECT_EQ(locked["locked"].get_bool().value(), true);
    EXPECT_FALSE(has(locked, "body"));

    element grocery = notes.at(2);
    EXPECT_EQ(text(grocery, "name"), "Grocery list \u2713");
    EXPECT_EQ(text(grocery, "modified"), "2024-03-06T08:00:00.250Z");
    EXPECT_NE(text(grocery, "body").find("Cr\u00e8me fra\u00eeche"), std::string::npos);

    element missing = notes.at(3);
    EXPECT_EQ(text(missing, "error"), "Can't get object. (-1728)");
    EXPECT_FALSE(has(missing, "body"));

    element unreadable = notes.at(4);
    EXPECT_EQ(text(unreadable, "name"), "Body unreadable");
    EXPECT_EQ(text(unreadable, "error"), "Can't get the body of the note. (-1728)");
    EXPECT_FALSE(has(unreadable, "body"));

    element untitled = notes.at(5);
    EXPECT_FALSE(has(untitled, "name"));
    EXPECT_EQ(text(untitled, "body"), "<div><br></div><div>\U0001F33B no title here</div>");
}

TEST_F(NotesScripts, AttachmentsAreSavedInFoldersOfTheirOwnInsideTheWorkFolder) {
    auto result = exportNotes({note("101"), note("105"), note("106")});
    ASSERT_EQ(result.status, 0) << result.err;
    auto notes = parse(result.out)["notes"].get_array();
    ASSERT_EQ(notes.size(), 3u);

    const std::string workPrefix = fs::canonical(work).string() + "/";
    std::set<std::string> folders;
    auto checkSaved = [&](element attachment, const std::string& libraryFile) -> std::string {
        std::string saved = text(attachment, "savedPath");
        fs::path path(saved);
        if (saved == "<absent>" || !path.is_absolute()) {
            ADD_FAILURE() << "no absolute savedPath: " << saved;
            return saved;
        }
        EXPECT_EQ(fs::weakly_canonical(path).string().rfind(workPrefix, 0), 0u) << saved;
        // one folder, made for this attachment alone, right inside the work folder
        EXPECT_EQ(fs::canonical(path.parent_path().parent_path()), fs::canonical(work)) << saved;
        EXPECT_TRUE(folders.insert(path.parent_path().string()).second) << saved;
        EXPECT_NE(path.filename().string().front(), '.') << saved;
        EXPECT_EQ(readFile(path), readFile(library / libraryFile));
        return path.filename().string();
    };

    // two notes of one batch, both with "Pasted Graphic.png": two files
    auto first = notes.at(0)["attachments"].get_array();
    auto second = notes.at(1)["attachments"].get_array();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(checkSaved(first.at(0), "files/one.png"), "Pasted Graphic.png");
    EXPECT_EQ(checkSaved(second.at(0), "files/two.png"), "Pasted Graphic.png");

    auto odd = notes.at(2)["attachments"].get_array();
    ASSERT_EQ(odd.size(), 7u);
    // no name: a name of the script's own
    EXPECT_FALSE(has(odd.at(0), "name"));
    EXPECT_EQ(checkSaved(odd.at(0), "files/scan.jpeg"), "Attachment");
    // a name that is a path: only a cleaned file name is used
    EXPECT_EQ(text(odd.at(1), "name"), "../../evil.pdf");
    EXPECT_EQ(checkSaved(odd.at(1), "files/evil.pdf"), "-..-evil.pdf");
    // Notes fails to save it
    EXPECT_EQ(text(odd.at(2), "name"), "Manual.pdf");
    EXPECT_EQ(text(odd.at(2), "error"), "AppleEvent handler failed. (-10000)");
    EXPECT_FALSE(has(odd.at(2), "savedPath"));
    // a web link: its URL, and the failed save
    EXPECT_EQ(text(odd.at(3), "url"), "https://example.com/page");
    EXPECT_FALSE(has(odd.at(3), "savedPath"));
    EXPECT_TRUE(has(odd.at(3), "error"));
    // ".." can't be a file name
    EXPECT_EQ(checkSaved(odd.at(4), "files/hidden.txt"), "Attachment");
    // "missing value" counts as no name: the file name of the URL instead
    EXPECT_EQ(text(odd.at(5), "url"), "file:///Users/sam/Scans/Receipt%20March.jpeg");
    EXPECT_EQ(checkSaved(odd.at(5), "files/scan.jpeg"), "Receipt March.jpeg");
    EXPECT_EQ(checkSaved(odd.at(6), "files/hidden.txt"), "a-b-c-d.txt");

    // nothing lands outside the work folder
    EXPECT_FALSE(fs::exists(temp.path() / "evil.pdf"));
    EXPECT_FALSE(fs::exists(work.parent_path().parent_path() / "evil.pdf"));
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
        if (entry.is_directory()) {
            EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_all) << entry.path();
        }
    }
}

TEST_F(NotesScripts, BatchesOfARunNeverShareAnAttachmentPath) {
    auto once = exportNotes({note("101")});
    auto again = exportNotes({note("101")});
    ASSERT_EQ(once.status, 0) << once.err;
    ASSERT_EQ(again.status, 0) << again.err;
    std::string a = text(parse(once.out)["notes"].at(0)["attachments"].at(0).value(), "savedPath");
    std::string b = text(parse(again.out)["notes"].at(0)["attachments"].at(0).value(), "savedPath");
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
}

TEST_F(NotesScripts, LongAndOddAttachmentNamesBecomeShortSafeFileNames) {
    std::string longName(300, 'x');
    writeFile(library / "library.json",
              R"({"accounts": [{"id": "A", "name": "A", "folders": [{"id": "F", "name": "F"}]}],
      "notes": [{"id": "N", "folder": "F", "name": "n", "body": "",
        "attachments": [
          {"id": "a1", "name": ")" +
                  longName + R"(.jpeg", "file": "f"},
          {"id": "a2", "name": "  \u0007tab\there\n.png  ", "file": "f"},
          {"id": "a3", "name": "\u00e9t\u00e9 \ud83c\udf1e.heic", "file": "f"},
          {"id": "a4", "name": "/", "file": "f"}]}]})");
    writeFile(library / "f", "bytes");
    auto result = exportNotes({"N"});
    ASSERT_EQ(result.status, 0) << result.err;
    auto attachments = parse(result.out)["notes"].at(0)["attachments"].get_array();
    ASSERT_EQ(attachments.size(), 4u);
    std::vector<std::string> names;
    for (element a : attachments) {
        fs::path saved(text(a, "savedPath"));
        ASSERT_TRUE(fs::exists(saved)) << saved;
        names.push_back(saved.filename().string());
    }
    EXPECT_LE(names[0].size(), 200u);
    EXPECT_EQ(names[0].substr(names[0].size() - 5), ".jpeg");
    EXPECT_EQ(names[1], "tabhere.png");
    EXPECT_EQ(names[2], "\u00e9t\u00e9 \U0001F31E.heic");
    EXPECT_EQ(names[3], "-");
}

TEST_F(NotesScripts, FailuresThatEndTheScript) {
    struct Case {
        const char* what;
        std::string app;
        std::string runtime;
        const char* number;
        const char* message;
    };
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::vector<Case> cases = {
        {"Automation refused", R"({"automationAllowed": false})", "", "(-1743)",
         "Not authorized to send Apple events to Notes."},
        {"not running", R"({"running": false})", "", "(-600)", "Application isn't running."},
        {"not installed", R"({"installed": false})", "", "(-600)", "Application isn't running."},
        {"still launching", R"({"running": false, "launchSeconds": 60})",
         R"({"running": false, "launchedAt": )" + std::to_string(now) + R"(, "exportCalls": 0})", "(-600)",
         "Application isn't running."},
        {"quits during the script", R"({"quitAfterEvents": 5})", "", "(-609)", "Connection is invalid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setApp(c.app);
        for (const char* name : {"scan.js", "export.js"}) {
            SCOPED_TRACE(name);
            fs::remove(library / "runtime-state.json");
            if (!c.runtime.empty()) {
                writeFile(library / "runtime-state.json", c.runtime);
            }
            auto result = name == std::string("scan.js") ? script(name) : exportNotes({note("101"), note("103")});
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, scriptPath(name).string() + ": execution error: Error: Error: " + c.message + " " +
                                      c.number + "\n");
        }
    }
}

TEST_F(NotesScripts, NotesThatFinishedLaunchingAnswer) {
    setApp(R"({"running": false, "launchSeconds": 0.5})");
    writeFile(library / "runtime-state.json", R"({"running": false, "launchedAt": 1000, "exportCalls": 0})");
    auto result = script("scan.js");
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(NotesScripts, ATimeoutOnOneFolderIsThatFoldersErrorAndTheScanGoesOn) {
    std::string json = readFile(library / "library.json");
    auto at = json.find("\"number\": -1728, \"message\": \"Can't get every note of the folder.\"");
    ASSERT_NE(at, std::string::npos);
    for (const char* number : {"-1728", "-1712"}) {
        SCOPED_TRACE(number);
        std::string faulty = json;
        faulty.replace(at, std::string("\"number\": -1728").size(), std::string("\"number\": ") + number);
        writeFile(library / "library.json", faulty);
        auto result = script("scan.js");
        ASSERT_EQ(result.status, 0) << result.err;
        std::size_t withNotes = 0;
        for (element folder : parse(result.out)["accounts"].at(0)["folders"].get_array()) {
            if (text(folder, "name") == "Broken") {
                EXPECT_EQ(text(folder, "error"), std::string("Can't get every note of the folder. (") + number + ")");
                EXPECT_EQ(folder["notes"].get_array().size(), 0u);
            } else {
                EXPECT_FALSE(has(folder, "error")) << text(folder, "name");
                withNotes += folder["notes"].get_array().size() > 0 ? 1 : 0;
            }
        }
        EXPECT_EQ(withNotes, 4u) << "the folders after the broken one are scanned too";
    }
}

TEST_F(NotesScripts, NotesQuitsAfterTheConfiguredNumberOfExportRuns) {
    setApp(R"({"quitAfterExportCalls": 2})");
    auto first = exportNotes({note("107")});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(readFile(library / "runtime-state.json").find("\"running\":true"), std::string::npos);
    EXPECT_NE(readFile(library / "runtime-state.json").find("\"exportCalls\":1"), std::string::npos);

    // the second run still succeeds; Notes is gone after it
    auto second = exportNotes({note("107")});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(readFile(library / "runtime-state.json"), "{\"running\":false,\"launchedAt\":null,\"exportCalls\":2}\n");

    auto third = exportNotes({note("107")});
    EXPECT_EQ(third.status, 1);
    EXPECT_NE(third.err.find("(-600)"), std::string::npos);

    // relaunched (as the application's stand-in does it), Notes stays up
    writeFile(library / "runtime-state.json", R"({"running": false, "launchedAt": 0, "exportCalls": 2})");
    EXPECT_EQ(exportNotes({note("107")}).status, 0);
    EXPECT_EQ(exportNotes({note("107")}).status, 0);
    // a scan is not an export run
    EXPECT_EQ(script("scan.js").status, 0);
    EXPECT_NE(readFile(library / "runtime-state.json").find("\"exportCalls\":4"), std::string::npos);
}

TEST_F(NotesScripts, ALockedNoteUnlockedInNotesIsExported) {
    writeFile(library / "library.json",
              R"({"accounts": [{"id": "A", "name": "A", "folders": [{"id": "F", "name": "F"}]}],
      "notes": [
        {"id": "L", "folder": "F", "name": "Locked", "locked": true, "body": "<div>hidden</div>"},
        {"id": "U", "folder": "F", "name": "Unlocked", "locked": true, "unlocked": true,
         "created": "2024-01-01T00:00:00Z", "body": "<div>open now</div>"},
        {"id": "B", "folder": "F", "name": "Blank", "locked": true, "unlocked": true, "body": " "}]})");
    auto result = exportNotes({"L", "U", "B"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("hidden"), std::string::npos);
    auto notes = parse(result.out)["notes"].get_array();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_TRUE(notes.at(0)["locked"].get_bool().value());
    EXPECT_FALSE(has(notes.at(0), "body"));
    EXPECT_FALSE(has(notes.at(1), "locked"));
    EXPECT_EQ(text(notes.at(1), "body"), "<div>open now</div>");
    EXPECT_EQ(text(notes.at(1), "created"), "2024-01-01T00:00:00.000Z");
    EXPECT_TRUE(notes.at(2)["locked"].get_bool().value());
    EXPECT_EQ(text(notes.at(2), "name"), "Blank");
}

TEST_F(NotesScripts, ExportRefusesBadArguments) {
    auto noIds = exportNotes({});
    EXPECT_EQ(noIds.status, 1);
    EXPECT_NE(noIds.err.find("(-2700)"), std::string::npos);

    auto relative = script("export.js", {"work", note("101")});
    EXPECT_EQ(relative.status, 1);
    EXPECT_NE(relative.err.find("The work folder must be an absolute path."), std::string::npos);
}

// A library of one account and one folder "F" holding `notes` (JSON objects
// without their "folder" key), with `files` beside it.
std::string oneFolderLibrary(const std::vector<std::string>& notes) {
    std::string list;
    for (const auto& n : notes) {
        list += (list.empty() ? "" : ",") + ("{\"folder\": \"F\", " + n.substr(1));
    }
    return R"({"accounts": [{"id": "A", "name": "A", "folders": [{"id": "F", "name": "F"}]}], "notes": [)" + list +
           "]}";
}

TEST_F(NotesScripts, ExportFaultsStayWithTheirNoteOrAttachment) {
    struct Case {
        const char* what;
        std::vector<std::string> notes; // the first is checked, the second must come out whole
        std::function<void(element)> check;
    };
    const std::string fine = R"({"id": "Z", "name": "After", "body": "<div>after</div>",
        "attachments": [{"id": "z1", "name": "z.png", "file": "f"}]})";
    const std::vector<Case> cases = {
        {"listing the attachments fails",
         {R"({"id": "N", "name": "n", "body": "<div>kept</div>",
             "attachmentsError": {"number": -1728, "message": "Can't get the attachments."},
             "attachments": [{"id": "a1", "name": "a.png", "file": "f"}]})",
          fine},
         [](element n) {
             EXPECT_EQ(text(n, "body"), "<div>kept</div>");
             EXPECT_EQ(text(n, "error"), "Couldn't list the attachments: Can't get the attachments. (-1728)");
             EXPECT_FALSE(has(n, "attachments"));
         }},
        {"listing the attachments times out",
         {R"({"id": "N", "name": "n", "body": "<div>kept</div>",
             "attachmentsError": {"number": -1712, "message": "AppleEvent timed out."}})",
          fine},
         [](element n) {
             EXPECT_EQ(text(n, "body"), "<div>kept</div>");
             EXPECT_EQ(text(n, "error"), "Couldn't list the attachments: AppleEvent timed out. (-1712)");
         }},
        {"one save times out, the others are saved",
         {R"({"id": "N", "name": "n", "body": "",
             "attachments": [{"id": "a1", "name": "slow.pdf", "file": "f",
                              "saveError": {"number": -1712, "message": "AppleEvent timed out."}},
                             {"id": "a2", "name": "quick.png", "file": "f"}]})",
          fine},
         [](element n) {
             EXPECT_FALSE(has(n, "error"));
             auto list = n["attachments"].get_array();
             ASSERT_EQ(list.size(), 2u);
             EXPECT_EQ(text(list.at(0), "error"), "AppleEvent timed out. (-1712)");
             EXPECT_FALSE(has(list.at(0), "savedPath"));
             EXPECT_TRUE(fs::exists(text(list.at(1), "savedPath")));
         }},
        {"no body and no error",
         {R"({"id": "N", "name": "n", "bodyMissing": true, "created": "2024-01-01T00:00:00Z"})", fine},
         [](element n) {
             EXPECT_EQ(text(n, "name"), "n");
             EXPECT_EQ(text(n, "created"), "2024-01-01T00:00:00.000Z");
             EXPECT_FALSE(has(n, "body"));
             EXPECT_FALSE(has(n, "error"));
             EXPECT_FALSE(has(n, "locked"));
         }},
        {"nameless attachments take the type Notes gives",
         {R"({"id": "N", "name": "n", "body": "", "attachments": [
             {"id": "a1", "contentIdentifier": "public.jpeg", "file": "f"},
             {"id": "a2", "contentIdentifier": "IMG_0042.HEIC", "file": "f"},
             {"id": "a3", "contentIdentifier": "cid:1234@mail.local", "file": "f"},
             {"id": "a4", "url": "file:///Users/sam/Scan.pdf", "contentIdentifier": "public.png", "file": "f"},
             {"id": "a5", "url": "https://example.com/", "contentIdentifier": "com.adobe.pdf", "file": "f"},
             {"id": "a6", "name": "Named", "contentIdentifier": "public.png", "file": "f"},
             {"id": "a7", "name": "missing value", "file": "f"}]})",
          fine},
         [](element n) {
             auto list = n["attachments"].get_array();
             std::vector<std::string> names;
             std::vector<std::string> files;
             for (element a : list) {
                 names.push_back(text(a, "name"));
                 files.push_back(fs::path(text(a, "savedPath")).filename().string());
             }
             // the names as Notes gives them; the files named from what Notes says
             EXPECT_EQ(names, (std::vector<std::string>{"<absent>", "<absent>", "<absent>", "<absent>", "<absent>",
                                                        "Named", "missing value"}));
             EXPECT_EQ(files, (std::vector<std::string>{"Attachment.jpeg", "Attachment.heic", "Attachment", "Scan.pdf",
                                                        "Attachment.pdf", "Named", "Attachment"}));
         }},
        {"a nameless attachment Notes can't save keeps its entry",
         {R"({"id": "N", "name": "n", "body": "", "attachments": [
             {"id": "a1", "name": "missing value",
              "saveError": {"number": -10000, "message": "AppleEvent handler failed."}},
             {"id": "a2"}]})",
          fine},
         [](element n) {
             auto list = n["attachments"].get_array();
             ASSERT_EQ(list.size(), 2u);
             EXPECT_EQ(text(list.at(0), "name"), "missing value");
             EXPECT_FALSE(has(list.at(1), "name"));
             for (element a : list) {
                 EXPECT_FALSE(has(a, "savedPath"));
                 EXPECT_EQ(text(a, "error"), "AppleEvent handler failed. (-10000)");
             }
         }},
    };
    writeFile(library / "f", "bytes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(library / "library.json", oneFolderLibrary(c.notes));
        auto result = exportNotes({"N", "Z"});
        ASSERT_EQ(result.status, 0) << result.err;
        auto notes = parse(result.out)["notes"].get_array();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(text(notes.at(0), "id"), "N");
        c.check(notes.at(0));
        element after = notes.at(1);
        EXPECT_EQ(text(after, "body"), "<div>after</div>");
        EXPECT_FALSE(has(after, "error"));
        EXPECT_TRUE(fs::exists(text(after["attachments"].at(0).value(), "savedPath")));
    }
}

// The export relies on the attachments the scan saw only while the note is
// as the scan saw it: every change between the two scripts is read anew, and
// no attachment is lost to it.
TEST_F(NotesScripts, WhatTheScanSawOfANoteHoldsOnlyWhileTheNoteIsUnchanged) {
    writeFile(library / "files" / "a.png", "PNG");
    auto attachment = [](const std::string& id, const std::string& name) {
        return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "file": "files/a.png"})";
    };
    auto noteWith = [&](const std::string& id, const std::string& modified, const std::vector<std::string>& names,
                        const std::string& folder = "F") {
        std::string list;
        for (const auto& name : names) {
            list += (list.empty() ? "" : ",") + attachment(id + "-" + name, name);
        }
        return R"({"id": ")" + id + R"(", "folder": ")" + folder + R"(", "name": ")" + id +
               R"(", "created": "2024-01-01T00:00:00Z", "modified": ")" + modified +
               R"(", "body": "<div>x</div>", "attachments": [)" + list + "]}";
    };
    auto libraryOf = [](const std::vector<std::string>& notes) {
        std::string list;
        for (const auto& n : notes) {
            list += (list.empty() ? "" : ",") + n;
        }
        return R"({"accounts": [{"id": "A", "name": "A", "folders": [{"id": "F", "name": "F"}, {"id": "G", "name": "G"}]}], "notes": [)" +
               list + "]}";
    };
    const std::string day1 = "2024-01-02T00:00:00Z";
    const std::string day2 = "2024-01-03T00:00:00Z";
    const std::vector<std::string> before = {noteWith("N1", day1, {"one.png"}), noteWith("N2", day1, {}),
                                             noteWith("N3", day1, {"a.png", "b.png"})};
    struct Case {
        const char* what;
        std::vector<std::string> after;
        // per note: its attachments' names in the answer, or "error"
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"unchanged", before, {"one.png", "", "a.png b.png"}},
        {"a note gains an attachment",
         {before[0], noteWith("N2", day2, {"new.png"}), before[2]},
         {"one.png", "new.png", "a.png b.png"}},
        {"a note loses an attachment",
         {before[0], before[1], noteWith("N3", day2, {"b.png"})},
         {"one.png", "", "b.png"}},
        {"an attachment is gone though the note's date stayed",
         {before[0], before[1], noteWith("N3", day1, {"b.png"})},
         {"one.png", "", "b.png"}},
        {"an attachment is replaced though the note's date stayed",
         {before[0], before[1], noteWith("N3", day1, {"b.png", "c.png"})},
         {"one.png", "", "b.png c.png"}},
        {"a note is deleted", {before[1], before[2]}, {"error", "", "a.png b.png"}},
        {"a note moves to another folder",
         {noteWith("N1", day1, {"one.png"}, "G"), before[1], before[2]},
         {"one.png", "", "a.png b.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(library / "library.json", libraryOf(before));
        auto scanned = script("scan.js");
        ASSERT_EQ(scanned.status, 0) << scanned.err;
        // each note as the bridge passes it: the scan's record of it
        std::vector<std::string> arguments{"--folder=F"};
        for (element n : parse(scanned.out)["accounts"].at(0)["folders"].at(0)["notes"].get_array()) {
            ASSERT_TRUE(has(n, "attachments"));
            arguments.push_back(simdjson::minify(n));
        }
        ASSERT_EQ(arguments.size(), 4u);

        writeFile(library / "library.json", libraryOf(c.after));
        auto result = exportNotes(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        auto notes = parse(result.out)["notes"].get_array();
        ASSERT_EQ(notes.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            element entry = notes.at(i);
            EXPECT_EQ(text(entry, "id"), "N" + std::to_string(i + 1));
            std::string names = has(entry, "body") ? "" : "error";
            if (has(entry, "attachments")) {
                for (element a : entry["attachments"].get_array()) {
                    names += (names.empty() ? "" : " ") + text(a, "name");
                    EXPECT_TRUE(has(a, "savedPath")) << text(a, "name");
                }
            }
            EXPECT_EQ(names, c.expected[i]) << "note " << i + 1;
        }
    }
}

// Text of Notes that isn't valid Unicode reaches the answer as it is: lone
// surrogates and a NUL as the JSON escapes JSON.stringify writes, bytes that
// aren't UTF-8 as those very bytes. Reading them is the application's task.
TEST_F(NotesScripts, TextThatIsntValidUnicodeReachesTheAnswerAsItIs) {
    struct Form {
        const char* what;
        std::string library; // the text in library.json
        std::string answer;  // what the answer holds for it
    };
    const std::vector<Form> forms = {
        {"lone high surrogate", R"("Plan \ud800")", R"(Plan \ud800)"},
        {"lone low surrogate", R"("\udc00 Plan")", R"(\udc00 Plan)"},
        {"reversed pair", R"("a\udc00\ud800b")", R"(a\udc00\ud800b)"},
        {"NUL", R"("a\u0000b")", R"(a\u0000b)"},
        {"overlong UTF-8", R"({"bytes": "61 c0 af 62"})",
         "a\xC0\xAF"
         "b"},
        {"truncated UTF-8", R"({"bytes": "636166e282"})", "caf\xE2\x82"},
        {"valid UTF-8 as bytes", R"({"bytes": "c3 a9 74 c3 a9"})", R"(\u00e9t\u00e9)"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.what);
        writeFile(library / "library.json", R"({"accounts": [{"id": "A", "name": )" + form.library +
                                                R"(, "folders": [{"id": "F", "name": )" + form.library + R"(}]}],
              "notes": [{"id": "N", "folder": "F", "name": )" +
                                                form.library + R"(, "body": )" + form.library + R"(,
                         "attachments": [{"id": "a", "name": )" +
                                                form.library + R"(, "file": "f"}]},
                        {"id": "Z", "folder": "F", "name": "After", "body": "<div>after</div>"}]})");
        writeFile(library / "f", "bytes");

        auto scan = script("scan.js");
        ASSERT_EQ(scan.status, 0) << scan.err;
        for (const char* key : {R"({"id":"A","name":")", R"({"id":"F","name":")", R"("locked":false,"name":")"}) {
            EXPECT_NE(scan.out.find(key + form.answer + "\""), std::string::npos) << key << "\n" << scan.out;
        }

        auto exported = exportNotes({"N", "Z"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        for (const char* key : {R"({"id":"N","name":")", R"("body":")", R"("attachments":[{"name":")"}) {
            EXPECT_NE(exported.out.find(key + form.answer + "\""), std::string::npos) << key << "\n" << exported.out;
        }
        EXPECT_NE(exported.out.find(R"({"id":"Z","name":"After")"), std::string::npos);
        // the attachment's file takes a name the file system can hold: no
        // lone surrogate, no NUL
        const auto saved = exported.out.find(R"("savedPath":")");
        ASSERT_NE(saved, std::string::npos);
        const std::string path = exported.out.substr(saved + 13, exported.out.find('"', saved + 13) - saved - 13);
        for (const char* bad : {"\\ud8", "\\udc", "\\u0000"}) {
            EXPECT_EQ(path.find(bad), std::string::npos) << path;
        }
    }
}

// Without properties(), the folder's reads serve the notes it lists; what
// fails there, and a note it doesn't list, is read note by note.
TEST_F(NotesScripts, WithoutRecordsTheFoldersReadsServeItsNotesAndFaultsStayWithTheirNote) {
    setApp(R"({"propertiesError": {"number": -1708, "message": "Event not handled."}})");
    writeFile(
        library / "library.json",
        R"({"accounts": [{"id": "A", "name": "A", "folders": [{"id": "F", "name": "F"}, {"id": "G", "name": "G"}]}],
                  "notes": [
                    {"id": "N1", "folder": "F", "name": "One", "modified": "2024-01-02T00:00:00Z", "body": "<div>1</div>"},
                    {"id": "N2", "folder": "F", "name": "Two", "bodyError": {"number": -1712, "message": "Timed out."}},
                    {"id": "N3", "folder": "F", "name": "Three", "locked": true},
                    {"id": "N4", "folder": "G", "name": "Moved", "body": "<div>4</div>"}]})");
    for (const auto& ids : std::vector<std::vector<std::string>>{{"N1", "N2", "N3"}, {"N3", "N1", "N4", "N2"}}) {
        SCOPED_TRACE(ids.size() == 3 ? "the whole folder" : "with a note the folder doesn't list");
        std::vector<std::string> arguments{"--folder=F"};
        arguments.insert(arguments.end(), ids.begin(), ids.end());
        auto result = exportNotes(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> got;
        for (element entry : parse(result.out)["notes"].get_array()) {
            got[text(entry, "id")] = text(entry, "name") + " " +
                                     (has(entry, "locked") ? "locked"
                                      : has(entry, "body") ? text(entry, "body") + " " + text(entry, "modified")
                                                           : text(entry, "error"));
        }
        std::map<std::string, std::string> expected{{"N1", "One <div>1</div> 2024-01-02T00:00:00.000Z"},
                                                    {"N2", "Two Timed out. (-1712)"},
                                                    {"N3", "Three locked"}};
        if (ids.size() == 4) {
            expected["N4"] = "Moved <div>4</div> <absent>";
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_F(NotesScripts, SavedFilesTakeTheShapeTheLibraryAsksFor) {
    struct Case {
        const char* savedAs;
        std::function<void(const fs::path&)> check;
    };
    const fs::path file = library / "f";
    const std::vector<Case> cases = {
        {"outside",
         [&](const fs::path& saved) {
             ASSERT_TRUE(fs::is_symlink(saved));
             fs::path target = fs::read_symlink(saved);
             EXPECT_NE(fs::weakly_canonical(target).string().rfind(fs::canonical(work).string() + "/", 0), 0u);
             EXPECT_EQ(readFile(target), "bytes");
         }},
        {"symlink",
         [&](const fs::path& saved) {
             ASSERT_TRUE(fs::is_symlink(saved));
             EXPECT_TRUE(fs::equivalent(saved, file));
         }},
        {"hardlink",
         [&](const fs::path& saved) {
             EXPECT_FALSE(fs::is_symlink(saved));
             EXPECT_EQ(fs::hard_link_count(saved), 2u);
             EXPECT_EQ(readFile(saved), "bytes");
         }},
        {"empty",
         [&](const fs::path& saved) {
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(saved)));
             EXPECT_EQ(fs::file_size(saved), 0u);
         }},
    };
    writeFile(file, "bytes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.savedAs);
        writeFile(library / "library.json",
                  oneFolderLibrary({std::string(R"({"id": "N", "name": "n", "body": "", "attachments": [
                      {"id": "a1", "name": "x.png", "file": "f", "savedAs": ")") +
                                    c.savedAs + "\"}]}"}));
        auto result = exportNotes({"N"});
        ASSERT_EQ(result.status, 0) << result.err;
        element attachment = parse(result.out)["notes"].at(0)["attachments"].at(0).value();
        EXPECT_FALSE(has(attachment, "error"));
        fs::path saved = text(attachment, "savedPath");
        EXPECT_EQ(fs::canonical(saved.parent_path().parent_path()), fs::canonical(work));
        c.check(saved);
    }
    EXPECT_EQ(readFile(file), "bytes");
}

TEST_F(NotesScripts, AnExportRunFailsAsAWholeOnTheConfiguredCall) {
    struct Case {
        const char* error;
        const char* printed;
    };
    const std::vector<Case> cases = {
        {R"({"number": -2700, "message": "x", "onCall": 2})", "Error: Error: x (-2700)"},
        {R"({"number": -10000, "message": "Handler failed.", "onCall": 2})", "Error: Error: Handler failed. (-10000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        fs::remove(library / "runtime-state.json");
        setApp(std::string(R"({"exportCallError": )") + c.error + "}");
        EXPECT_EQ(exportNotes({note("107")}).status, 0);
        auto failed = exportNotes({note("107")});
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(failed.err, scriptPath("export.js").string() + ": execution error: " + c.printed + "\n");
        auto next = exportNotes({note("107")});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_NE(readFile(library / "runtime-state.json").find("\"exportCalls\":3"), std::string::npos);
    }
}

TEST_F(NotesScripts, DamagedFolderParentsReachTheScanAsNotesGivesThem) {
    writeFile(library / "library.json", R"({"accounts": [
        {"id": "A", "name": "A", "folders": [
            {"id": "Self", "name": "Self", "container": "Self"},
            {"id": "Away", "name": "Away", "container": "G"},
            {"id": "L1", "name": "L1", "container": "L2"},
            {"id": "L2", "name": "L2", "container": "L1"},
            {"id": "Top", "name": "Top", "folders": [{"id": "Up", "name": "Up", "container": "A"}]}]},
        {"id": "B", "name": "B", "folders": [{"id": "G", "name": "G"}]}],
      "notes": [{"id": "N", "folder": "Away", "name": "n", "body": ""}]})");
    auto result = script("scan.js");
    ASSERT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::map<std::string, std::string>> parents; // account -> folder -> parent
    for (element account : parse(result.out)["accounts"].get_array()) {
        for (element folder : account["folders"].get_array()) {
            parents[text(account, "id")][text(folder, "id")] = text(folder, "parentId");
        }
    }
    using Parents = std::map<std::string, std::string>;
    EXPECT_EQ(parents["A"], (Parents{{"Self", "<absent>"},
                                     {"Away", "<absent>"},
                                     {"L1", "L2"},
                                     {"L2", "L1"},
                                     {"Top", "<absent>"},
                                     {"Up", "<absent>"}}));
    // the other account's folder lists it as its child
    EXPECT_EQ(parents["B"], (Parents{{"G", "<absent>"}, {"Away", "G"}}));

    auto answer = run(binDir() / "osascript",
                      {"-l", "JavaScript", "-e",
                       "var f = Application('Notes').folders; [f.byId('Self').container().id(), "
                       "f.byId('Away').container().id(), f.byId('Up').container().id()].join(' ')"},
                      {{"QUILLMERE_NOTES_LIBRARY", library.string()}});
    EXPECT_EQ(answer.out, "Self G A\n") << answer.err;
}

// A library of `folders` folders, nested in chains of three, each holding
// `notes` notes (every fifth one locked) with `attachmentsPerNote` each.
std::string generatedLibrary(int folders, int notes, int attachmentsPerNote = 0) {
    std::function<std::string(int)> chain = [&](int f) {
        std::string folder = R"({"id": "F)" + std::to_string(f) + R"(", "name": "Folder )" + std::to_string(f) + "\"";
        if ((f + 1) % 3 != 0 && f + 1 < folders) {
            folder += R"(, "folders": [)" + chain(f + 1) + "]";
        }
        return folder + "}";
    };
    std::string accountFolders;
    for (int f = 0; f < folders; f += 3) {
        accountFolders += (f == 0 ? "" : ",") + chain(f);
    }
    std::string noteList;
    for (int f = 0; f < folders; ++f) {
        for (int n = 0; n < notes; ++n) {
            std::string id = std::to_string(f) + "-" + std::to_string(n);
            noteList += (noteList.empty() ? "" : ",") + std::string(R"({"id": "N)") + id + R"(", "folder": "F)" +
                        std::to_string(f) + R"(", "name": "Note )" + id +
                        R"(", "created": "2024-01-01T00:00:00Z", "modified": "2024-01-02T00:00:00Z", "locked": )" +
                        (n % 5 == 4 ? "true" : "false") + R"(, "body": "<div>text</div>", "attachments": [)";
            for (int a = 0; a < attachmentsPerNote; ++a) {
                noteList += (a == 0 ? "" : ",") + std::string(R"({"id": "A)") + id + "-" + std::to_string(a) +
                            R"(", "name": "image.png", "file": "files/one.png"})";
            }
            noteList += "]}";
        }
    }
    return R"({"accounts": [{"id": "A", "name": "Account", "folders": [)" + accountFolders + R"(]}], "notes": [)" +
           noteList + "]}";
}

TEST_F(NotesScripts, ScanCostsAFixedNumberOfEventsPerFolderWhateverItHolds) {
    for (int folders : {1, 3, 12}) {
        std::vector<long> counts;
        for (int notes : {0, 2, 150}) {
            SCOPED_TRACE(std::to_string(folders) + " folders of " + std::to_string(notes) + " notes");
            writeFile(library / "library.json", generatedLibrary(folders, notes));
            auto result = script("scan.js");
            ASSERT_EQ(result.status, 0) << result.err;
            auto scanned = parse(result.out)["accounts"].at(0)["folders"].get_array();
            ASSERT_EQ(scanned.size(), static_cast<std::size_t>(folders));
            EXPECT_EQ(scanned.at(static_cast<std::size_t>(folders - 1))["notes"].get_array().size(),
                      static_cast<std::size_t>(notes));
            long count = lastEventCount();
            // accounts: ids and names; the account's folders: ids and names,
            // their subfolders and their notes' ids; the account's notes: ids,
            // lock states, titles, dates, attachments and ids again; or per
            // folder (a looser bound than all that)
            EXPECT_LE(count, 4 + 7L * folders);
            counts.push_back(count);
        }
        EXPECT_EQ(counts[1], counts[2]) << "the number of notes must not change the cost";
    }
}

TEST_F(NotesScripts, ExportCostsAFixedNumberOfEventsPerNoteAndAttachment) {
    struct Case {
        const char* what;
        const char* app;
        int attachmentsPerNote;
        long events;
        // the notes go as the scan saw them, not by their ids alone
        bool fromScan = false;
        // the batch names its folder, of this many notes (the batch is its first 20)
        int folderNotes = 0;
    };
    const char* noRecords = R"({"propertiesError": {"number": -1708, "message": "Event not handled."}})";
    // 16 open notes and 4 locked ones in a batch of 20
    const std::vector<Case> cases = {
        // what the scan saw of them: a note's record, and a save for each
        // attachment
        {"records, from the scan", "{}", 0, 16 * 1 + 4 * 1, true},
        {"records, from the scan, three attachments", "{}", 3, 16 * (1 + 3) + 4 * 1, true},
        // an open note: its record (properties()) and its attachments' ids;
        // a locked one: its record only
        {"records", "{}", 0, 16 * 2 + 4 * 1},
        // plus the lone attachment's record and its save
        {"records, one attachment", "{}", 1, 16 * (2 + 1 + 1) + 4 * 1},
        // plus the names and URLs of all of them, and a save each
        {"records, three attachments", "{}", 3, 16 * (2 + 2 + 3) + 4 * 1},
        // Notes refuses properties(): the first note pays for asking, then
        // every note is read one property at a time: lock state, name, two
        // dates, body and attachment ids; a locked one lock state, name and
        // the (empty) body
        {"no records", noRecords, 0, 1 + 16 * 6 + 4 * 3},
        {"no records, one attachment", noRecords, 1, 1 + 16 * (6 + 2 + 1) + 4 * 3},
        // Notes refuses properties() and the batch names its folder: the
        // first note pays for asking, then the folder's notes' ids, lock
        // states, names and two dates, one event each for all of them, and,
        // as the batch holds the whole folder, their bodies in one more;
        // and, without the scan's record, each open note's attachment ids
        {"no records, the whole folder", noRecords, 0, 1 + 6 + 16, false, 20},
        {"no records, the whole folder, as the scan saw it", noRecords, 3, 1 + 6 + 16 * 3, true, 20},
        // else each note's body on its own, a locked one's too
        {"no records, part of the folder, as the scan saw it", noRecords, 0, 1 + 5 + 20, true, 40},
        {"no records, three attachments", noRecords, 3, 1 + 16 * (6 + 2 + 3) + 4 * 3},
    };
    std::vector<std::string> ids;
    for (int n = 0; n < 20; ++n) {
        ids.push_back("N0-" + std::to_string(n));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setApp(c.app);
        writeFile(library / "library.json",
                  generatedLibrary(1, c.folderNotes > 0 ? c.folderNotes : 20, c.attachmentsPerNote));
        std::vector<std::string> arguments = ids;
        if (c.fromScan) {
            auto scanned = script("scan.js");
            ASSERT_EQ(scanned.status, 0) << scanned.err;
            arguments.clear();
            for (element n : parse(scanned.out)["accounts"].at(0)["folders"].at(0)["notes"].get_array()) {
                if (arguments.size() < 20) {
                    arguments.push_back(simdjson::minify(n));
                }
            }
        }
        if (c.folderNotes > 0) {
            arguments.insert(arguments.begin(), "--folder=F0");
        }
        auto result = exportNotes(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(lastEventCount(), c.events);
        // whichever way it was read, the answer is the same
        auto notes = parse(result.out)["notes"].get_array();
        ASSERT_EQ(notes.size(), 20u);
        for (std::size_t n = 0; n < 20; ++n) {
            element entry = notes.at(n);
            EXPECT_EQ(text(entry, "name"), "Note 0-" + std::to_string(n));
            if (n % 5 == 4) {
                EXPECT_TRUE(entry["locked"].get_bool().value());
                EXPECT_FALSE(has(entry, "body"));
                continue;
            }
            EXPECT_EQ(text(entry, "body"), "<div>text</div>");
            EXPECT_EQ(text(entry, "created"), "2024-01-01T00:00:00.000Z");
            EXPECT_EQ(text(entry, "modified"), "2024-01-02T00:00:00.000Z");
            EXPECT_FALSE(has(entry, "error"));
            if (c.attachmentsPerNote == 0) {
                EXPECT_FALSE(has(entry, "attachments"));
            } else {
                auto attachments = entry["attachments"].get_array();
                ASSERT_EQ(attachments.size(), static_cast<std::size_t>(c.attachmentsPerNote));
                for (element a : attachments) {
                    EXPECT_EQ(text(a, "name"), "image.png");
                    EXPECT_EQ(fs::path(text(a, "savedPath")).filename(), "image.png");
                }
            }
        }
    }
}

TEST_F(NotesScripts, SmartFoldersAreToldFromTheListingsAndNotesIsAskedOnlyWhereTheyCantTell) {
    struct Case {
        const char* what;
        std::string accounts;
        std::string notes;
        // folder -> its own notes' ids, or "smart <otherCount>", or "error"
        std::map<std::string, std::string> folders;
        long events;
    };
    auto note = [](const char* id, const char* folder) {
        return std::string(R"({"id": ")") + id + R"(", "folder": ")" + folder + R"(", "name": ")" + id + "\"}";
    };
    // accounts: ids and names; each account: its folders' ids and names,
    // their subfolders and their notes' ids (`listings`: a nested read each,
    // or, after the notes' one failed, one event per folder for its notes);
    // the notes' lock states
    // and titles: three events for the account, or two for its one folder
    // with notes; their modification dates and attachment ids (`facts`):
    // two more, for the account or that folder; then their ids once more,
    // to know all of that is theirs; each note Notes is asked about: two
    const long facts = 2 + 1;
    const long listings = 2;
    const std::vector<Case> cases = {
        {"a smart folder showing notes of folders that each list a note of their own",
         R"([{"id": "A", "name": "A", "folders": [{"id": "R1", "name": "R1"}, {"id": "R2", "name": "R2"},
             {"id": "S", "name": "S", "notes": ["N1", "N3"]}]}])",
         note("N1", "R1") + "," + note("N2", "R1") + "," + note("N3", "R2") + "," + note("N4", "R2"),
         {{"R1", "N1 N2"}, {"R2", "N3 N4"}, {"S", "smart 2"}},
         2 + 2 + listings + 3 + facts},
        {"a smart folder showing every note of a folder: Notes is asked where one lives",
         R"([{"id": "A", "name": "A", "folders": [{"id": "R1", "name": "R1"},
             {"id": "S", "name": "S", "notes": ["N1", "N2"]}]}])",
         note("N1", "R1") + "," + note("N2", "R1"),
         {{"R1", "N1 N2"}, {"S", "smart 2"}},
         2 + 2 + listings + 2 + facts + 2},
        {"an ordinary folder that also lists a note of another folder",
         R"([{"id": "A", "name": "A", "folders": [{"id": "R", "name": "R"},
             {"id": "F", "name": "F", "notes": ["O", "X"]}, {"id": "S", "name": "S", "notes": ["O", "Y"]}]}])",
         note("X", "R") + "," + note("Y", "R") + "," + note("Z", "R") + "," + note("O", "F"),
         {{"R", "X Y Z"}, {"F", "O X"}, {"S", "smart 2"}},
         2 + 2 + listings + 3 + facts + 2},
        {"a listing failed: folders sharing notes with others are asked about",
         R"([{"id": "A", "name": "A", "folders": [{"id": "R1", "name": "R1"},
             {"id": "Broken", "name": "Broken", "listingError": {"number": -1712, "message": "AppleEvent timed out."}},
             {"id": "S", "name": "S", "notes": ["N2", "N1"]}, {"id": "E", "name": "E"}, {"id": "R2", "name": "R2"}]}])",
         note("N1", "R1") + "," + note("N2", "Broken") + "," + note("N3", "R2"),
         {{"R1", "N1"}, {"Broken", "error"}, {"S", "smart 2"}, {"E", ""}, {"R2", "N3"}},
         2 + 2 + listings + 5 + 3 + facts + 2 + 2},
        // it may be a smart folder showing notes of the folder that failed:
        // exported as a folder, those notes are not lost with the listing
        {"a listing failed: a folder whose notes no other folder lists is taken as it is",
         R"([{"id": "A", "name": "A", "folders": [
             {"id": "Broken", "name": "Broken", "listingError": {"number": -1728, "message": "Can't get object."}},
             {"id": "S", "name": "S", "notes": ["N2"]}]}])",
         note("N2", "Broken"),
         {{"Broken", "error"}, {"S", "N2"}},
         2 + 2 + listings + 2 + 2 + facts},
        // the folder reads the titles and lock states the account's reads missed
        {"a note of another account among a folder's own",
         R"([{"id": "A", "name": "A", "folders": [{"id": "R1", "name": "R1"}]},
             {"id": "B", "name": "B", "folders": [{"id": "G", "name": "G", "notes": ["N2", "N1"]},
                                                  {"id": "G2", "name": "G2"}]}])",
         note("N1", "R1") + "," + note("N2", "G") + "," + note("N4", "G2"),
         {{"R1", "N1"}, {"G", "N2 N1"}, {"G2", "N4"}},
         2 + (2 + listings + 2 + facts) + (2 + listings + 3 + facts + 2 + facts)},
        {"two folders that both list one note beside their own",
         R"([{"id": "A", "name": "A", "folders": [{"id": "R1", "name": "R1", "notes": ["N1", "N2"]},
             {"id": "R2", "name": "R2", "notes": ["N2", "N3"]}]}])",
         note("N1", "R1") + "," + note("N2", "R1") + "," + note("N3", "R2"),
         {{"R1", "N1 N2"}, {"R2", "N2 N3"}},
         2 + 2 + listings + 3 + facts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(library / "library.json", R"({"accounts": )" + c.accounts + R"(, "notes": [)" + c.notes + "]}");
        auto result = script("scan.js");
        ASSERT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> folders;
        for (element account : parse(result.out)["accounts"].get_array()) {
            for (element folder : account["folders"].get_array()) {
                std::string own;
                for (element n : folder["notes"].get_array()) {
                    own += (own.empty() ? "" : " ") + text(n, "id");
                    EXPECT_EQ(text(n, "name"), text(n, "id"));
                }
                std::int64_t others = folder["otherCount"].get_int64().value();
                folders[text(folder, "id")] = has(folder, "error") ? "error"
                                              : others > 0         ? "smart " + std::to_string(others)
                                                                   : own;
            }
        }
        EXPECT_EQ(folders, c.folders);
        EXPECT_EQ(lastEventCount(), c.events);
    }
}

TEST_F(NotesScripts, TheScanIsTheSameWhetherAnAccountListsEveryFolderOrOnlyItsTopOnes) {
    simdjson::dom::parser other;
    element expected = other.load((dataDir() / "expected-scan.json").string());
    setApp(R"({"accountFoldersTopLevel": true})");
    auto result = script("scan.js");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(simdjson::minify(parse(result.out)), simdjson::minify(expected));

    for (bool topOnly : {false, true}) {
        SCOPED_TRACE(topOnly ? "top-level folders only" : "every folder");
        setApp(std::string(R"({"accountFoldersTopLevel": )") + (topOnly ? "true" : "false") + "}");
        writeFile(library / "library.json", generatedLibrary(12, 5));
        ASSERT_EQ(script("scan.js").status, 0);
        // 12 folders in 4 chains of three; the account's notes: ids, lock
        // states, titles, modification dates, attachment ids, and the ids
        // again. Listing every folder, the account reads all subfolders and
        // all folders' notes in a nested read each; listing only the 4 top
        // ones, it reads theirs so (and the new subfolders' names), and
        // each of the 8 folders below lists its subfolders and its notes
        // itself, with the names of its new subfolders where it has one
        EXPECT_EQ(lastEventCount(), 2 + 2 + 6 + (topOnly ? (2 + 1) + 8 * 2 + 4 : 2));
    }
}

TEST_F(NotesScripts, WhenAnAccountsNotesCantBeReadAtOnceEachFolderReadsItsOwn) {
    simdjson::dom::parser other;
    element expected = other.load((dataDir() / "expected-scan.json").string());
    const std::string json = readFile(library / "library.json");
    const std::string account = R"("id": "x-coredata://T/ICAccount/p1",)";
    auto at = json.find(account);
    ASSERT_NE(at, std::string::npos);
    for (const char* number : {"-1712", "-1728"}) {
        SCOPED_TRACE(number);
        std::string faulty = json;
        faulty.insert(at + account.size(),
                      std::string(R"( "listingError": {"number": )") + number + R"(, "message": "No."},)");
        writeFile(library / "library.json", faulty);
        auto result = script("scan.js");
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(simdjson::minify(parse(result.out)), simdjson::minify(expected));
    }

    std::string generated = generatedLibrary(12, 5);
    generated.insert(generated.find(R"("name": "Account")"), R"("listingError": {"number": -1712}, )");
    writeFile(library / "library.json", generated);
    ASSERT_EQ(script("scan.js").status, 0);
    // the account's note ids fail; then two events for each folder's lock
    // states and titles, two for its notes' modification dates and
    // attachment ids, and its ids again
    EXPECT_EQ(lastEventCount(), 2 + 2 + 2 + 1 + 12 * 2 + 12 * 3);
}

TEST_F(NotesScripts, TheHostCountsAnEventForEachCallThatReachesNotes) {
    struct Case {
        std::string statement;
        long events;
    };
    const std::string id = "'x-coredata://T/ICNote/p101'";
    const std::vector<Case> cases = {
        {"var app = Application('Notes'); app.running(); app.notes.byId(" + id + "); Path('/tmp/x'); 0", 0},
        {"Application('Notes').notes.byId(" + id + ").name()", 1},
        {"Application('Notes').notes.byId(" + id + ").properties().name", 1},
        {"Application('Notes').folders.byId('x-coredata://T/ICFolder/p10').notes.name().length", 1},
        {"Application('Notes').folders.byId('x-coredata://T/ICFolder/p10').notes.length", 1},
        {"Application('Notes').notes.byId(" + id + ").container().id()", 2},
        {"Application('Notes').notes.byId(" + id + ").attachments()[0].name()", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        auto result =
            run(binDir() / "osascript", {"-l", "JavaScript", "-e", c.statement},
                {{"QUILLMERE_NOTES_LIBRARY", library.string()}, {"QUILLMERE_APPLE_EVENTS_FILE", events.string()}});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(lastEventCount(), c.events);
    }
}

// A library that changes in the middle of a scan, right after each of its
// events in turn: every note the scan gives carries its own title, lock
// state, modification date and attachments, never a neighbour's, whether
// the account's reads or each folder's serve it.
TEST_F(NotesScripts, NotesChangedBetweenTheScansReadsNeverPairANoteWithAnothersFacts) {
    struct Facts {
        std::string folder;
        bool locked;
        std::set<std::string> modified; // the dates it may have had while read
        std::string attachments;        // "id=name id=name"
    };
    // N1..N6 as the scan starts; N7 may arrive in F, first of all notes
    std::map<std::string, Facts> facts = {
        {"N1", {"F", false, {"2024-01-01T00:00:00.000Z"}, "N1-a=one.png"}},
        {"N2", {"F", false, {"2024-01-02T00:00:00.000Z"}, ""}},
        {"N3", {"F", true, {}, ""}},
        {"N4", {"G", false, {"2024-01-04T00:00:00.000Z", "2024-06-01T00:00:00.000Z"}, "N4-a=four.png N4-b=four.pdf"}},
        {"N5", {"G", true, {}, ""}},
        {"N6", {"G", false, {"2024-01-06T00:00:00.000Z"}, "N6-a=six.png"}},
        {"N7", {"F", false, {"2024-06-02T00:00:00.000Z"}, "N7-a=seven.png"}},
    };
    auto noteJSON = [&](const std::string& id) {
        const Facts& f = facts.at(id);
        std::string attachments;
        std::istringstream list(f.attachments);
        for (std::string pair; list >> pair;) {
            auto eq = pair.find('=');
            attachments += (attachments.empty() ? "" : ",") + std::string(R"({"id": ")") + pair.substr(0, eq) +
                           R"(", "name": ")" + pair.substr(eq + 1) + R"(", "file": "files/one.png"})";
        }
        return R"({"id": ")" + id + R"(", "folder": ")" + f.folder + R"(", "name": "Title )" + id + R"(", "locked": )" +
               (f.locked ? "true" : "false") + R"(, "modified": ")" +
               (f.locked ? std::string("2024-01-09T00:00:00Z") : f.modified.begin()->substr(0, 19) + "Z") +
               R"(", "body": "<div>x</div>", "attachments": [)" + attachments + "]}";
    };
    const std::string accountReads = R"("id": "A", "name": "A")";
    const std::string perFolder = R"("id": "A", "name": "A", "listingError": {"number": -1712, "message": "Slow."})";
    auto libraryOf = [&](const std::string& account) {
        return R"({"accounts": [{)" + account + R"(, "folders": [{"id": "F", "name": "F"}, {"id": "G", "name": "G"}]}],
                   "notes": [)" +
               noteJSON("N1") + "," + noteJSON("N2") + "," + noteJSON("N3") + "," + noteJSON("N4") + "," +
               noteJSON("N5") + "," + noteJSON("N6") + "]}";
    };
    struct Change {
        const char* what;
        std::string json;  // the change, without its "event"
        std::string gone;  // the note the change may take away
        std::string early; // what a scan shows when it comes before any note is read: note=date, or -note
    };
    const std::vector<Change> changes = {
        {"a note added first", R"("add": )" + noteJSON("N7") + R"(, "at": 0)", "", "N7=2024-06-02T00:00:00.000Z"},
        {"the first note removed", R"("remove": "N1")", "N1", "-N1"},
        {"a note's date changed, shown first", R"("modify": "N4", "modified": "2024-06-01T00:00:00Z", "at": 0)", "",
         "N4=2024-06-01T00:00:00.000Z"},
        {"a note removed, and the next read fails to convert the list",
         R"("remove": "N2", "failNextNotesRead": {"number": -1700, "message": "Can't convert types."})", "N2", "-N2"},
    };
    // a change after each event from the last one before any note is read;
    // each change on a thread and in a library of its own, as each run is
    // a process of its own
    auto sweep = [&](const Change& change, const fs::path& dir) {
        fs::create_directories(dir);
        fs::copy(library / "files", dir / "files", fs::copy_options::recursive);
        const std::map<std::string, std::string> env{{"QUILLMERE_NOTES_LIBRARY", dir.string()},
                                                     {"QUILLMERE_APPLE_EVENTS_FILE", (dir / "events").string()}};
        const std::vector<std::string> scan{"-l", "JavaScript", scriptPath("scan.js").string()};
        for (const auto& [mode, account] :
             {std::pair{"the account's reads", accountReads}, {"each folder's", perFolder}}) {
            writeFile(dir / "library.json", libraryOf(account));
            writeFile(dir / "app.json", "{}");
            fs::remove(dir / "events");
            ASSERT_EQ(run(binDir() / "osascript", scan, env).status, 0);
            const long unchanged = std::stol(readFile(dir / "events"));
            // accounts, the account's folders, their subfolders, their notes
            const long firstNotesRead = 2 + 2 + 1 + 1;
            for (long event = firstNotesRead - 1; event <= unchanged; ++event) {
                SCOPED_TRACE(std::string(mode) + ", " + change.what + " after event " + std::to_string(event));
                writeFile(dir / "app.json",
                          R"({"changeAfterEvents": {"event": )" + std::to_string(event) + ", " + change.json + "}}");
                auto result = run(binDir() / "osascript", scan, env);
                ASSERT_EQ(result.status, 0) << result.err;
                simdjson::dom::parser own;
                element answer;
                ASSERT_EQ(own.parse(simdjson::padded_string(result.out)).get(answer), simdjson::SUCCESS);
                std::set<std::string> seen;
                std::map<std::string, std::string> dates;
                for (element folder : answer["accounts"].at(0)["folders"].get_array()) {
                    EXPECT_FALSE(has(folder, "error")) << text(folder, "error");
                    for (element n : folder["notes"].get_array()) {
                        const std::string id = text(n, "id");
                        ASSERT_TRUE(facts.count(id)) << id;
                        const Facts& f = facts.at(id);
                        EXPECT_TRUE(seen.insert(id).second) << id;
                        EXPECT_EQ(text(folder, "id"), f.folder) << id;
                        EXPECT_EQ(text(n, "name"), "Title " + id);
                        EXPECT_EQ(n["locked"].get_bool().value(), f.locked) << id;
                        if (f.locked) {
                            EXPECT_FALSE(has(n, "modified")) << id;
                            continue;
                        }
                        dates[id] = text(n, "modified");
                        EXPECT_TRUE(f.modified.count(dates[id])) << id << " " << dates[id];
                        std::string attachments;
                        if (has(n, "attachments")) {
                            for (element a : n["attachments"].get_array()) {
                                attachments += (attachments.empty() ? "" : " ") + text(a, "id") + "=" + text(a, "name");
                            }
                        }
                        EXPECT_EQ(attachments, f.attachments) << id;
                    }
                }
                // every note there all along is in the scan
                for (const char* id : {"N1", "N2", "N3", "N4", "N5", "N6"}) {
                    EXPECT_TRUE(seen.count(id) || change.gone == id) << id;
                }
                // and the library did change
                if (event == firstNotesRead - 1) {
                    const auto eq = change.early.find('=');
                    if (change.early.front() == '-') {
                        EXPECT_FALSE(seen.count(change.early.substr(1)));
                    } else {
                        EXPECT_EQ(dates[change.early.substr(0, eq)], change.early.substr(eq + 1));
                    }
                }
            }
        }
    };
    std::vector<std::future<void>> sweeps;
    for (std::size_t c = 0; c < changes.size(); ++c) {
        sweeps.push_back(std::async(std::launch::async, sweep, std::cref(changes[c]),
                                    temp.path() / ("library-" + std::to_string(c))));
    }
    for (auto& s : sweeps) {
        s.get();
    }
}

// A folder whose notes change after every event is read a few times, then
// given up with an error that says why; the other folder is scanned whole.
TEST_F(NotesScripts, AFolderWhoseNotesKeepChangingWhileReadGetsAnErrorSayingSo) {
    for (const char* account : {R"("id": "A", "name": "A")",
                                R"("id": "A", "name": "A", "listingError": {"number": -1712, "message": "Slow."})"}) {
        SCOPED_TRACE(account);
        writeFile(library / "library.json", std::string(R"({"accounts": [{)") + account +
                                                R"(, "folders": [{"id": "F", "name": "F"}, {"id": "G", "name": "G"}]}],
              "notes": [{"id": "N1", "folder": "F", "name": "one"}, {"id": "N2", "folder": "F", "name": "two"},
                        {"id": "N3", "folder": "G", "name": "three"}, {"id": "N4", "folder": "G", "name": "four"}]})");
        // from the sixth event on, a note arrives in F after every event
        std::string changes;
        for (int event = 6; event < 80; ++event) {
            changes += (changes.empty() ? "" : ",") + std::string(R"({"event": )") + std::to_string(event) +
                       R"(, "add": {"id": "X)" + std::to_string(event) +
                       R"(", "folder": "F", "name": "new"}, "at": 0})";
        }
        setApp(R"({"changeAfterEvents": [)" + changes + "]}");
        auto result = script("scan.js");
        ASSERT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> folders;
        for (element folder : parse(result.out)["accounts"].at(0)["folders"].get_array()) {
            std::string own;
            for (element n : folder["notes"].get_array()) {
                own += (own.empty() ? "" : " ") + text(n, "id") + "=" + text(n, "name");
            }
            folders[text(folder, "id")] = has(folder, "error") ? text(folder, "error") : own;
        }
        EXPECT_EQ(folders,
                  (std::map<std::string, std::string>{{"F", "Notes changed the folder's notes while they were read."},
                                                      {"G", "N3=three N4=four"}}));
        EXPECT_LT(lastEventCount(), 60);
    }
}

TEST_F(NotesScripts, TheSampleLibraryScansAndExportsCompletely) {
    fs::remove_all(library);
    fs::copy(binDir() / "sample-library", library, fs::copy_options::recursive);
    fs::remove(library / "runtime-state.json");
    auto scan = script("scan.js");
    ASSERT_EQ(scan.status, 0) << scan.err;
    element accounts = parse(scan.out)["accounts"];
    std::vector<std::string> names;
    std::vector<std::string> ids;
    int smart = 0, failing = 0, locked = 0;
    for (element account : accounts.get_array()) {
        names.push_back(text(account, "name"));
        for (element folder : account["folders"].get_array()) {
            auto notes = folder["notes"].get_array();
            if (notes.size() == 0 && folder["otherCount"].get_int64().value() > 0) {
                ++smart;
            }
            if (has(folder, "error")) {
                ++failing;
            }
            for (element n : notes) {
                ids.push_back(text(n, "id"));
                locked += n["locked"].get_bool().value() ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"iCloud", "On My Mac", "Gmail"}));
    EXPECT_EQ(smart, 1);
    EXPECT_EQ(failing, 1);
    EXPECT_EQ(locked, 2);

    std::size_t answered = 0;
    for (std::size_t start = 0; start < ids.size(); start += 20) {
        std::vector<std::string> batch(ids.begin() + static_cast<long>(start),
                                       ids.begin() + static_cast<long>(std::min(ids.size(), start + 20)));
        auto result = exportNotes(batch);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(isAscii(result.out));
        answered += parse(result.out)["notes"].get_array().size();
    }
    EXPECT_EQ(answered, ids.size());
}

TEST_F(NotesScripts, TheHostFailsUnknownCallsAndPlainErrorsTheWayJXADoes) {
    struct Case {
        std::string statement;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"throw new Error('x')", "-e: execution error: Error: Error: x (-2700)\n"},
        {"Application('Notes').notes.whose({name: 'x'})", "(-2700)"},
        // an error of Notes names its kind twice, as a thrown Error does
        {"Application('Notes').notes.byId('nope').name()",
         "-e: execution error: Error: Error: Can't get object. (-1728)\n"},
        {"Application('Notes').folders[99].name()", "-e: execution error: Error: Error: Can't get object. (-1728)\n"},
        {"Application('Notes').save(Application('Notes').notes[0], {in: Path('/tmp/x')})", "(-10000)"},
        {"Application('Mail')", "(-2700)"},
        // forms Notes isn't known to answer: refused, not guessed at
        {"Application('Notes').folders[0].container.id()", "(-2700)"},
        {"Application('Notes').notes.properties()", "(-2700)"},
        {"Application('Notes').properties()", "(-2700)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        auto result = run(binDir() / "osascript", {"-l", "JavaScript", "-e", c.statement},
                          {{"QUILLMERE_NOTES_LIBRARY", library.string()}});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    }
    auto fine = run(binDir() / "osascript",
                    {"-l", "JavaScript", "-e",
                     "var app = Application('Notes'); console.log('to stderr');"
                     "app.folders.byId('x-coredata://T/ICFolder/p11').container().name() + ' ' + app.running()"},
                    {{"QUILLMERE_NOTES_LIBRARY", library.string()}});
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(fine.out, "Inbox true\n");
    EXPECT_EQ(fine.err, "to stderr\n");
}

TEST_F(NotesScripts, FileVaultQueryAnswersFromTheLibrary) {
    const std::map<std::string, std::string> env{{"QUILLMERE_NOTES_LIBRARY", library.string()}};
    auto on = run(binDir() / "fdesetup", {"isactive"}, env);
    EXPECT_EQ(on.out, "true\n");
    EXPECT_EQ(on.status, 0);
    setApp(R"({"fileVault": false})");
    auto off = run(binDir() / "fdesetup", {"isactive"}, env);
    EXPECT_EQ(off.out, "false\n");
    EXPECT_NE(off.status, 0);
}

} // namespace
} // namespace quillmere::standintest
