#include "core/html/MarkdownText.h"

#include "core/ASCIICase.h"
#include "core/UnicodeText.h"
#include "core/html/TextBuffer.h"

#include <algorithm>

namespace quillmere::MarkdownText {

namespace {

constexpr bool isASCII(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

char32_t firstCodePoint(std::string_view text, std::size_t offset) {
    return UnicodeText::decode(text, offset).codePoint;
}

// Whether `codePoint` may stand after the first code point of a character
// (a mark, a joiner, a modifier or a spacing vowel sign). Errs on the side of yes.
bool mayContinueCharacter(char32_t codePoint) {
    // Below U+0300, and among the CJK ideographs and the Hangul syllables
    // (all of them letters), nothing attaches.
    if (codePoint < 0x300 || (codePoint >= 0x4E00 && codePoint <= 0x9FFF) ||
        (codePoint >= 0xAC00 && codePoint <= 0xD7A3)) {
        return false;
    }
    using Category = UnicodeText::GeneralCategory;
    switch (UnicodeText::generalCategory(codePoint)) {
    case Category::nonSpacingMark:
    case Category::enclosingMark:
    case Category::combiningSpacingMark:
    case Category::format:
    case Category::modifierSymbol:
    case Category::modifierLetter:
        return true;
    default:
        return codePoint == 0x0E33 || codePoint == 0x0EB3; // Thai and Lao SARA AM
    }
}

} // namespace

std::size_t characterEnd(std::string_view text, std::size_t offset) {
    return UnicodeText::nextCharacterBoundary(text, offset);
}

std::size_t characterStart(std::string_view text, std::size_t offset) {
    return UnicodeText::previousCharacterBoundary(text, offset);
}

bool startsCharacter(std::string_view text, std::size_t offset) {
    return UnicodeText::isCharacterBoundary(text, offset);
}

std::size_t boundaryAtOrAfter(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return text.size();
    }
    return startsCharacter(text, offset) ? offset : characterEnd(text, offset);
}

std::optional<char32_t> lastCharacter(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return firstCodePoint(text, characterStart(text, text.size()));
}

bool isLetterOrNumber(char32_t codePoint) {
    if (codePoint < 0x80) {
        return (codePoint >= 'a' && codePoint <= 'z') || (codePoint >= 'A' && codePoint <= 'Z') ||
               (codePoint >= '0' && codePoint <= '9');
    }
    return UnicodeText::isLetter(codePoint) || UnicodeText::isNumeric(codePoint);
}

bool isHorizontalWhiteSpace(char32_t codePoint) {
    if (codePoint < 0x80) {
        return codePoint == ' ' || codePoint == '\t';
    }
    // The space separators below U+1680 and above U+3000 are the no-break
    // space alone; the properties are asked only in between.
    if (codePoint < 0x1680 || codePoint > 0x3000) {
        return codePoint == 0xA0;
    }
    return UnicodeText::isHorizontalWhiteSpace(codePoint);
}

std::size_t leadingWhiteSpaceLength(std::string_view text) {
    if (text.empty() || (isASCII(text.front()) && text.front() != ' ' && text.front() != '\t')) {
        return 0;
    }
    std::size_t at = 0;
    while (at < text.size() && isHorizontalWhiteSpace(firstCodePoint(text, at))) {
        at = characterEnd(text, at);
    }
    return at;
}

std::size_t trailingWhiteSpaceLength(std::string_view text) {
    // An ASCII character other than white space ends no white-space character.
    if (text.empty() || (isASCII(text.back()) && text.back() != ' ' && text.back() != '\t')) {
        return 0;
    }
    // A last code point that is no white space and cannot be part of a longer
    // character ends no white-space character either.
    const char32_t last = UnicodeText::decodeBefore(text, text.size()).codePoint;
    if (!isHorizontalWhiteSpace(last) && !mayContinueCharacter(last)) {
        return 0;
    }
    // Past the code points that may continue a character, the one they
    // would attach to: a character that starts with white space goes on only
    // with marks, joiners and the two letters U+0E33 and U+0EB3, so when
    // that code point is none of those and no white space, the last
    // character cannot start with white space. Lines ending in an emoji with
    // a variation selector or a modifier end here.
    if (!isHorizontalWhiteSpace(last)) {
        std::size_t at = text.size();
        while (at > 0) {
            const auto decoded = UnicodeText::decodeBefore(text, at);
            at -= std::min<std::size_t>(std::max<std::size_t>(decoded.length, 1), at);
            const char32_t codePoint = decoded.codePoint;
            if (!mayContinueCharacter(codePoint)) {
                if (!isHorizontalWhiteSpace(codePoint) && codePoint != 0x0E33 && codePoint != 0x0EB3 &&
                    codePoint != 0xFFFD) {
                    return 0;
                }
                break;
            }
        }
    }
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = characterStart(text, end);
        if (!isHorizontalWhiteSpace(firstCodePoint(text, start))) {
            break;
        }
        end = start;
    }
    return text.size() - end;
}

