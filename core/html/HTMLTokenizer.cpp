#include "core/html/HTMLTokenizer.h"

#include "core/ASCIICase.h"
#include "core/UnicodeText.h"
#include "core/html/ByteScan.h"
#include "core/html/HTMLEntities.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace quillmere::HTMLTokenizer {

namespace {

constexpr std::size_t emptySlot = static_cast<std::size_t>(-1);
constexpr std::size_t npos = std::string_view::npos;
// The most an attribute value's storage keeps for later tags.
constexpr std::size_t spareValueCapacity = 4096;

// Every character that matters to the markup is ASCII, and in UTF-8 no byte
// of a longer sequence is, so the walk goes over bytes. Only attribute names
// and the end of a raw-text element need whole code points.

enum : std::uint8_t {
    whiteSpaceClass = 1,
    nameClass = 2,
    attributeNameEndClass = 4,
    unquotedValueEndClass = 8,
    upperCaseClass = 16
};

constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) {
        classes[c] |= whiteSpaceClass | attributeNameEndClass | unquotedValueEndClass;
    }
    for (int c = 0; c < 256; ++c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-') {
            classes[static_cast<std::size_t>(c)] |= nameClass;
        }
        if (c >= 'A' && c <= 'Z') {
            classes[static_cast<std::size_t>(c)] |= upperCaseClass;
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
            if (toASCIILower(static_cast<char>(byte)) != wanted) {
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

bool isRawTextElement(std::string_view name) {
    return name == "script" || name == "style";
}

} // namespace

const HTMLAttributes TokenStream::noAttributes_;

TokenStream::TokenStream(std::string_view html, TagClassifier classify) : html_(html), classify_(classify) {
    arena_.reserve(arenaCapacity);
}

HTMLToken* TokenStream::next() {
    const TokenView* view = nextView();
    if (view == nullptr) {
        return nullptr;
    }
    token_.kind = view->kind;
    token_.text.assign(view->text);
    token_.name.assign(view->name);
    token_.attributes.clear();
    if (view->attributes == &viewAttributes_) {
        // The attributes move to the token, which the caller may move on;
        // the token's old list, emptied, is the next tag's.
        viewAttributes_.swapEntries(attributes_);
        token_.attributes.swapEntries(attributes_);
        viewAttributes_.clear();
    }
    token_.selfClosing = view->selfClosing;
    return &token_;
}

// Makes room in the arena for `length` more bytes without moving what views
// point to; false when the batch must end first. A batch that holds nothing
// yet makes the room, however large.
bool TokenStream::makeArenaRoom(std::size_t length) {
    if (arena_.capacity() - arena_.size() < length) {
        if (filled_ > 0) {
            return false;
        }
        arena_.reserve(length);
    }
    return true;
}

// Adds the text from textStart_ to `end`, decoded, to the batch; false when
// the batch must end before it. Nothing is added for an empty stretch.
inline bool TokenStream::addText(std::size_t end) {
    if (end <= textStart_) {
        return true;
    }
    const std::string_view text(html_.data() + textStart_, end - textStart_);
    TokenView& view = batch_[filled_];
    if (!referenceSeen_) {
        view.text = text;
    } else if (!addDecoded(view, text)) {
        return false;
    }
    view.kind = HTMLToken::Kind::text;
    view.name = {};
    view.attributes = &noAttributes_;
    view.selfClosing = false;
    view.tag = {};
    ++filled_;
    textStart_ = end;
    return true;
}

// The text with its references decoded into the arena, as the view's.
bool TokenStream::addDecoded(TokenView& view, std::string_view text) {
    // Room for the longest the decoded text can be, so that decoding never
    // moves the arena under the views of the batch.
    if (!makeArenaRoom(HTMLEntities::maxDecodedLength(text.size()))) {
        return false;
    }
    const std::size_t before = arena_.size();
    HTMLEntities::appendDecoded(arena_, text);
    view.text = std::string_view(arena_).substr(before);
    referenceSeen_ = false;
    return true;
}

const TokenView* TokenStream::refill() {
    next_ = filled_ = 0;
    arena_.clear();
    const std::size_t n = html_.size();
    // The input as a pointer of its own: the stores into the batch below
    // cannot change it, so it need not be read again after each.
    const char* const h = html_.data();
    // Each round adds at most three tokens: a text, a tag, and the end tag
    // of a script or style element.
    while (filled_ + 3 <= batchCapacity) {
        // Most often a tag follows right after a tag.
        const std::size_t i = position_ < n && h[position_] == '<' ? position_ : findMarkup(position_);
        if (i == npos || i + 1 == n) {
            // No more markup; a "<" at the very end is text.
            position_ = n;
            addText(n);
            break;
        }
        const char after = h[i + 1];
        const bool comment = after == '!' && i + 3 < n && h[i + 2] == '-' && h[i + 3] == '-';
        const bool declaration = !comment && (after == '!' || after == '?');
        const bool isEnd = after == '/';
        const std::size_t nameStart = isEnd ? i + 2 : i + 1;
        std::size_t nameEnd = nameStart;
        bool upperCase = false;
        if (!comment && !declaration) {
            std::uint8_t seen = 0;
            while (nameEnd < n && is(h[nameEnd], nameClass)) {
                seen |= classes[static_cast<unsigned char>(h[nameEnd])];
                ++nameEnd;
            }
            upperCase = (seen & upperCaseClass) != 0;
            if (nameEnd == nameStart) {
                position_ = i + 1; // not markup: the "<" stays in the text
                continue;
            }
        }
        // Markup starts at i: the text before it goes first.
        if (i > textStart_ && !addText(i)) {
            position_ = i;
            break;
        }
        if (comment) {
            const std::size_t close = html_.find("-->", i + 4);
            position_ = textStart_ = close == npos ? n : close + 3;
            continue;
        }
        if (declaration) {
            const std::size_t close = find(html_, '>', i + 1);
            position_ = textStart_ = close == npos ? n : close + 1;
            continue;
        }
        // A tag with a name is always emitted, cut off or not.
        std::string_view name(h + nameStart, nameEnd - nameStart);
        if (upperCase) {
            if (!makeArenaRoom(name.size())) {
                position_ = i;
                break;
            }
            const std::size_t before = arena_.size();
            for (const char c : name) {
                arena_.push_back(toASCIILower(c));
            }
            name = std::string_view(arena_).substr(before);
        }
        TokenView& view = batch_[filled_++];
        view.kind = isEnd ? HTMLToken::Kind::endTag : HTMLToken::Kind::startTag;
        view.text = {};
        view.name = name;
        view.attributes = &noAttributes_;
        view.tag = classify_ ? classify_(name) : TagTable::TagClass{};
        const bool keep = !isEnd && (!classify_ || view.tag.keepsAttributes);
        bool selfClosing = false;
        bool lastOfBatch = false;
        std::size_t next;
        if (nameEnd < n && h[nameEnd] == '>') {
            // Most tags: nothing between the name and the ">".
            next = nameEnd + 1;
        } else {
            next = readAttributes(nameEnd, keep, selfClosing);
            selfClosing = selfClosing && !isEnd;
            lastOfBatch = keep && !viewAttributes_.empty();
        }
        view.selfClosing = selfClosing;
        if (lastOfBatch) {
            view.attributes = &viewAttributes_;
        }
        if (!isEnd && !selfClosing && isRawTextElement(name)) {
            const std::string_view endName = name.size() == 6 ? "script" : "style";
            next = skipRawText(next, endName);
            TokenView& end = batch_[filled_++];
            end.kind = HTMLToken::Kind::endTag;
            end.text = {};
            end.name = endName;
            end.attributes = &noAttributes_;
            end.selfClosing = false;
            end.tag = classify_ ? classify_(endName) : TagTable::TagClass{};
        }
        position_ = textStart_ = next;
        if (lastOfBatch) {
            break; // the next tag's attributes would take the place of these
        }
    }
    if (filled_ == 0) {
        return nullptr;
    }
    next_ = 1;
    return &batch_[0];
}

// The next "<" at or after `from`, or npos; notes in referenceSeen_ when an
// "&" stands on the way, so that the text is searched for references only
// when it has one.
std::size_t TokenStream::findMarkup(std::size_t from) {
    const std::size_t n = html_.size();
    std::size_t at = ByteScan::findFirstOf<'<', '&'>(html_, from);
    while (at < n && html_[at] == '&') {
        referenceSeen_ = true;
        at = find(html_, '<', at + 1);
        if (at == npos) {
            return npos;
        }
    }
    return at < n ? at : npos;
}

// Reads the attributes of a tag from `p`; returns where reading continues,
// after the ">" or at the end of the input. The attributes of a tag that
// keeps them go to viewAttributes_; other tags read the same way but keep
// nothing. `selfClosing` tells whether the tag ended with "/" before its ">".
std::size_t TokenStream::readAttributes(std::size_t p, bool keep, bool& selfClosing) {
    const std::size_t n = html_.size();
    const char* const h = html_.data();
    const auto skipWhiteSpace = [h, n](std::size_t q) {
        while (q < n && isWhiteSpace(h[q])) {
            ++q;
        }
        return q;
    };
    selfClosing = false;
    for (;;) {
        p = skipWhiteSpace(p);
        if (p >= n) {
            break;
        }
        if (h[p] == '>') {
            ++p;
            break;
        }
        if (h[p] == '/') {
            selfClosing = true;
            ++p;
            continue;
        }
        const std::size_t nameStart = p;
        while (p < n && !is(h[p], attributeNameEndClass)) {
            ++p;
        }
        const std::string_view name(h + nameStart, p - nameStart);
        p = skipWhiteSpace(p);
        std::string_view value;
        if (p < n && h[p] == '=') {
            p = skipWhiteSpace(p + 1);
            if (p < n && (h[p] == '"' || h[p] == '\'')) {
                const std::size_t close = find(html_, h[p], p + 1);
                const std::size_t valueEnd = close == npos ? n : close;
                value = std::string_view(h + p + 1, valueEnd - p - 1);
                p = close == npos ? n : close + 1;
            } else {
                const std::size_t valueStart = p;
                while (p < n && !is(h[p], unquotedValueEndClass)) {
                    ++p;
                }
                value = std::string_view(h + valueStart, p - valueStart);
            }
        }
        if (keep && !name.empty()) {
            addAttribute(name, value);
        }
        selfClosing = false;
    }
    if (keep) {
        // The list read here becomes the view's; the view's old one is the
        // next tag's, its entries' storage reused.
        attributes_.resize(attributeCount_);
        viewAttributes_.swapEntries(attributes_);
        attributeCount_ = 0;
        // The storage kept stays small: a large value (a data URI) goes.
        for (auto& entry : attributes_) {
            if (entry.second.capacity() > spareValueCapacity) {
                std::string().swap(entry.second);
            }
        }
    }
    if (!slots_.empty()) {
        slots_.clear();
    }
    return p;
}

// Stores an attribute of the tag being read; a name given again takes the
// later value. A few names are compared one by one; past that, an index by
// hash keeps a tag with very many attributes linear.
void TokenStream::addAttribute(std::string_view rawName, std::string_view value) {
    // The name, lower-cased, in storage kept from tag to tag: ASCII in one
    // pass, anything else through the Unicode mapping.
    loweredName_.assign(rawName);
    for (char& c : loweredName_) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            loweredName_ = UnicodeText::toLower(rawName);
            break;
        }
        c = toASCIILower(c);
    }
    const std::string& name = loweredName_;
    constexpr std::size_t scanLimit = 16;
    std::size_t* slot = nullptr;
    if (attributeCount_ < scanLimit) {
        for (std::size_t i = 0; i < attributeCount_; ++i) {
            if (attributes_[i].first == name) {
                attributes_[i].second = HTMLEntities::decode(value);
                return;
            }
        }
    } else {
        if (slots_.size() < 2 * (attributeCount_ + 1)) {
            rebuildSlots(4 * (attributeCount_ + 1));
        }
        slot = &findSlot(name);
        if (*slot != emptySlot) {
            attributes_[*slot].second = HTMLEntities::decode(value);
            return;
        }
    }
    if (slot != nullptr) {
        *slot = attributeCount_;
    }
    // An entry left from an earlier tag takes the new one, keeping its storage.
    if (attributeCount_ < attributes_.size()) {
        auto& entry = attributes_[attributeCount_];
        entry.first.assign(name);
        entry.second.clear();
        HTMLEntities::appendDecoded(entry.second, value);
    } else {
        attributes_.emplace_back(name, HTMLEntities::decode(value));
    }
    ++attributeCount_;
}

