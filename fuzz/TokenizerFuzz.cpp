// Any input gives tokens whose invariants hold: no empty text, names made of
// lower-case ASCII letters, digits, ":" and "-", attribute names never empty.
// The input is also cut into pieces at every "<", and each piece tokenized on
// its own, which exercises tags cut off at the end of the input.
#include "core/html/HTMLTokenizer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '-';
}

void tokenizeAndCheck(std::string_view html) {
    const auto tokens = quillmere::HTMLTokenizer::tokenize(html);
    for (const auto& token : tokens) {
        if (token.isText()) {
            check(!token.text.empty());
            check(token.name.empty() && token.attributes.empty());
            continue;
        }
        check(!token.name.empty());
        for (char c : token.name) {
            check(isNameCharacter(c));
        }
        check(token.isStartTag() || (token.attributes.empty() && !token.selfClosing));
        for (const auto& [name, value] : token.attributes) {
            check(!name.empty());
            for (char c : name) {
                check(!(c >= 'A' && c <= 'Z'));
            }
        }
    }
    // Without any markup the text comes back whole (decoded when it has "&").
    if (html.find('<') == std::string_view::npos && html.find('&') == std::string_view::npos) {
        check(html.empty() ? tokens.empty() : tokens.size() == 1 && tokens[0].text == html);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    tokenizeAndCheck(html);
    std::size_t start = 0;
    for (std::size_t i = html.find('<', 1); i != std::string_view::npos && start < html.size();
         i = html.find('<', i + 1)) {
        tokenizeAndCheck(html.substr(start, i - start));
        start = i;
    }
    return 0;
}
