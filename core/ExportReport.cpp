#include "core/ExportReport.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "core/CountFormat.h"
#include "core/html/MarkdownText.h"

namespace quillmere {

namespace {

std::int64_t count(std::size_t size) {
    return static_cast<std::int64_t>(size);
}

// The link target of a note cell: the file's path, in angle brackets so
// spaces need no encoding. A table row is cut at every "|" without a
// backslash before it, even inside a link, so each gets one; the destination
// holds no backslash of its own (it is percent-encoded).
void appendLinkTarget(std::string& out, std::string_view file) {
    std::string target;
    MarkdownText::appendDestination(target, MarkdownText::pathAsURL(file), MarkdownText::Brackets::always);
    for (const char c : target) {
        if (c == '|') {
            out += '\\';
        }
        out += c;
    }
}

void appendNoteCell(std::string& out, const ExportReport::Note& note) {
    if (!note.file) {
        out += markdownEscape(note.title);
        return;
    }
    out += '[';
    out += markdownEscape(note.title);
    out += "](";
    appendLinkTarget(out, *note.file);
    out += ')';
}

// A table of problems: folder, note (or "(whole folder)") and reason.
void appendProblemTable(std::string& out, const std::vector<ExportReport::Problem>& problems,
                        std::string_view third = "Reason") {
    out += "| Folder | Note | ";
    out += third;
    out += " |\n| --- | --- | --- |\n";
    for (const ExportReport::Problem& problem : problems) {
        out += "| ";
        out += markdownEscape(problem.folder);
        out += " | ";
        out += markdownEscape(problem.title ? std::string_view(*problem.title) : "(whole folder)");
        out += " | ";
        out += markdownEscape(problem.reason);
        out += " |\n";
    }
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += items[i];
    }
    return text;
}

// When ICU cannot format the date at all: the instant in UTC, plainly.
std::string fallbackDate(std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    if (!gmtime_r(&seconds, &utc)) {
        return "an unknown date";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d UTC", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min);
    return text;
}

} // namespace

ExportReport::ExportReport(std::chrono::system_clock::time_point date, std::string destination)
    : date(date), destination(std::move(destination)) {}

std::int64_t ExportReport::extractedCount() const {
    return count(complete.size()) + count(partial.size());
}

std::int64_t ExportReport::notExtractedCount() const {
    std::int64_t notes = count(locked.size());
    for (const Problem& problem : errors) {
        if (problem.title) {
            ++notes;
        }
    }
    return notes;
}

std::int64_t ExportReport::notReachedCount() const {
    return count(notReached.size());
}

std::string ExportReport::summary() const {
    const std::int64_t extracted = extractedCount();
    std::string text = formatCount(extracted);
    text += extracted == 1 ? " note extracted." : " notes extracted.";
    if (const std::int64_t notExtracted = notExtractedCount(); notExtracted >= 1) {
        text += ' ';
        text += formatCount(notExtracted);
        text += " could not be.";
    }
    if (const std::int64_t left = notReachedCount(); left >= 1) {
        text += ' ';
        text += formatCount(left);
        text += left == 1 ? " was not reached." : " were not reached.";
    }
    if (taken >= 1) {
        text += ' ';
        text += formatCount(taken);
        text += taken == 1 ? " was taken from the earlier export." : " were taken from the earlier export.";
    }
    return text;
}

std::string ExportReport::formatDate(std::chrono::system_clock::time_point date, const DateStyle& style) {
    const icu::Locale locale = style.locale.empty() ? icu::Locale::getDefault() : icu::Locale(style.locale.c_str());
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, locale));
    if (!formatter) {
        return fallbackDate(date);
    }
    if (!style.timeZone.empty()) {
        formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(style.timeZone)));
    }
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());
    icu::UnicodeString formatted;
    formatter->format(static_cast<UDate>(milliseconds.count()), formatted);
    if (formatted.isEmpty()) {
        return fallbackDate(date);
    }
    std::string text;
    formatted.toUTF8String(text);
    return text;
}

std::string ExportReport::markdown() const {
    return markdown(DateStyle{});
}

