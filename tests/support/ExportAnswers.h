#pragma once
// The export script's answers, as a fake Notes gives them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::testing {

// One note of an export script's answer.
struct NoteAnswer {
    std::string id;
    std::optional<std::string> name;
    bool locked = false;
    std::optional<std::string> body;
    std::optional<std::string> error;
    // When it was last changed, in place of the batch's date.
    std::optional<std::string> modified = std::nullopt;
};

// The ExportBatch document for these notes. With a date (RFC 3339 text),
// every note says it was created and last changed then.
std::string batchJSON(const std::vector<NoteAnswer>& notes, std::string_view date = {});

// A note as the fake script answers by default: named "Note <id>", with a body.
// (Plan notes carry no scan title, so rows about notes that never came back
// are titled "(note <id>)".)
NoteAnswer plainNote(const std::string& id);

// The answer to an export call that returns every asked-for note plainly
// (`arguments` are the script's: the work folder, then the note ids).
std::string plainBatch(const std::vector<std::string>& arguments, std::string_view date = {});

} // namespace quillmere::testing
