#include "core/ExportReport.h"
#include "tests/support/TemporaryDirectory.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono;

const ExportReport::DateStyle usInUTC{"en_US", "UTC"};

system_clock::time_point runStart() {
    return system_clock::time_point(sys_days(year(2024) / March / 5) + hours(14) + minutes(7) + seconds(9));
}

std::string readData(const std::string& name) {
    return testing::readFile(std::filesystem::path(QUILLMERE_TEST_DATA_DIR) / name);
}

ExportReport::Note note(std::string title, std::optional<std::string> file = std::nullopt,
                        std::vector<std::string> missing = {}, std::string folder = "iCloud / Notes") {
    return {std::move(folder), std::move(title), std::move(file), std::move(missing)};
}

ExportReport::Problem problem(std::optional<std::string> title, std::string reason = "It failed.") {
    return {"iCloud / Notes", std::move(title), std::move(reason)};
}

TEST(ExportReport, StartsEmpty) {
    const ExportReport report(runStart(), "a plain folder (/tmp/x)");
    EXPECT_EQ(report.date, runStart());
    EXPECT_EQ(report.destination, "a plain folder (/tmp/x)");
    EXPECT_TRUE(report.warnings.empty() && report.complete.empty() && report.partial.empty() && report.locked.empty() &&
                report.errors.empty() && report.skippedFolders.empty());
    EXPECT_FALSE(report.stoppedEarly);
    EXPECT_EQ(report.extractedCount(), 0);
    EXPECT_EQ(report.notExtractedCount(), 0);
    EXPECT_EQ(ExportReport::fileName, "Export Report.md");
}

TEST(ExportReport, CountsAndSummary) {
    struct Case {
        int complete, partial, locked, noteErrors, folderErrors;
        std::int64_t extracted, notExtracted;
        const char* summary;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, "0 notes extracted."},
        {1, 0, 0, 0, 0, 1, 0, "1 note extracted."},
        {0, 1, 0, 0, 0, 1, 0, "1 note extracted."},
        {2, 1, 1, 1, 1, 3, 2, "3 notes extracted. 2 could not be."},
        {0, 0, 1, 0, 1, 0, 1, "0 notes extracted. 1 could not be."},
        {0, 0, 0, 0, 3, 0, 0, "0 notes extracted."},
        {1200, 4, 2, 1, 0, 1204, 3, "1,204 notes extracted. 3 could not be."},
        {0, 0, 1234, 0, 0, 0, 1234, "0 notes extracted. 1,234 could not be."},
    };
    for (const auto& c : cases) {
        ExportReport report(runStart(), "x");
        report.complete.assign(c.complete, note("a", "a.md"));
        report.partial.assign(c.partial, note("b", "b.md", {"an image"}));
        report.locked.assign(c.locked, note("c"));
        report.errors.assign(c.noteErrors, problem("d"));
        report.errors.insert(report.errors.end(), c.folderErrors, problem(std::nullopt));
        EXPECT_EQ(report.extractedCount(), c.extracted) << c.summary;
        EXPECT_EQ(report.notExtractedCount(), c.notExtracted) << c.summary;
        EXPECT_EQ(report.summary(), c.summary);
    }
}

// Notes a stopped run did not reach are counted on their own: with them,
// every planned note is in the summary.
TEST(ExportReport, NotesNotReachedAreCountedAndListed) {
    struct Case {
        int complete, noteErrors, notReached;
        const char* summary;
    };
    const Case cases[] = {
        {4, 0, 92, "4 notes extracted. 92 were not reached."},
        {0, 0, 1, "0 notes extracted. 1 was not reached."},
        {1, 2, 1200, "1 note extracted. 2 could not be. 1,200 were not reached."},
        {3, 1, 0, "3 notes extracted. 1 could not be."},
    };
    for (const auto& c : cases) {
        ExportReport report(runStart(), "x");
        report.complete.assign(c.complete, note("a", "a.md"));
        report.errors.assign(c.noteErrors, problem("d"));
        report.notReached.assign(c.notReached, problem("e", std::string(ExportReport::notReachedReason)));
        EXPECT_EQ(report.notReachedCount(), c.notReached);
        EXPECT_EQ(report.notExtractedCount(), c.noteErrors);
        EXPECT_EQ(report.summary(), c.summary);
    }

    ExportReport report(runStart(), "a plain folder (/tmp/x)");
    report.errors = {problem("Broken")};
    report.notReached = {{"iCloud / Work", "Plan [1]", std::string(ExportReport::notReachedReason)}};
    report.skippedFolders = {"iCloud / Recently Deleted (Recently Deleted)"};
    report.stoppedEarly = "You stopped it.";
    const std::string markdown = report.markdown(usInUTC);
    const std::string section = "\n## Not reached (1)\n\n"
                                "The export stopped before these notes. They are still only in Notes.\n\n"
                                "| Folder | Note | Reason |\n| --- | --- | --- |\n"
                                "| iCloud / Work | Plan \\[1\\] | The export stopped before this note. |\n";
    const auto at = markdown.find(section);
    ASSERT_NE(at, std::string::npos) << markdown;
    // After the errors, before the skipped folders.
    EXPECT_LT(markdown.find("\n## Errors (1)"), at);
    EXPECT_GT(markdown.find("\n## Folders skipped"), at);
    EXPECT_NE(markdown.find("\n**0 notes extracted. 1 could not be. 1 was not reached.**\n"), std::string::npos);
}

