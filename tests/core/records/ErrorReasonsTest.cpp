#include "core/ErrorReasons.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using Source = ErrorReasons::Reason::Source;

// Every error the run can meet, with the one sentence the user reads for it.
struct Row {
    const char* name;
    Source source;
    int number;
    std::string sentence;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const std::string leaveItAlone = "Leave the export alone while Quillmere works, then run it again (into a new export).";

const Row rows[] = {
    {"NotAuthorized", Source::notes, -1743,
     "Quillmere isn't allowed to control Notes. Allow it in System Settings \u25B8 Privacy & Security \u25B8 "
     "Automation, then try again."},
    {"NotRunning", Source::notes, -600, "Notes isn't open. Open Notes and keep it open while Quillmere works."},
    {"QuitDuringTheScript", Source::notes, -609,
     "Notes quit or stopped answering while Quillmere was reading these notes. Open Notes and run Quillmere again "
     "(into a new export) to export everything."},
    {"TimedOut", Source::notes, -1712,
     "Notes took more than 2 minutes to answer. Close any dialog Notes shows and let it finish syncing, then run "
     "Quillmere again (into a new export)."},
    {"Gone", Source::notes, -1728,
     "Notes couldn't get this note, or part of it: it may have been deleted or moved while Quillmere "
     "worked. Check it in Notes, then run Quillmere again (into a new export)."},
    {"HandlerFailed", Source::notes, -10000,
     "Notes couldn't carry out the request. Open the note in Notes to check it, then run Quillmere again (into a "
     "new export)."},
    {"DiskFull", Source::fileSystem, ENOSPC,
     "The disk is full. Free some space on it, then run Quillmere again (into a new export)."},
    {"QuotaUsedUp", Source::fileSystem, EDQUOT,
     "Your share of the disk is used up. Free some space on it, then run Quillmere again (into a new export)."},
    {"ReadOnly", Source::fileSystem, EROFS,
     "The disk can only be read now. Choose a place you can write to, then run Quillmere again."},
    {"PermissionsChanged", Source::fileSystem, EACCES,
     "Quillmere may no longer write in the export's folders (their permissions changed while it worked). Check "
     "them, then run Quillmere again (into a new export)."},
    {"SystemRefused", Source::fileSystem, EPERM,
     "Quillmere may no longer write in the export's folders (the system refused it). Check their permissions, then "
     "run Quillmere again (into a new export)."},
    {"FolderSwappedForAFile", Source::fileSystem, ENOTDIR,
     "One of the export's folders was replaced by a file while Quillmere worked. " + leaveItAlone},
    {"FolderSwappedForALink", Source::fileSystem, ELOOP,
     "One of the export's folders was replaced by a link while Quillmere worked, and Quillmere never writes "
     "through a link. " +
         leaveItAlone},
    {"FolderGone", Source::fileSystem, ENOENT,
     "One of the export's folders was moved or deleted while Quillmere worked. " + leaveItAlone},
    {"NameTaken", Source::fileSystem, EEXIST,
     "Something else took this name in the export while Quillmere worked, and Quillmere replaces nothing. " +
         leaveItAlone},
    {"PathTooLong", Source::fileSystem, ENAMETOOLONG,
     "The path is longer than the disk allows. Choose a place nearer the top of the disk, then run Quillmere "
     "again."},
    {"DiskError", Source::fileSystem, EIO,
     "The disk reported a read or write error: it may have been disconnected, or be failing. Check it, then run "
     "Quillmere again (into a new export)."},
    {"FileTooLarge", Source::fileSystem, EFBIG,
     "The file is larger than this disk can hold in one file. Choose another disk, then run Quillmere again."},
    {"TooManyFilesOpen", Source::fileSystem, EMFILE,
     "Too many files are open. Quit some apps, then run Quillmere again (into a new export)."},
    {"TooManyFilesOpenOnTheSystem", Source::fileSystem, ENFILE,
     "Too many files are open on this computer. Quit some apps, then run Quillmere again (into a new export)."},
};

class ErrorReason : public ::testing::TestWithParam<Row> {};

TEST_P(ErrorReason, IsTheOneSentenceForItsError) {
    const Row& row = GetParam();
    if (row.source == Source::notes) {
        EXPECT_EQ(ErrorReasons::forNotesError(row.number), row.sentence);
        // As the scripts report it for one note.
        EXPECT_EQ(ErrorReasons::forNotesText("Something failed. (" + std::to_string(row.number) + ")"), row.sentence);
    } else {
        EXPECT_EQ(ErrorReasons::forFileError(std::error_code(row.number, std::generic_category())), row.sentence);
        EXPECT_EQ(ErrorReasons::forFileError(std::error_code(row.number, std::system_category())), row.sentence);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorReason, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorReasons, TheTableHoldsExactlyTheTestedRows) {
    const auto table = ErrorReasons::table();
    ASSERT_EQ(table.size(), std::size(rows));
    for (const auto& reason : table) {
        const bool tested = std::any_of(std::begin(rows), std::end(rows), [&](const Row& row) {
            return row.source == reason.source && row.number == reason.number && row.sentence == reason.sentence;
        });
        EXPECT_TRUE(tested) << reason.number;
    }
}

TEST(ErrorReasons, ErrorsWithoutASentenceKeepTheirOwnText) {
    EXPECT_EQ(ErrorReasons::forNotesText("The note is odd. (-2700)"), "The note is odd. (-2700)");
    EXPECT_EQ(ErrorReasons::forNotesText("No number at all."), "No number at all.");
    EXPECT_EQ(ErrorReasons::forNotesText("Inside (-1728) only."), "Inside (-1728) only.");
    EXPECT_EQ(ErrorReasons::forFileError(std::error_code(EXDEV, std::generic_category())),
              std::generic_category().message(EXDEV));
    // Another category's codes are not errno values.
    EXPECT_EQ(ErrorReasons::forFileError(std::make_error_code(std::future_errc::no_state)),
              std::make_error_code(std::future_errc::no_state).message());
}

TEST(ErrorReasons, TheNumberIsTheOneInTheTrailingParentheses) {
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"x: execution error: Error: Error: Connection is invalid. (-609)", -609},
        {"Application isn't running. (-600)\n \t", -600},
        {"Something failed. (-6000)", -6000},
        {"(12)", 12},
        {"a (-600) b", std::nullopt},
        {"-600", std::nullopt},
        {"x (-600", std::nullopt},
        {"x (+600)", std::nullopt},
        {"x (-6a0)", std::nullopt},
        {"x ()", std::nullopt},
        {"x (99999999999999)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(ErrorReasons::trailingNumber(text), number) << text;
    }
}

} // namespace
} // namespace quillmere
