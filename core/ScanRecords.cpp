#include "core/ScanRecords.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include <simdjson.h>

#include "core/TextRepair.h"

namespace quillmere {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// The reason of a note whose record can't be read, around what was wrong.
constexpr std::string_view unreadableNoteReasonStart = "Notes gave this note in a form Quillmere can't read (";
constexpr std::string_view unreadableNoteReasonEnd =
    ". Open the note in Notes, copy its text into a new note, and export again into a new export.";

// What is wrong with a document that is not readable JSON at all.
std::string describeParseError(simdjson::error_code error) {
    switch (error) {
    case simdjson::EMPTY:
        return "the document is empty";
    case simdjson::UTF8_ERROR:
        return "not valid JSON: the text is not valid UTF-8";
    case simdjson::DEPTH_ERROR:
        return "not valid JSON: arrays and objects are nested more than " +
               std::to_string(simdjson::DEFAULT_MAX_DEPTH) + " levels deep";
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE:
        return "not valid JSON: a number is malformed or too large to read";
    case simdjson::STRING_ERROR:
        return "not valid JSON: a string holds a malformed escape";
    case simdjson::UNESCAPED_CHARS:
        return "not valid JSON: a string holds an unescaped control character";
    case simdjson::UNCLOSED_STRING:
        return "not valid JSON: a string is not closed";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
        return "not valid JSON: a word other than true, false or null";
    case simdjson::TAPE_ERROR:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
    case simdjson::TRAILING_CONTENT:
        return "not valid JSON: its structure is broken (the text ends early, or a comma, colon, bracket or brace "
               "is missing or superfluous)";
    case simdjson::CAPACITY:
        return "the document is too large to read";
    case simdjson::MEMALLOC:
        return "there is not enough memory to read the document";
    default:
        return std::string("not valid JSON: ") + simdjson::error_message(error);
    }
}

std::string_view typeName(const element& value) {
    switch (value.type()) {
    case element_type::ARRAY:
        return "an array";
    case element_type::OBJECT:
        return "an object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
        return "a number";
    case element_type::STRING:
        return "a string";
    case element_type::BOOL:
        return "a boolean";
    case element_type::NULL_VALUE:
        return "null";
    }
    return "a value";
}

// Walks one document into a record. Every read returns false on the first
// fault and leaves its description in `failure`; the caller then drops the
// half-built record. The key path is only rendered when something fails.
class Decoder {
public:
    std::string failure;

    // Text: a name, a body, an error, a path. A NUL goes here, where it is
    // read, so no title is cut short where it is handed on as a C string, and
    // none reaches a file name or a path.
    bool string(const element& value, std::string& out) {
        std::string_view text;
        if (value.get_string().get(text)) {
            return mistyped("a string", value);
        }
        if (text.find('\0') != std::string_view::npos) {
            out = TextRepair::withoutNUL(text);
        } else {
            out.assign(text.data(), text.size());
        }
        return true;
    }

    // An id is opaque and kept exactly as Notes made it.
    bool identifier(const element& value, std::string& out) {
        std::string_view text;
        if (value.get_string().get(text)) {
            return mistyped("a string", value);
        }
        out.assign(text.data(), text.size());
        return true;
    }

    bool requiredId(const object& fields, std::string_view key, std::string& out) {
        return required(fields, key, "a string", out,
                        [this](const element& v, std::string& s) { return identifier(v, s); });
    }

    bool boolean(const element& value, bool& out) {
        if (value.get_bool().get(out)) {
            return mistyped("a boolean (true or false)", value);
        }
        return true;
    }

    bool integer(const element& value, std::int64_t& out) {
        switch (value.type()) {
        case element_type::INT64:
            return !value.get_int64().get(out) || fail("expected an integer, found an unreadable number");
        case element_type::UINT64:
            // simdjson keeps only the values above INT64_MAX as unsigned.
            return fail("expected an integer, found a number outside the signed 64-bit range");
        case element_type::DOUBLE: {
            double number = 0;
            if (value.get_double().get(number) || !std::isfinite(number)) {
                return fail("expected an integer, found an unreadable number");
            }
            if (std::trunc(number) != number) {
                return fail("expected an integer, found a fractional number");
            }
            // 2^63 is exact as a double; every integral double below it and at
            // or above -2^63 converts without overflow.
            constexpr double limit = 9223372036854775808.0;
            if (number < -limit || number >= limit) {
                return fail("expected an integer, found a number outside the signed 64-bit range");
            }
            out = static_cast<std::int64_t>(number);
            return true;
        }
        default:
            return mistyped("an integer", value);
        }
    }

    template <typename Record, typename ReadItem>
    bool list(const element& value, std::vector<Record>& out, ReadItem readItem) {
        array items;
        if (value.get_array().get(items)) {
            return mistyped("an array", value);
        }
        out.reserve(items.size());
        std::size_t index = 0;
        for (element item : items) {
            Segment segment(*this, index++);
            if (!(this->*readItem)(item, out.emplace_back())) {
                return false;
            }
        }
        return true;
    }