// The slot of `name`: the one holding its index, or the empty one where it goes.
std::size_t& TokenStream::findSlot(std::string_view name) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(name)&mask;; i = (i + 1) & mask) {
        if (slots_[i] == emptySlot || attributes_[slots_[i]].first == name) {
            return slots_[i];
        }
    }
}

void TokenStream::rebuildSlots(std::size_t atLeast) {
    std::size_t size = 64;
    while (size < atLeast) {
        size *= 2;
    }
    slots_.assign(size, emptySlot);
    for (std::size_t index = 0; index < attributeCount_; ++index) {
        findSlot(attributes_[index].first) = index;
    }
}

// After the start tag of a script or style element: where reading goes on,
// past the element's end tag, or at the end of the input.
std::size_t TokenStream::skipRawText(std::size_t from, std::string_view name) const {
    for (std::size_t k = html_.find("</", from); k != npos; k = html_.find("</", k + 1)) {
        if (endTagStartsAt(html_, k, name)) {
            const std::size_t close = find(html_, '>', k);
            return close == npos ? html_.size() : close + 1;
        }
    }
    return html_.size();
}

std::vector<HTMLToken> tokenize(std::string_view html) {
    // Room for about one token per "<" and some text between them, so that
    // the list rarely grows while it is filled.
    std::size_t count = 1;
    for (std::size_t k = find(html, '<', 0); k != npos; k = find(html, '<', k + 1)) {
        ++count;
    }
    std::vector<HTMLToken> tokens;
    tokens.reserve(count + count / 2);
    TokenStream stream(html);
    while (HTMLToken* token = stream.next()) {
        tokens.push_back(std::move(*token));
    }
    return tokens;
}

} // namespace quillmere::HTMLTokenizer
