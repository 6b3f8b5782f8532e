#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere {

// One piece of a note body as the tokenizer cuts it: a run of text, a start
// tag or an end tag. Character references are already decoded everywhere.
struct HTMLToken {
    enum class Kind { text, startTag, endTag };

    // Attribute names, lower-cased, to their decoded values. Looked up with a
    // string_view directly: attributes.find("href").
    using Attributes = std::map<std::string, std::string, std::less<>>;

    Kind kind = Kind::text;
    // text: the character data, never empty.
    std::string text;
    // startTag, endTag: non-empty, lower-case ASCII letters, digits, ":" and "-".
    std::string name;
    // startTag only.
    Attributes attributes;
    // startTag only: the tag ended with "/" before its ">".
    bool selfClosing = false;

    static HTMLToken makeText(std::string text) {
        HTMLToken token;
        token.kind = Kind::text;
        token.text = std::move(text);
        return token;
    }
    static HTMLToken makeStartTag(std::string name, Attributes attributes = {}, bool selfClosing = false) {
        HTMLToken token;
        token.kind = Kind::startTag;
        token.name = std::move(name);
        token.attributes = std::move(attributes);
        token.selfClosing = selfClosing;
        return token;
    }
    static HTMLToken makeEndTag(std::string name) {
        HTMLToken token;
        token.kind = Kind::endTag;
        token.name = std::move(name);
        return token;
    }

    bool isText() const { return kind == Kind::text; }
    bool isStartTag() const { return kind == Kind::startTag; }
    bool isEndTag() const { return kind == Kind::endTag; }

    // The value of an attribute of a start tag, or nullptr when it has none.
    const std::string* attribute(std::string_view attributeName) const {
        auto it = attributes.find(attributeName);
        return it == attributes.end() ? nullptr : &it->second;
    }

    bool operator==(const HTMLToken&) const = default;
};

} // namespace quillmere
