#pragma once
// The outcome of one export run: what was exported in full or in part, which
// notes were locked, what failed, which folders were left out, and whether the
// run stopped early. The run fills it as it goes; at the end it is rendered as
// "Export Report.md" at the top of the export, and the report screen shows it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct ExportReport {
    struct Note {
        // The folder's display path.
        std::string folder;
        // The note's title ("Untitled" when Notes gave none).
        std::string title;
        // The Markdown file relative to the top of the export, "/"-separated; absent for locked notes.
        std::optional<std::string> file;
        // One short description per part of the note that was not written.
        std::vector<std::string> missing;

        bool operator==(const Note&) const = default;
    };

    struct Problem {
        // The folder's display path.
        std::string folder;
        // The note's title; absent when the problem concerns the whole folder.
        std::optional<std::string> title;
        // The failure in words.
        std::string reason;

        bool operator==(const Problem&) const = default;
    };

    // The report's file at the top of every export; no account directory may take this name.
    static constexpr std::string_view fileName = "Export Report.md";
    // Why a note is listed in notReached.
    static constexpr std::string_view notReachedReason = "The export stopped before this note.";

    // When the run started.
    std::chrono::system_clock::time_point date;
    // Where the export went: "a plain folder (<path>)" or "an encrypted disk image (<path>)".
    std::string destination;
    // The location warnings shown before the run.
    std::vector<std::string> warnings;
    std::vector<Note> complete;
    std::vector<Note> partial;
    std::vector<Note> locked;
    std::vector<Problem> errors;
    // Planned notes the run never reached because it stopped early, each
    // with the reason notReachedReason.
    std::vector<Problem> notReached;
    // How many of the notes in `complete` were taken from an earlier export
    // instead of being asked of Notes.
    std::int64_t taken = 0;
    // Notes whose file in the earlier export was changed after it was made,
    // each with that file (relative to the earlier export's top) as its
    // reason: exported again from Notes, the edited file never carried over.
    std::vector<Problem> editedEarlier;
    // Notes the earlier export holds that are not in this one, each with its
    // file there as its reason (its folder being the earlier export's
    // directory of it).
    std::vector<Problem> goneFromNotes;
    // The plan's skipped lines.
    std::vector<std::string> skippedFolders;
    // Why the run ended before all notes were exported; absent when it ran to the end.
    std::optional<std::string> stoppedEarly;

    // A report with these two values, every list empty and no stoppedEarly.
    ExportReport(std::chrono::system_clock::time_point date, std::string destination);

    // Notes exported, in full or in part.
    std::int64_t extractedCount() const;
    // Locked notes plus the errors of single notes (whole-folder problems are not counted).
    std::int64_t notExtractedCount() const;
    // Notes the run did not reach.
    std::int64_t notReachedCount() const;

    // "1,204 notes extracted. 3 could not be. 92 were not reached. 1,100 were
    // taken from the earlier export."
    std::string summary() const;

    // How the report writes its date: a long date and a short time in a
    // locale and a time zone. Empty means the user's default.
    struct DateStyle {
        std::string locale;   // an ICU locale id such as "en_US" or "de_DE"
        std::string timeZone; // an Olson id such as "Europe/Berlin", or "UTC"
    };

    // The "Export Report.md" document, ending with a line feed, with the date
    // in the user's locale and time zone, or in `style`'s.
    std::string markdown() const;
    std::string markdown(const DateStyle& style) const;

    // `date` as a long date and a short time ("March 5, 2024 at 2:07 PM" in en_US).
    static std::string formatDate(std::chrono::system_clock::time_point date, const DateStyle& style);

    bool operator==(const ExportReport&) const = default;
};

// Report text made safe for a Markdown table cell or list item: "\" becomes
// "\\", "|" becomes "\|", each of "<", "[" and "]" gets a backslash before it,
// and every line break (line feed, carriage return, U+2028, U+2029) becomes a
// space. Nothing else is escaped.
std::string markdownEscape(std::string_view text);

} // namespace quillmere