    // A required key: present and not null, then read with `read`.
    template <typename Value, typename Read>
    bool required(const object& fields, std::string_view key, std::string_view expected, Value& out, Read read) {
        Segment segment(*this, key);
        element value;
        if (fields.at_key(key).get(value)) {
            return fail("expected " + std::string(expected) + ", but the key is missing");
        }
        if (value.is_null()) {
            return fail("expected " + std::string(expected) + ", found null");
        }
        return read(value, out);
    }

    // An optional key: absent or null gives an absent field.
    template <typename Value, typename Read>
    bool optional(const object& fields, std::string_view key, std::optional<Value>& out, Read read) {
        Segment segment(*this, key);
        element value;
        if (fields.at_key(key).get(value) || value.is_null()) {
            out.reset();
            return true;
        }
        return read(value, out.emplace());
    }

    bool requiredString(const object& fields, std::string_view key, std::string& out) {
        return required(fields, key, "a string", out,
                        [this](const element& v, std::string& s) { return string(v, s); });
    }

    bool optionalString(const object& fields, std::string_view key, std::optional<std::string>& out) {
        return optional(fields, key, out, [this](const element& v, std::string& s) { return string(v, s); });
    }

    template <typename Record, typename ReadItem>
    bool requiredList(const object& fields, std::string_view key, std::vector<Record>& out, ReadItem readItem) {
        return required(fields, key, "an array", out,
                        [this, readItem](const element& v, std::vector<Record>& l) { return list(v, l, readItem); });
    }

    bool objectOf(const element& value, object& fields) {
        if (value.get_object().get(fields)) {
            return mistyped("an object", value);
        }
        return true;
    }

    bool scanNote(const element& value, ScanNote& note) {
        object fields;
        return objectOf(value, fields) && requiredId(fields, "id", note.id) &&
               required(fields, "locked", "a boolean (true or false)", note.locked,
                        [this](const element& v, bool& b) { return boolean(v, b); }) &&
               optionalString(fields, "name", note.name) && optionalString(fields, "modified", note.modified) &&
               optional(fields, "attachments", note.attachments,
                        [this](const element& v, std::vector<ScanAttachment>& l) {
                            return list(v, l, &Decoder::scanAttachment);
                        });
    }

    bool scanAttachment(const element& value, ScanAttachment& attachment) {
        object fields;
        return objectOf(value, fields) && requiredString(fields, "id", attachment.id) &&
               optionalString(fields, "name", attachment.name) && optionalString(fields, "url", attachment.url);
    }

    bool scanFolder(const element& value, ScanFolder& folder) {
        object fields;
        return objectOf(value, fields) && requiredId(fields, "id", folder.id) &&
               requiredString(fields, "name", folder.name) &&
               optional(fields, "parentId", folder.parentId,
                        [this](const element& v, std::string& t) { return identifier(v, t); }) &&
               requiredList(fields, "notes", folder.notes, &Decoder::scanNote) &&
               required(fields, "otherCount", "an integer", folder.otherCount,
                        [this](const element& v, std::int64_t& n) { return integer(v, n); }) &&
               optionalString(fields, "error", folder.error);
    }

    bool scanAccount(const element& value, ScanAccount& account) {
        object fields;
        return objectOf(value, fields) && requiredId(fields, "id", account.id) &&
               requiredString(fields, "name", account.name) &&
               requiredList(fields, "folders", account.folders, &Decoder::scanFolder);
    }

    bool scanResult(const element& value, ScanResult& result) {
        object fields;
        return objectOf(value, fields) && requiredList(fields, "accounts", result.accounts, &Decoder::scanAccount);
    }

    bool exportedAttachment(const element& value, ExportedAttachment& attachment) {
        object fields;
        return objectOf(value, fields) && optionalString(fields, "name", attachment.name) &&
               optionalString(fields, "savedPath", attachment.savedPath) &&
               optionalString(fields, "url", attachment.url) && optionalString(fields, "error", attachment.error);
    }

    bool exportedNote(const element& value, ExportedNote& note) {
        object fields;
        return objectOf(value, fields) && requiredId(fields, "id", note.id) &&
               optionalString(fields, "name", note.name) && optionalString(fields, "created", note.created) &&
               optionalString(fields, "modified", note.modified) &&
               optional(fields, "locked", note.locked, [this](const element& v, bool& b) { return boolean(v, b); }) &&
               optionalString(fields, "body", note.body) && optionalString(fields, "error", note.error) &&
               optional(fields, "attachments", note.attachments,
                        [this](const element& v, std::vector<ExportedAttachment>& l) {
                            return list(v, l, &Decoder::exportedAttachment);
                        });
    }

