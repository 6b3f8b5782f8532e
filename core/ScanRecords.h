#pragma once
// The two JSON documents the Notes scripts print, as plain value records, and
// their decoders. The scan script prints a ScanResult (every account, folder
// and note id), the export script an ExportBatch (the content of up to 20
// notes). The JSON keys are the field names below; fields keep the key order.
//
// Decoding rules, the same for every record:
// - the document is UTF-8 JSON whose top level is an object; keys match
//   exactly and keys not listed here are ignored;
// - a required key must be present with a value of its type (absent, null or
//   another type rejects the whole document);
// - an optional key may be absent or null (both give an absent field); any
//   other type rejects the document;
// - an integer is a JSON number with an integral value that fits a signed
//   64-bit integer (2 and 2.0 count, 2.5 and 2^63 do not); a boolean is true or
//   false, never a number.
// A rejection never yields a partial record: it gives a DecodingFailure whose
// description is one line naming the key path and what was wrong there, e.g.
// "accounts[0].folders[2].otherCount: expected an integer, found a string".
//
// Two things cost less than the whole document:
// - text that isn't valid Unicode is repaired where it is read, each bad unit
//   becoming U+FFFD: ill-formed UTF-8 bytes, "\u" escapes of unpaired
//   surrogates, and the NUL character (which no title may hold);
// - in an export batch, a note whose record can't be read (a key of the wrong
//   type, say) fails alone: it comes as an ExportedNote with its id, its
//   name when that is readable, no body, and an error saying what was wrong
//   and what to do. An entry without a readable id is left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere {

// An attachment of a note as the scan saw it: enough for the export to save
// it without reading the note's attachments again.
struct ScanAttachment {
    std::string id;
    std::optional<std::string> name = std::nullopt;
    std::optional<std::string> url = std::nullopt;

    bool operator==(const ScanAttachment&) const = default;
};

struct ScanNote {
    // The note's id, as given to the export script.
    std::string id;
    // The note is locked with a password.
    bool locked = false;
    // The note's title as Notes gives it; absent when it gives none. It names
    // the note in the report when the note itself never came back.
    std::optional<std::string> name = std::nullopt;
    // When the note was last changed, as RFC 3339 text, and its attachments
    // in Notes' order, as the scan read them; absent when the scan couldn't
    // tell. The export relies on the attachments only while the note's
    // modification date is still this one.
    std::optional<std::string> modified = std::nullopt;
    std::optional<std::vector<ScanAttachment>> attachments = std::nullopt;

    bool operator==(const ScanNote&) const = default;
};

struct ScanFolder {
    std::string id;
    // The folder's name as Notes shows it.
    std::string name;
    // The containing folder; absent, or the account's id, for a top-level folder.
    std::optional<std::string> parentId;
    // The notes that belong to this folder, in Notes' order.
    std::vector<ScanNote> notes;
    // How many further items the folder lists besides its own notes (a smart
    // folder lists notes of other folders).
    std::int64_t otherCount = 0;
    // The error Notes raised while listing the folder's notes; present means the listing failed.
    std::optional<std::string> error;

    bool operator==(const ScanFolder&) const = default;
};

struct ScanAccount {
    std::string id;
    // The account's name as Notes shows it.
    std::string name;
    // Every folder of the account, nested ones included, as one flat list in Notes' order.
    std::vector<ScanFolder> folders;

    bool operator==(const ScanAccount&) const = default;
};

// The scan script's document.
struct ScanResult {
    // Every Notes account, in the order Notes lists them.
    std::vector<ScanAccount> accounts;

    bool operator==(const ScanResult&) const = default;
};

struct ExportedAttachment {
    // The attachment's name in Notes.
    std::optional<std::string> name;
    // Absolute path of the file the script saved, inside the work folder; absent when nothing was saved.
    std::optional<std::string> savedPath;
    // The attachment's URL as Notes reports it.
    std::optional<std::string> url;
    // The error the script met while saving the attachment.
    std::optional<std::string> error;

    bool operator==(const ExportedAttachment&) const = default;
};

struct ExportedNote {
    // The id of the note this entry answers.
    std::string id;
    // The note's title; absent or empty means "Untitled".
    std::optional<std::string> name;
    // Creation and modification instants as RFC 3339 text (see ISODate::parse).
    std::optional<std::string> created;
    std::optional<std::string> modified;
    // True: the note is locked and its content was not read. Absent counts as false.
    std::optional<bool> locked;
    // The note's body as HTML; absent means Notes gave no text.
    std::optional<std::string> body;
    // The error met while reading the note; the reason when body is absent.
    std::optional<std::string> error;
    // The note's attachments in Notes' order; absent means none.
    std::optional<std::vector<ExportedAttachment>> attachments;

    bool operator==(const ExportedNote&) const = default;
};

// The export script's document.
struct ExportBatch {
    // One entry per note of the batch, in the order they are handled.
    std::vector<ExportedNote> notes;

    bool operator==(const ExportBatch&) const = default;
};

// Why a document was rejected.
struct DecodingFailure {
    // One line: the key path and what was expected there, or what is wrong with the JSON as a whole.
    std::string description;

    bool operator==(const DecodingFailure&) const = default;
};

// A decoded record, or why there is none.
template <typename Record> using DecodeResult = std::variant<Record, DecodingFailure>;

// Decode the scan script's output. Any bytes are accepted as input (the
// decoder pads its own copy); it never throws and never yields a partial record.
DecodeResult<ScanResult> decodeScanResult(std::string_view bytes);
DecodeResult<ScanResult> decodeScanResult(const std::vector<std::uint8_t>& bytes);

// Decode the export script's output; the same contract.
DecodeResult<ExportBatch> decodeExportBatch(std::string_view bytes);
DecodeResult<ExportBatch> decodeExportBatch(const std::vector<std::uint8_t>& bytes);

} // namespace quillmere