std::size_t leadingSpaceLength(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ' && characterEnd(text, at) == at + 1) {
        ++at;
    }
    return at;
}

std::size_t trailingSpaceLength(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ' && characterStart(text, end) == end - 1) {
        --end;
    }
    return text.size() - end;
}

std::string_view trimCharacters(std::string_view text) {
    const std::size_t front = leadingWhiteSpaceLength(text);
    if (front == text.size()) {
        return {};
    }
    text.remove_prefix(front);
    text.remove_suffix(trailingWhiteSpaceLength(text));
    return text;
}

bool isBlank(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    if (at == text.size()) {
        return true;
    }
    // Past the spaces and tabs, a character that is no white space and
    // cannot attach to them starts there: most lines end their check here.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        if (lead > 0x20 && lead < 0x7F) {
            return false;
        }
    } else {
        const char32_t codePoint = firstCodePoint(text, at);
        if (!isHorizontalWhiteSpace(codePoint) && !mayContinueCharacter(codePoint)) {
            return false;
        }
    }
    return trimCharacters(text).empty();
}

namespace {

// Link text: line breaks become spaces (a CR LF pair one space), and "[",
// "]" and "\" are escaped so the text cannot end or break the link.
// A name written as a link's text: one line (each line break, CR LF
// included, becomes a space), then escaped as text, so that a name such as
// "<y>" or "*star*" shows as it is instead of as HTML or emphasis.
template <typename Out> void appendLinkText(Out& out, std::string_view text) {
    std::string oneLine;
    oneLine.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = UnicodeText::decode(text, i);
        const std::size_t length = std::max<std::size_t>(decoded.length, 1);
        if (decoded.valid && UnicodeText::isLineBreak(decoded.codePoint)) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            oneLine.push_back(' ');
        } else {
            oneLine.append(text.substr(i, length));
        }
        i += length;
    }
    appendEscaped(out, oneLine, std::nullopt, Context::text);
}

} // namespace

template <typename Out>
void appendEscaped(Out& out, std::string_view text, std::optional<char32_t> before, Context context) {
    if (context == Context::linkText) {
        appendLinkText(out, text);
        return;
    }
    const bool escapeBar = context == Context::tableCellText;
    std::size_t copied = 0;
    // Everything between the bytes it may act on is copied in runs.
    for (std::size_t at = EscapeBytes::findIn(text); at < text.size(); at = EscapeBytes::findIn(text, at + 1)) {
        const char c = text[at];
        if ((c == '|' && !escapeBar) || (c == '&' && !startsReference(text, at))) {
            continue;
        }
        // A byte inside a character (after a prepended mark) is not that character.
        if (at > 0 && !isASCII(text[at - 1]) && !startsCharacter(text, at)) {
            continue;
        }
        if (c == '_') {
            const std::optional<char32_t> previous =
                at == 0 ? before : std::optional<char32_t>(firstCodePoint(text, characterStart(text, at)));
            const std::size_t end = characterEnd(text, at);
            const bool between = previous && isLetterOrNumber(*previous) && end < text.size() &&
                                 isLetterOrNumber(firstCodePoint(text, end));
            if (between) {
                continue;
            }
        }
        out.append(text.substr(copied, at - copied));
        out.push_back('\\');
        copied = at;
    }
    out.append(text.substr(copied));
}

template void appendEscaped(std::string&, std::string_view, std::optional<char32_t>, Context);
template void appendEscaped(TextBuffer&, std::string_view, std::optional<char32_t>, Context);

namespace {

bool isASCIILetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isASCIIWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A character that may begin the domain of a bare address.
bool beginsDomain(char c) {
    return isASCIILetter(c) || (c >= '0' && c <= '9') || !isASCII(c);
}

// Where GFM ends the link of an address whose run ends at `end`: trailing
// "?", "!", ".", ",", ":", "*", "_" and "~" are left out, a ")" without its
// "(", and a trailing "&name;", which reads as a reference.
std::size_t addressEnd(std::string_view text, std::size_t start, std::size_t end) {
    while (end > start) {
        const char last = text[end - 1];
        if (std::string_view("?!.,:*_~").find(last) != std::string_view::npos) {
            --end;
            continue;
        }
        if (last == ')') {
            const std::string_view link = text.substr(start, end - start);
            if (std::count(link.begin(), link.end(), ')') > std::count(link.begin(), link.end(), '(')) {
                --end;
                continue;
            }
            break;
        }
        if (last == ';') {
            std::size_t name = end - 1;
            while (name > start &&
                   (isASCIILetter(text[name - 1]) || (text[name - 1] >= '0' && text[name - 1] <= '9'))) {
                --name;
            }
            if (name < end - 1 && name > start && text[name - 1] == '&') {
                end = name - 1;
                continue;
            }
        }
        break;
    }
    return end;
}

} // namespace

