#include "tools/ExportAnswer.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/ASCIICase.h"
#include "core/UnicodeText.h"

namespace quillmere::ExportAnswer {

namespace {

// A long body in the answer: its content between the quotes, and the index
// of its note in "notes".
struct Cut {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t note = 0;
};

// Walks the answer's structure just far enough to find each notes[i].body
// that is a long string. Anything unexpected ends the walk with what it
// found so far; the decoder judges the document either way. A key written
// with an escape might be one of the names the walk looks for, so after one
// the walk takes nothing more from that object. The decoder leaves out an
// entry without a string id, which moves the entries after it; so from an
// entry the walk can't be sure of (not an object, no plain "id" key with a
// string, an escaped key) on, it takes nothing more.
class Skimmer {
public:
    Skimmer(std::string_view text, std::size_t longFrom) : text_(text), longFrom_(longFrom) {}

    std::vector<Cut> cuts;

    void document() {
        if (!consume('{')) {
            return;
        }
        bool plainKeys = true;
        while (!peek('}')) {
            std::size_t begin = 0;
            std::size_t end = 0;
            if (!string(begin, end) || !consume(':')) {
                return;
            }
            const std::string_view key = text_.substr(begin, end - begin);
            if (key == "notes" && plainKeys) {
                if (!notes()) {
                    return;
                }
                // the decoder reads the first "notes" only
                plainKeys = false;
            } else if (!skipValue()) {
                return;
            }
            if (key.find('\\') != std::string_view::npos) {
                plainKeys = false;
            }
            if (!consume(',')) {
                return;
            }
        }
    }

private:
    std::string_view text_;
    std::size_t longFrom_;
    std::size_t at_ = 0;

    void whiteSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool peek(char c) {
        whiteSpace();
        return at_ < text_.size() && text_[at_] == c;
    }

    bool consume(char c) {
        if (!peek(c)) {
            return false;
        }
        ++at_;
        return true;
    }

    // A string at the current place: [begin, end) is its content.
    bool string(std::size_t& begin, std::size_t& end) {
        if (!peek('"')) {
            return false;
        }
        begin = ++at_;
        while (at_ < text_.size()) {
            const std::size_t next = text_.find_first_of("\"\\", at_);
            if (next == std::string_view::npos) {
                break;
            }
            if (text_[next] == '"') {
                end = next;
                at_ = next + 1;
                return true;
            }
            at_ = next + 2;
        }
        at_ = text_.size();
        return false;
    }

    bool skipValue() {
        whiteSpace();
        if (at_ >= text_.size()) {
            return false;
        }
        std::size_t begin = 0;
        std::size_t end = 0;
        const char c = text_[at_];
        if (c == '"') {
            return string(begin, end);
        }
        if (c == '{' || c == '[') {
            std::size_t depth = 0;
            while (at_ < text_.size()) {
                const char d = text_[at_];
                if (d == '"') {
                    if (!string(begin, end)) {
                        return false;
                    }
                    continue;
                }
                if (d == '{' || d == '[') {
                    ++depth;
                } else if (d == '}' || d == ']') {
                    if (--depth == 0) {
                        ++at_;
                        return true;
                    }
                }
                ++at_;
            }
            return false;
        }
        // a number or a word
        const std::size_t stop = text_.find_first_of(",}] \t\r\n", at_);
        at_ = stop == std::string_view::npos ? text_.size() : stop;
        return true;
    }

    bool notes() {
        if (!consume('[')) {
            return skipValue();
        }
        bool sure = true;
        for (std::size_t index = 0; !peek(']'); ++index) {
            if (peek('{')) {
                if (!note(index, sure)) {
                    return false;
                }
            } else {
                sure = false;
                if (!skipValue()) {
                    return false;
                }
            }
            if (!consume(',')) {
                return consume(']');
            }
        }
        return consume(']');
    }

