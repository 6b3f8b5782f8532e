#include "core/ExportManifest.h"

#include "core/JSONText.h"

#include <simdjson.h>

#include <cstdint>

namespace quillmere {

namespace {

void appendString(std::string& out, std::string_view text) {
    JSONText::appendString(out, text, false);
}

void appendKey(std::string& out, std::string_view key) {
    appendString(out, key);
    out += ':';
}

void appendOptional(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (value) {
        out += ',';
        appendKey(out, key);
        appendString(out, *value);
    }
}

void appendStrings(std::string& out, std::string_view key, const std::vector<std::string>& values) {
    out += ',';
    appendKey(out, key);
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        appendString(out, values[i]);
    }
    out += ']';
}

using simdjson::dom::element;

// Reads one document into a manifest; the first fault ends it.
struct Reader {
    bool ok = true;

    std::string string(element object, std::string_view key) {
        std::string_view text;
        if (object[key].get_string().get(text)) {
            ok = false;
            return {};
        }
        return std::string(text);
    }

    std::optional<std::string> optionalString(element object, std::string_view key) {
        element value;
        if (object[key].get(value) || value.is_null()) {
            return std::nullopt;
        }
        return string(object, key);
    }

    std::vector<std::string> strings(element object, std::string_view key) {
        std::vector<std::string> out;
        simdjson::dom::array items;
        if (object[key].get_array().get(items)) {
            ok = false;
            return out;
        }
        for (element item : items) {
            std::string_view text;
            if (item.get_string().get(text)) {
                ok = false;
                return out;
            }
            out.emplace_back(text);
        }
        return out;
    }

    static bool isDigest(std::string_view text) {
        if (text.size() != 64) {
            return false;
        }
        for (const char c : text) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
                return false;
            }
        }
        return true;
    }

    ExportManifest::Note note(element item) {
        ExportManifest::Note note;
        note.id = string(item, "id");
        note.title = string(item, "title");
        note.listedAs = optionalString(item, "listedAs");
        note.folder = string(item, "folder");
        if (item["locked"].get_bool().get(note.locked)) {
            ok = false;
        }
        note.created = optionalString(item, "created");
        note.modified = optionalString(item, "modified");
        note.attachmentIds = strings(item, "attachmentIds");
        note.nameBase = string(item, "nameBase");
        note.markdownFile = optionalString(item, "markdownFile");
        note.attachmentFolder = optionalString(item, "attachmentFolder");
        note.missing = strings(item, "missing");
        simdjson::dom::array files;
        if (item["files"].get_array().get(files)) {
            ok = false;
            return note;
        }
        for (element file : files) {
            ExportManifest::File entry{string(file, "path"), string(file, "sha256")};
            if (!isDigest(entry.sha256) || entry.path.empty()) {
                ok = false;
            }
            note.files.push_back(std::move(entry));
        }
        return note;
    }
};

constexpr std::string_view damaged =
    "The record of notes in this export is damaged, so Quillmere can't take notes from it.";

} // namespace

std::string ExportManifest::json() const {
    std::string out = "{";
    appendKey(out, "format");
    out += std::to_string(formatVersion);
    out += ',';
    appendKey(out, "writtenBy");
    appendString(out, writtenBy);
    out += ',';
    appendKey(out, "notes");
    out += "[\n";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Note& note = notes[i];
        out += i > 0 ? ",\n{" : "{";
        appendKey(out, "id");
        appendString(out, note.id);
        out += ',';
        appendKey(out, "title");
        appendString(out, note.title);
        appendOptional(out, "listedAs", note.listedAs);
        out += ',';
        appendKey(out, "folder");
        appendString(out, note.folder);
        out += ',';
        appendKey(out, "locked");
        out += note.locked ? "true" : "false";
        appendOptional(out, "created", note.created);
        appendOptional(out, "modified", note.modified);
        appendStrings(out, "attachmentIds", note.attachmentIds);
        out += ',';
        appendKey(out, "nameBase");
        appendString(out, note.nameBase);
        appendOptional(out, "markdownFile", note.markdownFile);
        appendOptional(out, "attachmentFolder", note.attachmentFolder);
        appendStrings(out, "missing", note.missing);
        out += ',';
        appendKey(out, "files");
        out += '[';
        for (std::size_t f = 0; f < note.files.size(); ++f) {
            if (f > 0) {
                out += ',';
            }
            out += '{';
            appendKey(out, "path");
            appendString(out, note.files[f].path);
            out += ',';
            appendKey(out, "sha256");
            appendString(out, note.files[f].sha256);
            out += '}';
        }
        out += "]}";
    }
    out += "\n]}\n";
    return out;
}

std::variant<ExportManifest, ExportManifest::Unusable> ExportManifest::decode(std::string_view bytes) {
    simdjson::dom::parser parser;
    element root;
    if (parser.parse(bytes.data(), bytes.size()).get(root) || !root.is_object()) {
        return Unusable{std::string(damaged)};
    }
    std::int64_t format = 0;
    if (root["format"].get_int64().get(format)) {
        return Unusable{std::string(damaged)};
    }
    if (format != formatVersion) {
        return Unusable{"This export was made by a version of Quillmere that keeps its record of notes in another "
                        "form, so this version can't take notes from it."};
    }
    Reader reader;
    ExportManifest manifest;
    manifest.writtenBy = reader.string(root, "writtenBy");
    simdjson::dom::array notes;
    if (root["notes"].get_array().get(notes)) {
        return Unusable{std::string(damaged)};
    }
    manifest.notes.reserve(notes.size());
    for (element item : notes) {
        if (!item.is_object()) {
            return Unusable{std::string(damaged)};
        }
        manifest.notes.push_back(reader.note(item));
        if (!reader.ok) {
            return Unusable{std::string(damaged)};
        }
    }
    if (!reader.ok) {
        return Unusable{std::string(damaged)};
    }
    return manifest;
}

} // namespace quillmere