std::string ExportReport::markdown(const DateStyle& style) const {
    std::string out;
    out += "# Notes Export Report\n\n";
    out += "Exported from Notes by Quillmere on ";
    out += formatDate(date, style);
    out += ", to ";
    out += destination;
    out += ".\n\n";

    out += "**";
    out += summary();
    out += "**";
    if (!partial.empty()) {
        out += ' ';
        out += formatCount(count(complete.size()));
        out += " complete, ";
        out += formatCount(count(partial.size()));
        out += " with something missing.";
    }
    out += '\n';

    if (stoppedEarly) {
        out += "\n**The export stopped before the end:** ";
        out += markdownEscape(*stoppedEarly);
        out += '\n';
    }

    if (!warnings.empty()) {
        out += "\n## About this export\n\n";
        for (const std::string& warning : warnings) {
            out += "- ";
            out += warning;
            out += '\n';
        }
    }

    if (!partial.empty()) {
        out += "\n## Extracted with something missing (";
        out += formatCount(count(partial.size()));
        out += ")\n\n";
        out += "These notes were exported, but some of their content couldn't be. Their originals are still in "
               "Notes.\n\n";
        out += "| Folder | Note | Missing |\n| --- | --- | --- |\n";
        for (const Note& note : partial) {
            out += "| ";
            out += markdownEscape(note.folder);
            out += " | ";
            appendNoteCell(out, note);
            out += " | ";
            out += markdownEscape(joined(note.missing, "; "));
            out += " |\n";
        }
    }

    if (!locked.empty()) {
        out += "\n## Locked, not extracted (";
        out += formatCount(count(locked.size()));
        out += ")\n\n";
        out += "Locked notes can't be read by other apps. To export them, unlock them in Notes (or remove their "
               "lock), keep Notes open, and run Quillmere again.\n\n";
        out += "| Folder | Note |\n| --- | --- |\n";
        for (const Note& note : locked) {
            out += "| ";
            out += markdownEscape(note.folder);
            out += " | ";
            out += markdownEscape(note.title);
            out += " |\n";
        }
    }

    if (!errors.empty()) {
        out += "\n## Errors (";
        out += formatCount(count(errors.size()));
        out += ")\n\n";
        appendProblemTable(out, errors);
    }

    if (!notReached.empty()) {
        out += "\n## Not reached (";
        out += formatCount(count(notReached.size()));
        out += ")\n\n";
        out += "The export stopped before these notes. They are still only in Notes.\n\n";
        appendProblemTable(out, notReached);
    }

    if (!editedEarlier.empty()) {
        out += "\n## Edited in the earlier export (";
        out += formatCount(count(editedEarlier.size()));
        out += ")\n\n";
        out += "A file of each of these notes was changed in the earlier export after it was made. Quillmere left "
               "it as it is there and exported the note again from Notes.\n\n";
        appendProblemTable(out, editedEarlier, "Changed file");
    }

    if (!goneFromNotes.empty()) {
        out += "\n## No longer in Notes (";
        out += formatCount(count(goneFromNotes.size()));
        out += ")\n\n";
        out += "These notes are in the earlier export but not in this one: Notes no longer has them in a folder "
               "that is exported. The earlier export still holds them.\n\n";
        appendProblemTable(out, goneFromNotes, "In the earlier export");
    }

    if (!skippedFolders.empty()) {
        out += "\n## Folders skipped\n\n";
        for (const std::string& line : skippedFolders) {
            out += "- ";
            out += markdownEscape(line);
            out += '\n';
        }
    }

    if (!complete.empty()) {
        out += "\n## Extracted (";
        out += formatCount(count(complete.size()));
        out += ")\n\n";
        out += "| Folder | Note |\n| --- | --- |\n";
        for (const Note& note : complete) {
            out += "| ";
            out += markdownEscape(note.folder);
            out += " | ";
            appendNoteCell(out, note);
            out += " |\n";
        }
    }
    return out;
}

std::string markdownEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '|':
            out += "\\|";
            break;
        case '<':
            out += "\\<";
            break;
        case '[':
            out += "\\[";
            break;
        case ']':
            out += "\\]";
            break;
        case '\n':
        case '\r':
            // a line break would end the table row or list item
            out += ' ';
            break;
        case '\xE2':
            // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR (E2 80 A8 / A9) break lines too
            if (i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                out += ' ';
                i += 2;
            } else {
                out += c;
            }
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace quillmere
