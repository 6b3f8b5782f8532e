#include "core/ErrorReasons.h"

#include <array>
#include <cerrno>
#include <charconv>

namespace quillmere::ErrorReasons {

namespace {

using Source = Reason::Source;

const std::array reasons{
    // Apple Event errors, as Notes and the script host give them.
    Reason{Source::notes, -1743,
           "Quillmere isn't allowed to control Notes. Allow it in System Settings \u25B8 Privacy & Security "
           "\u25B8 Automation, then try again."},
    Reason{Source::notes, -600, "Notes isn't open. Open Notes and keep it open while Quillmere works."},
    Reason{Source::notes, -609,
           "Notes quit or stopped answering while Quillmere was reading these notes. Open Notes and run Quillmere "
           "again (into a new export) to export everything."},
    Reason{Source::notes, -1712,
           "Notes took more than 2 minutes to answer. Close any dialog Notes shows and let it finish syncing, then "
           "run Quillmere again (into a new export)."},
    Reason{Source::notes, -1728,
           "Notes couldn't get this note, or part of it: it may have been deleted or moved while Quillmere "
           "worked. Check it in Notes, then run Quillmere again (into a new export)."},
    Reason{Source::notes, -10000,
           "Notes couldn't carry out the request. Open the note in Notes to check it, then run Quillmere again "
           "(into a new export)."},
    // File-system errors of the export's folders and files.
    Reason{Source::fileSystem, ENOSPC,
           "The disk is full. Free some space on it, then run Quillmere again (into a new export)."},
    Reason{Source::fileSystem, EDQUOT,
           "Your share of the disk is used up. Free some space on it, then run Quillmere again (into a new export)."},
    Reason{Source::fileSystem, EROFS,
           "The disk can only be read now. Choose a place you can write to, then run Quillmere again."},
    Reason{Source::fileSystem, EACCES,
           "Quillmere may no longer write in the export's folders (their permissions changed while it worked). "
           "Check them, then run Quillmere again (into a new export)."},
    Reason{Source::fileSystem, EPERM,
           "Quillmere may no longer write in the export's folders (the system refused it). Check their "
           "permissions, then run Quillmere again (into a new export)."},
    Reason{Source::fileSystem, ENOTDIR,
           "One of the export's folders was replaced by a file while Quillmere worked. "
           "Leave the export alone while Quillmere works, then run it again (into a new export)."},
    Reason{Source::fileSystem, ELOOP,
           "One of the export's folders was replaced by a link while Quillmere worked, and Quillmere never writes "
           "through a link. "
           "Leave the export alone while Quillmere works, then run it again (into a new export)."},
    Reason{Source::fileSystem, ENOENT,
           "One of the export's folders was moved or deleted while Quillmere worked. "
           "Leave the export alone while Quillmere works, then run it again (into a new export)."},
    Reason{Source::fileSystem, EEXIST,
           "Something else took this name in the export while Quillmere worked, and Quillmere replaces "
           "nothing. "
           "Leave the export alone while Quillmere works, then run it again (into a new export)."},
    Reason{Source::fileSystem, ENAMETOOLONG,
           "The path is longer than the disk allows. Choose a place nearer the top of the disk, then run Quillmere "
           "again."},
    Reason{Source::fileSystem, EIO,
           "The disk reported a read or write error: it may have been disconnected, or be failing. Check it, then "
           "run Quillmere again (into a new export)."},
    Reason{Source::fileSystem, EFBIG,
           "The file is larger than this disk can hold in one file. Choose another disk, then run Quillmere "
           "again."},
    Reason{Source::fileSystem, EMFILE,
           "Too many files are open. Quit some apps, then run Quillmere again (into a new export)."},
    Reason{Source::fileSystem, ENFILE,
           "Too many files are open on this computer. Quit some apps, then run Quillmere again (into a new "
           "export)."},
};

std::string_view find(Source source, int number) {
    for (const Reason& reason : reasons) {
        if (reason.source == source && reason.number == number) {
            return reason.sentence;
        }
    }
    return {};
}

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::span<const Reason> table() {
    return reasons;
}

std::optional<int> trailingNumber(std::string_view text) {
    while (!text.empty() && isWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.back() != ')') {
        return std::nullopt;
    }
    text.remove_suffix(1);
    const auto open = text.rfind('(');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(open + 1);
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || digits.front() == '+') {
        return std::nullopt;
    }
    return number;
}

std::string_view forNotesError(int number) {
    return find(Source::notes, number);
}

std::string forNotesText(std::string_view text) {
    if (const auto number = trailingNumber(text)) {
        if (const std::string_view sentence = forNotesError(*number); !sentence.empty()) {
            return std::string(sentence);
        }
    }
    return std::string(text);
}

std::string forFileError(const std::error_code& code) {
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        if (const std::string_view sentence = find(Source::fileSystem, code.value()); !sentence.empty()) {
            return std::string(sentence);
        }
    }
    return code.message();
}

} // namespace quillmere::ErrorReasons