// An export that took notes from an earlier one says how many, and lists the
// notes edited there and those gone from Notes, before the skipped folders.
TEST(ExportReport, AnUpdateCountsTakenNotesAndListsEditedAndGoneOnes) {
    ExportReport report(runStart(), "a plain folder (/tmp/x)");
    report.complete = {note("One", "iCloud/Notes/One.md"), note("Two", "iCloud/Notes/Two.md")};
    report.taken = 1;
    report.editedEarlier = {{"iCloud / Notes", "Two", "iCloud/Notes/Two.md"}};
    report.goneFromNotes = {{"iCloud/Old", "Gone [1]", "iCloud/Old/Gone [1].md"}};
    report.skippedFolders = {"iCloud / Recently Deleted (Recently Deleted)"};
    const std::string markdown = report.markdown(usInUTC);
    EXPECT_NE(markdown.find("\n**2 notes extracted. 1 was taken from the earlier export.**\n"), std::string::npos)
        << markdown;
    const std::string edited =
        "\n## Edited in the earlier export (1)\n\n"
        "A file of each of these notes was changed in the earlier export after it was made. Quillmere left it as it "
        "is there and exported the note again from Notes.\n\n"
        "| Folder | Note | Changed file |\n| --- | --- | --- |\n"
        "| iCloud / Notes | Two | iCloud/Notes/Two.md |\n";
    const std::string gone = "\n## No longer in Notes (1)\n\n"
                             "These notes are in the earlier export but not in this one: Notes no longer has them in "
                             "a folder that is exported. The earlier export still holds them.\n\n"
                             "| Folder | Note | In the earlier export |\n| --- | --- | --- |\n"
                             "| iCloud/Old | Gone \\[1\\] | iCloud/Old/Gone \\[1\\].md |\n";
    const auto editedAt = markdown.find(edited);
    const auto goneAt = markdown.find(gone);
    ASSERT_NE(editedAt, std::string::npos) << markdown;
    ASSERT_NE(goneAt, std::string::npos) << markdown;
    EXPECT_LT(editedAt, goneAt);
    EXPECT_LT(goneAt, markdown.find("\n## Folders skipped"));

    report.taken = 2;
    EXPECT_EQ(report.summary(), "2 notes extracted. 2 were taken from the earlier export.");
}

TEST(ExportReport, TwoCompleteNotesGiveOnlyTheExtractedSection) {
    ExportReport report(runStart(), "a plain folder (/Users/me/Desktop/Notes Export)");
    report.complete = {note("One", "iCloud/Notes/One.md"), note("Two", "iCloud/Notes/Two.md")};
    EXPECT_EQ(report.markdown(usInUTC),
              "# Notes Export Report\n\n"
              "Exported from Notes by Quillmere on March 5, 2024 at 2:07\u202FPM, to a plain folder "
              "(/Users/me/Desktop/Notes Export).\n\n"
              "**2 notes extracted.**\n"
              "\n## Extracted (2)\n\n"
              "| Folder | Note |\n| --- | --- |\n"
              "| iCloud / Notes | [One](<iCloud/Notes/One.md>) |\n"
              "| iCloud / Notes | [Two](<iCloud/Notes/Two.md>) |\n");
}