std::optional<BareAddress> findBareAddress(std::string_view text, std::size_t from) {
    for (std::size_t at = ByteScan::findFirstOf<':', '.'>(text, from); at < text.size();
         at = ByteScan::findFirstOf<':', '.'>(text, at + 1)) {
        BareAddress address;
        std::size_t domain = 0;
        if (text[at] == ':') {
            // A scheme: the letters before ":", all of them.
            std::size_t scheme = at;
            while (scheme > 0 && isASCIILetter(text[scheme - 1])) {
                --scheme;
            }
            std::string name(text.substr(scheme, at - scheme));
            lowerASCII(name);
            if (scheme < from || !(name == "http" || name == "https" || name == "ftp") ||
                text.substr(at + 1, 2) != "//") {
                continue;
            }
            address.start = scheme;
            domain = at + 3;
        } else {
            // "www." at the start, after white space or after "*", "_", "~" or "(".
            if (at < 3 || at - 3 < from || text.substr(at - 3, 3) != "www") {
                continue;
            }
            const std::size_t start = at - 3;
            if (start > 0 && !isASCIIWhiteSpace(text[start - 1]) &&
                std::string_view("*_~(").find(text[start - 1]) == std::string_view::npos) {
                continue;
            }
            address.start = start;
            address.www = true;
            domain = at + 1;
        }
        if (domain >= text.size() || !beginsDomain(text[domain])) {
            continue;
        }
        std::size_t runEnd = domain;
        while (runEnd < text.size() && !isASCIIWhiteSpace(text[runEnd]) && text[runEnd] != '<') {
            ++runEnd;
        }
        address.runEnd = runEnd;
        address.end = addressEnd(text, address.start, runEnd);
        if (address.end <= domain) {
            continue;
        }
        return address;
    }
    return std::nullopt;
}

template <typename Out>
void appendEscapedText(Out& out, std::string_view text, std::optional<char32_t> before, Context context) {
    std::size_t done = 0;
    std::optional<BareAddress> address;
    if (context != Context::linkText && text.size() >= 5) {
        address = findBareAddress(text);
    }
    for (; address; address = findBareAddress(text, address->runEnd)) {
        const std::size_t start = address->start;
        const std::string_view run = text.substr(start, address->runEnd - start);
        // Nothing in the run to escape (bars in a table cell aside, which the
        // table takes out before anything else): it stays as it is, escaped
        // with the text around it.
        std::string probe;
        appendEscaped(probe, run, std::nullopt, Context::text);
        if (probe.size() == run.size()) {
            continue;
        }
        // The text before it ends where the link's "<" or "[" begins.
        if (start > done) {
            appendEscaped(out, text.substr(done, start - done),
                          done == 0 ? before : lastCharacter(text.substr(0, done)), context);
        }
        const std::string_view link = text.substr(start, address->end - start);
        const bool angle = !address->www && !holdsReference(link) && std::none_of(link.begin(), link.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7F || c == '<' || c == '>';
        });
        if (angle) {
            out.push_back('<');
            out.append(link);
            out.push_back('>');
        } else {
            // A "!" right before the "[" would make it an image.
            if (out.size() > 0 && out.back() == '!') {
                std::size_t backslashes = 0;
                while (backslashes + 1 < out.size() && out[out.size() - 2 - backslashes] == '\\') {
                    ++backslashes;
                }
                if (backslashes % 2 == 0) {
                    // "\!" in place of the "!"
                    out.pop_back();
                    out.push_back('\\');
                    out.push_back('!');
                }
            }
            out.push_back('[');
            appendEscaped(out, link, std::nullopt, context);
            std::string destination = "](";
            appendDestination(destination, address->www ? "http://" + std::string(link) : std::string(link));
            destination.push_back(')');
            out.append(destination);
        }
        // What the link leaves out of its run follows it, escaped as text
        // after the ">" or ")" that ends the link.
        if (address->runEnd > address->end) {
            appendEscaped(out, text.substr(address->end, address->runEnd - address->end), angle ? U'>' : U')', context);
        }
        done = address->runEnd;
    }
    if (done == 0) {
        appendEscaped(out, text, before, context);
    } else if (done < text.size()) {
        appendEscaped(out, text.substr(done), lastCharacter(text.substr(0, done)), context);
    }
}

