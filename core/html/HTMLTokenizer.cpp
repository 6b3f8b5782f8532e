#include "core/html/HTMLTokenizer.h"

#include "core/UnicodeText.h"
#include "core/html/HTMLEntities.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace quillmere::HTMLTokenizer {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Every character that matters to the markup is ASCII, and in UTF-8 no byte
// of a longer sequence is, so the walk goes over bytes. Only attribute names
// and the end of a raw-text element need whole code points.

enum : std::uint8_t { whiteSpaceClass = 1, nameClass = 2, attributeNameEndClass = 4, unquotedValueEndClass = 8 };

constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) {
        classes[c] |= whiteSpaceClass | attributeNameEndClass | unquotedValueEndClass;
    }
    for (int c = 0; c < 256; ++c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-') {
            classes[static_cast<std::size_t>(c)] |= nameClass;
        }
    }
    for (unsigned char c : {'/', '=', '>'}) {
        classes[c] |= attributeNameEndClass;
    }
    classes['>'] |= unquotedValueEndClass;
    return classes;
}

constexpr std::array<std::uint8_t, 256> classes = makeClasses();

bool is(char c, std::uint8_t characterClass) {
    return (classes[static_cast<unsigned char>(c)] & characterClass) != 0;
}

bool isWhiteSpace(char c) {
    return is(c, whiteSpaceClass);
}

bool isNameCharacter(char c) {
    return is(c, nameClass);
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = asciiLower(c);
    }
    return out;
}

std::string lowerAttributeName(std::string_view name) {
    return UnicodeText::isASCII(name) ? lowerASCII(name) : UnicodeText::toLower(name);
}