TEST(ExportReport, NothingExportedStillGivesHeadingDateAndSummary) {
    ExportReport report(runStart(), "a plain folder (/tmp/x)");
    report.locked = {note("Secret")};
    report.errors = {problem(std::nullopt, "Notes got an error.")};
    const std::string markdown = report.markdown(usInUTC);
    EXPECT_NE(markdown.find("\n**0 notes extracted. 1 could not be.**\n"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("| iCloud / Notes | (whole folder) | Notes got an error. |\n"), std::string::npos);
    EXPECT_EQ(markdown.find("## Extracted"), std::string::npos);
    EXPECT_EQ(markdown.back(), '\n');
}

TEST(ExportReport, EverySectionInItsOrder) {
    ExportReport report(runStart(), "an encrypted disk image (/Users/me/Desktop/Notes Export.sparseimage)");
    report.warnings = {"The disk image is on a volume that iCloud Drive syncs.",
                       "FileVault is off [so] *the Mac* is not encrypted."};
    report.complete = {note("Shopping [list]", "iCloud/Notes/Shopping [list].md"),
                       note("100% > 50%\\", "iCloud/Notes/100% > 50%\\.md")};
    report.partial = {note("Plan <draft>", "iCloud/Work/Plan <draft>.md", {"item one", "item [2]"}, "iCloud / Work")};
    report.locked = {note("Bank | PIN", std::nullopt, {}, "iCloud / Private")};
    report.errors = {
        {"iCloud / Work", "Q1\\Q2", "Notes didn't return the note's text.\r\nTry again\u2028later."},
        {"iCloud / Broken", std::nullopt, "Notes got an error: AppleEvent timed out."},
    };
    report.skippedFolders = {"iCloud / All iCloud (Smart Folder)", "iCloud / Recently Deleted (Recently Deleted)"};
    report.stoppedEarly = "Notes quit while the export was running.\nStart it again.";
    EXPECT_EQ(report.markdown(usInUTC), readData("full-report.md"));
}

TEST(ExportReport, NoteCellLinksSurviveEveryFileName) {
    struct Case {
        const char* title;
        std::optional<std::string> file;
        const char* cell;
    };
    const Case cases[] = {
        {"Plan", "Work/Plan >2.md", "[Plan](<Work/Plan %3E2.md>)"},
        {"a<b", "Work/a<b.md", "[a\\<b](<Work/a%3Cb.md>)"},
        {"back\\slash", "Work/back\\slash.md", "[back\\\\slash](<Work/back%5Cslash.md>)"},
        {"50%", "Work/50%.md", "[50%](<Work/50%25.md>)"},
        {"already %3E", "Work/already %3E.md", "[already %3E](<Work/already %253E.md>)"},
        {"all <%\\>", "W/all <%\\>.md", "[all \\<%\\\\>](<W/all %3C%25%5C%3E.md>)"},
        {"[x](y)", "W/[x](y).md", "[\\[x\\](y)](<W/[x](y).md>)"},
        // a bar in the path would end the table cell inside the link
        {"a|b", "a|b/a|b.md", "[a\\|b](<a\\|b/a\\|b.md>)"},
        {"No file", std::nullopt, "No file"},
    };
    for (const auto& c : cases) {
        ExportReport report(runStart(), "x");
        report.complete = {note(c.title, c.file)};
        const std::string markdown = report.markdown(usInUTC);
        EXPECT_NE(markdown.find("| iCloud / Notes | " + std::string(c.cell) + " |\n"), std::string::npos)
            << c.title << "\n"
            << markdown;
    }
}

TEST(ExportReport, PartialCountsAndLargeHeadingsUseGrouping) {
    ExportReport report(runStart(), "x");
    report.complete.assign(5, note("a", "a.md"));
    report.partial = {note("b", "b.md", {"an image"})};
    EXPECT_NE(report.markdown(usInUTC).find("\n**6 notes extracted.** 5 complete, 1 with something missing.\n"),
              std::string::npos);

    ExportReport many(runStart(), "x");
    many.locked.assign(1234, note("c"));
    EXPECT_NE(many.markdown(usInUTC).find("\n## Locked, not extracted (1,234)\n\n"), std::string::npos);
}

TEST(MarkdownEscape, EscapesWhatBreaksATableRowAndNothingElse) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"a|b [ok] <x>", "a\\|b \\[ok\\] \\<x>"},
        {"back\\slash", "back\\\\slash"},
        {"\\|", "\\\\\\|"},
        {"line\nfeed", "line feed"},
        {"carriage\rreturn", "carriage return"},
        {"crlf\r\nboth", "crlf  both"},
        {"line\u2028separator\u2029paragraph", "line separator paragraph"},
        {"*bold* _em_ # > ` ~ &amp;", "*bold* _em_ # > ` ~ &amp;"},
        {"\u2026 \u2027 \u202a caf\u00e9", "\u2026 \u2027 \u202a caf\u00e9"},
        {"cut \xe2\x80", "cut \xe2\x80"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(markdownEscape(c.text), c.escaped) << c.text;
    }
}

TEST(ExportReport, DatesFollowTheLocaleAndTimeZone) {
    struct Case {
        ExportReport::DateStyle style;
        const char* text;
    };
    const Case cases[] = {
        {{"en_US", "UTC"}, "March 5, 2024 at 2:07\u202FPM"},
        {{"en_US", "America/New_York"}, "March 5, 2024 at 9:07\u202FAM"},
        {{"de_DE", "Europe/Berlin"}, "5. M\u00e4rz 2024 um 15:07"},
        {{"en_GB", "Asia/Tokyo"}, "5 March 2024 at 23:07"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExportReport::formatDate(runStart(), c.style), c.text) << c.style.locale;
    }
    // The user's own locale and time zone: whatever they are, the line holds a date.
    ExportReport report(runStart(), "x");
    const std::string markdown = report.markdown();
    EXPECT_NE(
        markdown.find("Exported from Notes by Quillmere on " + ExportReport::formatDate(runStart(), {}) + ", to x.\n"),
        std::string::npos);
    EXPECT_FALSE(ExportReport::formatDate(runStart(), {}).empty());
}

} // namespace
} // namespace quillmere
