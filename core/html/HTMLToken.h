#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

// The attributes of a start tag: names (lower-cased) to decoded values, each
// name once, kept in the order the tag first names them. A plain list rather
// than a tree: most tags have one or two attributes, and a pathological tag
// with millions costs no allocation per attribute. It reads like a std::map
// (find(name), end(), iteration by pairs) and compares as a map, regardless
// of order.
class HTMLAttributes {
public:
    using value_type = std::pair<std::string, std::string>;
    using const_iterator = std::vector<value_type>::const_iterator;

    HTMLAttributes() = default;
    // Later entries with the same name replace earlier ones.
    HTMLAttributes(std::initializer_list<value_type> entries) {
        for (const value_type& entry : entries) {
            insert_or_assign(entry.first, entry.second);
        }
    }

    // Entries whose names are already distinct, taken as they are.
    static HTMLAttributes fromDistinct(std::vector<value_type> entries) {
        HTMLAttributes attributes;
        attributes.entries_ = std::move(entries);
        return attributes;
    }

    // Takes `entries` (names already distinct) and hands back the ones held
    // before, so a reader that fills one list per tag keeps its storage.
    void swapEntries(std::vector<value_type>& entries) { entries_.swap(entries); }
    void clear() { entries_.clear(); }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    const_iterator find(std::string_view name) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [name](const value_type& entry) { return entry.first == name; });
    }
    bool contains(std::string_view name) const { return find(name) != end(); }
    std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }

    // Sets `name` to `value`, replacing an earlier value.
    void insert_or_assign(std::string name, std::string value) {
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&name](const value_type& entry) { return entry.first == name; });
        if (it != entries_.end()) {
            it->second = std::move(value);
        } else {
            entries_.emplace_back(std::move(name), std::move(value));
        }
    }

    // Equal when they hold the same names with the same values, in any order.
    bool operator==(const HTMLAttributes& other) const {
        if (entries_.size() != other.entries_.size()) {
            return false;
        }
        std::vector<const value_type*> mine;
        std::vector<const value_type*> theirs;
        for (const value_type& entry : entries_) {
            mine.push_back(&entry);
        }
        for (const value_type& entry : other.entries_) {
            theirs.push_back(&entry);
        }
        const auto byName = [](const value_type* a, const value_type* b) { return a->first < b->first; };
        std::sort(mine.begin(), mine.end(), byName);
        std::sort(theirs.begin(), theirs.end(), byName);
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (*mine[i] != *theirs[i]) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<value_type> entries_; // names distinct
};

// One piece of a note body as the tokenizer cuts it: a run of text, a start
// tag or an end tag. Character references are already decoded everywhere.
struct HTMLToken {
    enum class Kind { text, startTag, endTag };

    // Attribute names, lower-cased, to their decoded values. Looked up with a
    // string_view directly: attributes.find("href").
    using Attributes = HTMLAttributes;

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