std::size_t find(std::string_view text, char c, std::size_t from) {
    if (from >= text.size()) {
        return npos;
    }
    const void* hit = std::memchr(text.data() + from, c, text.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : npos;
}

// Does "</" + name (name lower-case ASCII) start at `at`? Each code point of
// the input is compared by its lower-case mapping.
bool endTagStartsAt(std::string_view html, std::size_t at, std::string_view name) {
    std::size_t p = at + 2;
    for (char wanted : name) {
        if (p >= html.size()) {
            return false;
        }
        const unsigned char byte = static_cast<unsigned char>(html[p]);
        if (byte < 0x80) {
            if (asciiLower(static_cast<char>(byte)) != wanted) {
                return false;
            }
            ++p;
        } else {
            const auto decoded = UnicodeText::decode(html, p);
            if (UnicodeText::toLower(decoded.codePoint) != static_cast<char32_t>(wanted)) {
                return false;
            }
            p += decoded.length;
        }
    }
    return true;
}

class Tokenizer {
public:
    explicit Tokenizer(std::string_view html) : html_(html) {}

    std::vector<HTMLToken> run() {
        const std::size_t n = html_.size();
        reserveTokens();
        std::size_t i = 0;
        while ((i = find(html_, '<', i)) != npos) {
            if (i + 1 == n) {
                break; // a "<" at the very end is text
            }
            const char next = html_[i + 1];
            if (next == '!' && i + 3 < n && html_[i + 2] == '-' && html_[i + 3] == '-') {
                flush(i);
                const std::size_t close = html_.find("-->", i + 4);
                i = close == npos ? n : close + 3;
                textStart_ = i;
                continue;
            }
            if (next == '!' || next == '?') {
                flush(i);
                const std::size_t close = find(html_, '>', i + 1);
                i = close == npos ? n : close + 1;
                textStart_ = i;
                continue;
            }
            const bool isEnd = next == '/';
            const std::size_t nameStart = isEnd ? i + 2 : i + 1;
            std::size_t nameEnd = nameStart;
            while (nameEnd < n && isNameCharacter(html_[nameEnd])) {
                ++nameEnd;
            }
            if (nameEnd == nameStart) {
                ++i; // not markup: the "<" stays in the text
                continue;
            }
            // A tag with a name is always emitted, cut off or not, so the text
            // before it can go out first and the tag be built in place.
            flush(i);
            HTMLToken& token = tokens_.emplace_back();
            token.kind = isEnd ? HTMLToken::Kind::endTag : HTMLToken::Kind::startTag;
            token.name.assign(html_.data() + nameStart, nameEnd - nameStart);
            for (char& c : token.name) {
                c = asciiLower(c);
            }
            i = readAttributes(nameEnd, token, !isEnd);
            if (!isEnd && !token.selfClosing && isRawTextElement(token.name)) {
                const std::string_view name = token.name.size() == 6 ? "script" : "style";
                i = skipRawText(i, name);
                HTMLToken& endTag = tokens_.emplace_back(); // `token` is not used past this point
                endTag.kind = HTMLToken::Kind::endTag;
                endTag.name = name;
            }
            textStart_ = i;
        }
        flush(n);
        return std::move(tokens_);
    }

private:
    static bool isRawTextElement(std::string_view name) { return name == "script" || name == "style"; }

    // Room for about one token per "<" and some text between them, so that
    // the list rarely grows while it is filled.
    void reserveTokens() {
        std::size_t count = 1;
        for (std::size_t k = find(html_, '<', 0); k != npos; k = find(html_, '<', k + 1)) {
            ++count;
        }
        tokens_.reserve(count + count / 2);
    }

    // The text buffer is always the stretch of input from textStart_ up to the
    // current position, so it is sliced, decoded and copied once.
    void flush(std::size_t end) {
        if (end > textStart_) {
            HTMLToken& token = tokens_.emplace_back();
            token.text = HTMLEntities::decode(html_.substr(textStart_, end - textStart_));
        }
        textStart_ = end;
    }

    std::size_t skipWhiteSpace(std::size_t p) const {
        while (p < html_.size() && isWhiteSpace(html_[p])) {
            ++p;
        }
        return p;
    }

    // Reads the attributes of a tag from `p`; returns where reading continues,
    // after the ">" or at the end of the input. End tags read the same way but
    // keep nothing.
    std::size_t readAttributes(std::size_t p, HTMLToken& token, bool keep) {
        const std::size_t n = html_.size();
        bool selfClosing = false;
        for (;;) {
            p = skipWhiteSpace(p);
            if (p >= n) {
                break;
            }
            if (html_[p] == '>') {
                ++p;
                break;
            }
            if (html_[p] == '/') {
                selfClosing = true;
                ++p;
                continue;
            }
            const std::size_t nameStart = p;
            while (p < n && !is(html_[p], attributeNameEndClass)) {
                ++p;
            }
            const std::string_view name = html_.substr(nameStart, p - nameStart);
            p = skipWhiteSpace(p);
            std::string_view value;
            if (p < n && html_[p] == '=') {
                p = skipWhiteSpace(p + 1);
                if (p < n && (html_[p] == '"' || html_[p] == '\'')) {
                    const std::size_t close = find(html_, html_[p], p + 1);
                    const std::size_t valueEnd = close == npos ? n : close;
                    value = html_.substr(p + 1, valueEnd - p - 1);
                    p = close == npos ? n : close + 1;
                } else {
                    const std::size_t valueStart = p;
                    while (p < n && !is(html_[p], unquotedValueEndClass)) {
                        ++p;
                    }
                    value = html_.substr(valueStart, p - valueStart);
                }
            }
            if (keep && !name.empty()) {
                addAttribute(lowerAttributeName(name), value);
            }
            selfClosing = false;
        }
        token.selfClosing = keep && selfClosing;
        if (!attributes_.empty()) {
            token.attributes = HTMLAttributes::fromDistinct(std::move(attributes_));
            attributes_.clear();
            slots_.clear();
        }
        return p;
    }

    // Stores an attribute of the tag being read; a name given again takes the
    // later value. A few names are compared one by one; past that, an index
    // by hash keeps a tag with very many attributes linear.
    void addAttribute(std::string name, std::string_view value) {
        constexpr std::size_t scanLimit = 16;
        std::size_t* slot = nullptr;
        if (attributes_.size() < scanLimit) {
            for (auto& entry : attributes_) {
                if (entry.first == name) {
                    entry.second = HTMLEntities::decode(value);
                    return;
                }
            }
        } else {
            if (slots_.size() < 2 * (attributes_.size() + 1)) {
                rebuildSlots(4 * (attributes_.size() + 1));
            }
            slot = &findSlot(name);
            if (*slot != emptySlot) {
                attributes_[*slot].second = HTMLEntities::decode(value);
                return;
            }
        }
        if (slot != nullptr) {
            *slot = attributes_.size();
        }
        attributes_.emplace_back(std::move(name), HTMLEntities::decode(value));
    }

    static constexpr std::size_t emptySlot = static_cast<std::size_t>(-1);

    // The slot of `name`: the one holding its index, or the empty one where it goes.
    std::size_t& findSlot(std::string_view name) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = std::hash<std::string_view>{}(name)&mask;; i = (i + 1) & mask) {
            if (slots_[i] == emptySlot || attributes_[slots_[i]].first == name) {
                return slots_[i];
            }
        }
    }

    void rebuildSlots(std::size_t atLeast) {
        std::size_t size = 64;
        while (size < atLeast) {
            size *= 2;
        }
        slots_.assign(size, emptySlot);
        for (std::size_t index = 0; index < attributes_.size(); ++index) {
            findSlot(attributes_[index].first) = index;
        }
    }

    // After the start tag of a script or style element: where reading goes
    // on, past the element's end tag, or at the end of the input.
    std::size_t skipRawText(std::size_t from, std::string_view name) const {
        for (std::size_t k = html_.find("</", from); k != npos; k = html_.find("</", k + 1)) {
            if (endTagStartsAt(html_, k, name)) {
                const std::size_t close = find(html_, '>', k);
                return close == npos ? html_.size() : close + 1;
            }
        }
        return html_.size();
    }

    std::string_view html_;
    std::size_t textStart_ = 0;
    std::vector<HTMLToken> tokens_;
    // The attributes of the tag being read, in input order, and for a tag
    // with many of them an open-addressing index of their positions.
    std::vector<HTMLAttributes::value_type> attributes_;
    std::vector<std::size_t> slots_;
};

} // namespace

std::vector<HTMLToken> tokenize(std::string_view html) {
    return Tokenizer(html).run();
}

} // namespace quillmere::HTMLTokenizer
