#pragma once

#include "core/html/HTMLToken.h"
#include "core/html/TagTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::HTMLTokenizer {

// A token as the stream reads it, before it is made an HTMLToken: the text
// and the name look into the input wherever the input already holds them as
// they are meant (no reference to decode, no capital to lower), into the
// stream's own storage otherwise. Valid until the stream's next call.
struct TokenView {
    HTMLToken::Kind kind = HTMLToken::Kind::text;
    // text: the character data, never empty.
    std::string_view text;
    // startTag, endTag: as HTMLToken::name.
    std::string_view name;
    // Never null; empty but for a start tag whose attributes are kept.
    const HTMLAttributes* attributes = nullptr;
    // startTag only: the tag ended with "/" before its ">".
    bool selfClosing = false;
    // startTag, endTag: the class the stream's classifier gave the name
    // (TagId::other without a classifier).
    TagTable::TagClass tag;
};

// Cuts an HTML fragment into text runs, start tags and end tags, in input
// order, one token at a time, so that no list of a whole body's tokens is
// ever held. Comments, declarations, processing instructions and the
// contents of script and style elements are dropped; character references in
// text and in attribute values are decoded. Any input gives a defined result;
// never fails. The input must outlive the stream.
class TokenStream {
public:
    // Classes a tag by its name (TagTable::classify for the converter),
    // handed out with the token so that the caller need not look at the name
    // again. A start tag's attributes are kept when its class keeps them; a
    // tag whose attributes are not kept has none. Without a classifier every
    // tag keeps its attributes.
    using TagClassifier = TagTable::TagClass (*)(std::string_view tagName);

    explicit TokenStream(std::string_view html, TagClassifier classify = nullptr);
    TokenStream(const TokenStream&) = delete;
    TokenStream& operator=(const TokenStream&) = delete;

    // The next token, or nullptr once the input is used up. The token is
    // valid until the next call; its storage is reused from one to the next,
    // and the caller may move its contents out.
    HTMLToken* next();

    // The same token as a view, or nullptr once the input is used up; next()
    // and nextView() each go on where the other left off. The view is valid
    // until the next call.
    const TokenView* nextView() {
        if (next_ < filled_) {
            return &batch_[next_++];
        }
        return refill();
    }

private:
    // The tokens are cut a batch at a time, in one tight loop, and handed
    // out from the batch one by one.
    static constexpr std::size_t batchCapacity = 64;
    static constexpr std::size_t arenaCapacity = 4096;

    const TokenView* refill();
    bool addText(std::size_t end);
    bool addDecoded(TokenView& view, std::string_view text);
    bool makeArenaRoom(std::size_t length);
    std::size_t findMarkup(std::size_t from);
    std::size_t readAttributes(std::size_t p, bool keep, bool& selfClosing);
    void addAttribute(std::string_view rawName, std::string_view value);
    std::size_t& findSlot(std::string_view name);
    void rebuildSlots(std::size_t atLeast);
    std::size_t skipRawText(std::size_t from, std::string_view name) const;

    std::string_view html_;
    TagClassifier classify_;
    // Where the search for the next "<" goes on.
    std::size_t position_ = 0;
    // Where the text not yet handed out begins; always at or before position_.
    std::size_t textStart_ = 0;
    // An "&" stands in the text not yet handed out.
    bool referenceSeen_ = false;
    std::array<TokenView, batchCapacity> batch_;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    // The decoded texts and lower-cased names of the batch, where the
    // input's own will not do. Never grows while views point into it: a
    // batch ends before what would not fit.
    std::string arena_;
    // The attributes of the batch's last tag; only a batch's last tag has any.
    HTMLAttributes viewAttributes_;
    static const HTMLAttributes noAttributes_;
    HTMLToken token_;
    // The attributes of the tag being read, in input order: the first
    // attributeCount_ entries (the others are storage kept for later tags),
    // and for a tag with many of them an open-addressing index of their
    // positions.
    std::vector<HTMLAttributes::value_type> attributes_;
    std::size_t attributeCount_ = 0;
    std::string loweredName_;
    std::vector<std::size_t> slots_;
};

// Calls `f(const HTMLToken&)` for each token of `html`, in order.
template <typename Function> void forEachToken(std::string_view html, Function&& f) {
    TokenStream stream(html);
    while (const HTMLToken* token = stream.next()) {
        f(*token);
    }
}

// All the tokens of `html` at once, as TokenStream hands them out.
std::vector<HTMLToken> tokenize(std::string_view html);

} // namespace quillmere::HTMLTokenizer
