#include "tests/support/ExportAnswers.h"

#include <cstdio>

namespace quillmere::testing {

namespace {

void appendJSONString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendField(std::string& out, std::string_view key, std::string_view value) {
    out += ",\"";
    out += key;
    out += "\":";
    appendJSONString(out, value);
}

} // namespace

std::string batchJSON(const std::vector<NoteAnswer>& notes, std::string_view date) {
    std::string json = "{\"notes\":[";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const NoteAnswer& note = notes[i];
        json += i ? ",{\"id\":" : "{\"id\":";
        appendJSONString(json, note.id);
        if (note.name) {
            appendField(json, "name", *note.name);
        }
        if (!date.empty()) {
            appendField(json, "created", date);
        }
        if (note.modified || !date.empty()) {
            appendField(json, "modified", note.modified ? std::string_view(*note.modified) : date);
        }
        if (note.locked) {
            json += ",\"locked\":true";
        }
        if (note.body) {
            appendField(json, "body", *note.body);
        }
        if (note.error) {
            appendField(json, "error", *note.error);
        }
        json += '}';
    }
    return json + "]}";
}

NoteAnswer plainNote(const std::string& id) {
    return {id, "Note " + id, false, "<div>Text of " + id + "</div>", {}};
}

std::string plainBatch(const std::vector<std::string>& arguments, std::string_view date) {
    std::vector<NoteAnswer> answer;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        answer.push_back(plainNote(arguments[i]));
    }
    return batchJSON(answer, date);
}

} // namespace quillmere::testing