template void appendEscapedText(std::string&, std::string_view, std::optional<char32_t>, Context);
template void appendEscapedText(TextBuffer&, std::string_view, std::optional<char32_t>, Context);

std::string escape(std::string_view text, std::optional<char32_t> before, Context context) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    appendEscaped(out, text, before, context);
    return out;
}

std::optional<std::size_t> lineStartEscape(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // Most lines start with an ASCII character no block syntax starts with.
    const auto lead = static_cast<unsigned char>(text.front());
    using BlockStartBytes = ByteScan::ByteSet<'#', '>', '-', '+', '*', '=', '~', '|', ':', '0', '1', '2', '3', '4', '5',
                                              '6', '7', '8', '9'>;
    if (lead < 0x80 && !BlockStartBytes::contains(text.front())) {
        return std::nullopt;
    }
    const auto escaped = [] { return std::optional<std::size_t>(0); };
    // Each character as its first code point, walked on demand.
    const auto codePointOf = [&](std::size_t at) { return firstCodePoint(text, at); };
    const char32_t first = codePointOf(0);
    if (first >= 0x80 && !UnicodeText::isNumeric(first)) {
        return std::nullopt; // only digits start block syntax beyond ASCII
    }
    const std::size_t firstEnd = characterEnd(text, 0);
    if (first == '#' || first == '>') {
        return escaped();
    }
    // Bars, dashes and colons alone, with at least one bar and one dash
    // ("| ---", "-|-"), make the line the delimiter row of a table whose
    // header is the line before.
    if (first == '|' || first == '-' || first == ':') {
        const bool delimiterRow = text.find_first_not_of("|-: \t") == std::string_view::npos &&
                                  text.find('|') != std::string_view::npos && text.find('-') != std::string_view::npos;
        if (delimiterRow) {
            return escaped();
        }
    }
    if (first == '-' || first == '+' || first == '*') {
        if (firstEnd == text.size() || codePointOf(firstEnd) == ' ') {
            return escaped();
        }
    }
    // Characters all of one kind (or of a few), counting some of them.
    const auto onlyOf = [&](auto allowed, char32_t counted, std::size_t& count) {
        count = 0;
        for (std::size_t at = 0; at < text.size(); at = characterEnd(text, at)) {
            const char32_t c = codePointOf(at);
            if (!allowed(c)) {
                return false;
            }
            count += c == counted ? 1 : 0;
        }
        return true;
    };
    std::size_t count = 0;
    // A rule or a setext underline: "--", "---", "- - -" ("- x" is handled above).
    if (first == '-' && onlyOf([](char32_t c) { return c == '-' || c == ' '; }, U'-', count) && count >= 2) {
        return escaped();
    }
    if (first == '=' && onlyOf([](char32_t c) { return c == '='; }, U'=', count)) {
        return escaped();
    }
    if (first == '~') {
        std::size_t at = firstEnd;
        int tildes = 1;
        while (tildes < 3 && at < text.size() && codePointOf(at) == '~') {
            at = characterEnd(text, at);
            ++tildes;
        }
        if (tildes == 3) {
            return escaped();
        }
    }
    const bool numeric = first < 0x80 ? (first >= '0' && first <= '9') : UnicodeText::isNumeric(first);
    if (numeric) {
        std::size_t runEnd = firstEnd;
        while (runEnd < text.size()) {
            const char32_t c = codePointOf(runEnd);
            if (!(c < 0x80 ? (c >= '0' && c <= '9') : UnicodeText::isNumeric(c))) {
                break;
            }
            runEnd = characterEnd(text, runEnd);
        }
        if (runEnd == text.size()) {
            return std::nullopt;
        }
        const char32_t delimiter = codePointOf(runEnd);
        if (delimiter == '.' || delimiter == ')') {
            const std::size_t delimiterEnd = characterEnd(text, runEnd);
            if (delimiterEnd == text.size() || codePointOf(delimiterEnd) == ' ') {
                return runEnd;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> headingEndEscape(std::string_view text) {
    if (text.empty() || text.back() != '#') {
        return std::nullopt;
    }
    const std::size_t run = text.find_last_not_of('#');
    if (run == std::string_view::npos) {
        return 0;
    }
    if (text[run] == ' ' || text[run] == '\t') {
        return run + 1;
    }
    return std::nullopt;
}

std::string escapeLineStart(std::string_view text) {
    std::string out(text);
    if (const auto at = lineStartEscape(text)) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(*at), '\\');
    }
    return out;
}

void replaceLineBreaks(std::string& text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
}

void removeTabsAndLineBreaks(std::string& address) {
    std::erase_if(address, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
}

std::string withoutLineBreaks(std::string_view text) {
    std::string out(text);
    replaceLineBreaks(out);
    return out;
}

} // namespace quillmere::MarkdownText
