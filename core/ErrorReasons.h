#pragma once
// What the user reads when something fails during a scan or an export run:
// one sentence per error of Notes (by its Apple Event error number) and per
// file-system error the run can meet, each saying what happened and what to
// do. All of them live in one table, in ErrorReasons.cpp.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmere::ErrorReasons {

// One row of the table: an error of Notes (`number` its Apple Event error
// number) or a file-system error (`number` its errno value).
struct Reason {
    enum class Source { notes, fileSystem };
    Source source;
    int number;
    std::string_view sentence;
};

// Every row, Notes' errors first.
std::span<const Reason> table();

// The number in the "(N)" that ends an error text of Notes or of the script
// host ("... Error: Error: Connection is invalid. (-609)"), trailing white
// space aside; none when the text doesn't end that way. A number elsewhere
// in the text doesn't count.
std::optional<int> trailingNumber(std::string_view text);

// The sentence for an Apple Event error number; empty when the table has none.
std::string_view forNotesError(int number);

// The reason to show for an error text the Notes scripts report for one
// note ("Can't get object. (-1728)"): the sentence of its number, else the
// text as it is.
std::string forNotesText(std::string_view text);

// The sentence for a file-system error; the system's own description when
// the table has none.
std::string forFileError(const std::error_code& code);

} // namespace quillmere::ErrorReasons