    bool exportBatch(const element& value, ExportBatch& batch) {
        object fields;
        return objectOf(value, fields) &&
               required(fields, "notes", "an array", batch.notes,
                        [this](const element& v, std::vector<ExportedNote>& l) { return exportedNotes(v, l); });
    }

    // The batch's notes, each on its own: a note whose record can't be read
    // fails alone, under its id, and the others are read as usual. An entry
    // without a readable id answers no note the run asked for; it is dropped,
    // and the run reports that note as not returned.
    bool exportedNotes(const element& value, std::vector<ExportedNote>& out) {
        array items;
        if (value.get_array().get(items)) {
            return mistyped("an array", value);
        }
        out.reserve(items.size());
        std::size_t index = 0;
        for (element item : items) {
            Segment segment(*this, index++);
            ExportedNote note;
            if (exportedNote(item, note)) {
                out.push_back(std::move(note));
            } else if (auto unreadable = unreadableNote(item)) {
                out.push_back(std::move(*unreadable));
            }
            failure.clear();
        }
        return true;
    }

    // What can still be said of a note whose record failed to decode: its id
    // and, when it is readable, its title; the error says what was wrong.
    std::optional<ExportedNote> unreadableNote(const element& value) {
        object fields;
        std::string_view id;
        if (value.get_object().get(fields) || fields.at_key("id").get_string().get(id)) {
            return std::nullopt;
        }
        ExportedNote note;
        note.id = std::string(id);
        std::string_view name;
        if (!fields.at_key("name").get_string().get(name)) {
            note.name = TextRepair::withoutNUL(name);
        }
        note.error = std::string(unreadableNoteReasonStart) + failure + "; note id " + TextRepair::withoutNUL(note.id) +
                     ")" + std::string(unreadableNoteReasonEnd);
        return note;
    }

private:
    // One step of the key path: an object key or an array index.
    struct Step {
        std::string_view key;
        std::size_t index = 0;
    };

    // Holds one step on the path for as long as it lives.
    class Segment {
    public:
        Segment(Decoder& decoder, std::string_view key) : decoder_(decoder) { decoder_.path_.push_back({key, 0}); }
        Segment(Decoder& decoder, std::size_t index) : decoder_(decoder) { decoder_.path_.push_back({{}, index}); }
        ~Segment() { decoder_.path_.pop_back(); }
        Segment(const Segment&) = delete;
        Segment& operator=(const Segment&) = delete;

    private:
        Decoder& decoder_;
    };

    std::vector<Step> path_;

    std::string pathText() const {
        if (path_.empty()) {
            return "the top level";
        }
        std::string text;
        for (const Step& step : path_) {
            if (step.key.empty()) {
                text += '[';
                text += std::to_string(step.index);
                text += ']';
            } else {
                if (!text.empty()) {
                    text += '.';
                }
                text += step.key;
            }
        }
        return text;
    }

    bool fail(std::string_view what) {
        failure = pathText();
        failure += ": ";
        failure += what;
        return false;
    }

    bool mistyped(std::string_view expected, const element& value) {
        return fail("expected " + std::string(expected) + ", found " + std::string(typeName(value)));
    }
};

template <typename Record>
DecodeResult<Record> decode(std::string_view bytes, bool (Decoder::*read)(const element&, Record&)) {
    if (bytes.empty()) {
        return DecodingFailure{describeParseError(simdjson::EMPTY)};
    }
    // One padded copy of the bytes, which the parser reads in place (so
    // nothing is read past the end of the caller's bytes). Text that isn't
    // valid Unicode is repaired in it, so that a damaged title costs its bad
    // characters, not the answer: ill-formed UTF-8 is rewritten into a new
    // buffer, only when the one validation pass finds some, and escapes of
    // lone surrogates in place.
    simdjson::padded_string text = TextRepair::isValidUTF8(bytes)
                                       ? simdjson::padded_string(bytes.data(), bytes.size())
                                       : simdjson::padded_string(TextRepair::repairedUTF8(bytes));
    TextRepair::repairSurrogateEscapes(text.data(), text.size());
    simdjson::dom::parser parser;
    element root;
    if (const auto error = parser.parse(text).get(root)) {
        return DecodingFailure{describeParseError(error)};
    }
    Decoder decoder;
    Record record;
    if (!(decoder.*read)(root, record)) {
        return DecodingFailure{std::move(decoder.failure)};
    }
    return record;
}

std::string_view asText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

DecodeResult<ScanResult> decodeScanResult(std::string_view bytes) {
    return decode(bytes, &Decoder::scanResult);
}

DecodeResult<ScanResult> decodeScanResult(const std::vector<std::uint8_t>& bytes) {
    return decodeScanResult(asText(bytes));
}

DecodeResult<ExportBatch> decodeExportBatch(std::string_view bytes) {
    return decode(bytes, &Decoder::exportBatch);
}

DecodeResult<ExportBatch> decodeExportBatch(const std::vector<std::uint8_t>& bytes) {
    return decodeExportBatch(asText(bytes));
}

} // namespace quillmere