    // One entry of "notes"; `sure` says the entries so far keep their
    // places in the decoded batch, and this one's decides it for the rest.
    bool note(std::size_t index, bool& sure) {
        consume('{');
        bool plainKeys = true;
        bool sawBody = false;
        bool sawId = false;
        bool stringId = false;
        std::optional<Cut> cut;
        while (!peek('}')) {
            std::size_t begin = 0;
            std::size_t end = 0;
            if (!string(begin, end) || !consume(':')) {
                return false;
            }
            const std::string_view key = text_.substr(begin, end - begin);
            if (key.find('\\') != std::string_view::npos) {
                plainKeys = false;
            }
            if (key == "id" && !sawId) {
                // the decoder reads the first "id" only
                sawId = true;
                stringId = peek('"');
            }
            if (key == "body" && !sawBody && peek('"')) {
                std::size_t valueBegin = 0;
                std::size_t valueEnd = 0;
                if (!string(valueBegin, valueEnd)) {
                    return false;
                }
                if (valueEnd - valueBegin >= longFrom_) {
                    cut = Cut{valueBegin, valueEnd, index};
                }
            } else if (!skipValue()) {
                return false;
            }
            if (key == "body") {
                // the decoder reads the first "body" only
                sawBody = true;
            }
            if (!consume(',')) {
                break;
            }
        }
        if (!consume('}')) {
            return false;
        }
        sure = sure && plainKeys && stringId;
        if (sure && cut) {
            cuts.push_back(*cut);
        }
        return true;
    }
};

// The four hex digits at `at`, or none.
std::optional<char32_t> hexUnit(std::string_view raw, std::size_t at) {
    if (at + 4 > raw.size()) {
        return std::nullopt;
    }
    char32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexDigitValue(raw[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
}

// The text of a JSON string's content when reading it is plain unescaping:
// well-formed UTF-8, no control character unescaped, every escape complete,
// every surrogate paired and no NUL (the decoder's repairs). Otherwise none,
// and the decoder reads it.
std::optional<std::string> unescape(std::string_view raw) {
    if (!UnicodeText::isValidUTF8(raw)) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(raw.size());
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t escape = raw.find('\\', at);
        const std::size_t plainEnd = escape == std::string_view::npos ? raw.size() : escape;
        for (std::size_t i = at; i < plainEnd; ++i) {
            if (static_cast<unsigned char>(raw[i]) < 0x20) {
                return std::nullopt;
            }
        }
        out.append(raw.substr(at, plainEnd - at));
        if (escape == std::string_view::npos) {
            break;
        }
        if (escape + 1 >= raw.size()) {
            return std::nullopt;
        }
        at = escape + 2;
        switch (raw[escape + 1]) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            const auto unit = hexUnit(raw, at);
            if (!unit || *unit == 0 || (*unit >= 0xDC00 && *unit <= 0xDFFF)) {
                return std::nullopt;
            }
            at += 4;
            char32_t codePoint = *unit;
            if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                const auto low =
                    at + 1 < raw.size() && raw[at] == '\\' && raw[at + 1] == 'u' ? hexUnit(raw, at + 2) : std::nullopt;
                if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                    return std::nullopt;
                }
                at += 6;
                codePoint = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
            }
            UnicodeText::appendUTF8(out, codePoint);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

DecodeResult<ExportBatch> decode(std::vector<std::uint8_t> bytes, std::size_t longFrom) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Skimmer skimmer(text, longFrom);
    skimmer.document();

    // Each long body read once, out of the answer's own bytes; the document
    // keeps an empty string in its place.
    std::vector<std::pair<std::size_t, std::string>> bodies;
    std::vector<Cut> taken;
    std::size_t takenBytes = 0;
    for (const Cut& cut : skimmer.cuts) {
        auto body = unescape(text.substr(cut.begin, cut.end - cut.begin));
        if (body) {
            bodies.emplace_back(cut.note, std::move(*body));
            taken.push_back(cut);
            takenBytes += cut.end - cut.begin;
        }
    }
    if (bodies.empty()) {
        return decodeExportBatch(text);
    }
    std::string rest;
    rest.reserve(text.size() - takenBytes);
    std::size_t copied = 0;
    for (const Cut& cut : taken) {
        rest.append(text.substr(copied, cut.begin - copied));
        copied = cut.end;
    }
    rest.append(text.substr(copied));
    std::vector<std::uint8_t>().swap(bytes);

    DecodeResult<ExportBatch> decoded = decodeExportBatch(rest);
    if (auto* batch = std::get_if<ExportBatch>(&decoded)) {
        for (auto& [note, body] : bodies) {
            // the body the decoder found in the body's place: the empty string left there
            if (note < batch->notes.size() && batch->notes[note].body && batch->notes[note].body->empty()) {
                batch->notes[note].body = std::move(body);
            }
        }
    }
    return decoded;
}

} // namespace quillmere::ExportAnswer
