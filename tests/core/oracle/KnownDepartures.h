#pragma once
// The known ways our Markdown, as a CommonMark renderer shows it, parts from
// the note it came from, in two tables:
//   documented: departures that stay, each with the reason;
//   beingMended: faults of the converter that are being mended, each naming
//                the fault, to be pruned as the mends land; those marked
//                foundByOracle are faults this check found beyond the ones
//                the converter work names.
// The oracle test and the oracle fuzz target both judge differences here, so
// a departure is known in one exactly when it is known in the other. A row
// that no case shows any more is stale: the test fails until it is removed.

#include "MarkdownOracle.h"
#include "NotesCorpus.h"

#include "core/datauri/DataURI.h"
#include "core/html/HTMLToMarkdown.h"
#include "core/html/MarkdownText.h"

#include <cctype>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::oracle {

// What a difference is judged against: the source (empty where the
// Markdown was not converted from HTML) and the Markdown that was rendered.
struct Case {
    std::string_view html;
    std::string_view markdown;
};

struct Departure {
    std::string_view id;
    std::string_view what;
    // Recognises the difference this row explains. A row without one is
    // applied by the source walk itself (Picture::applied names it).
    bool (*matches)(const Difference&, const Case&) = nullptr;
    // A fault this check found beyond those the converter work names.
    bool foundByOracle = false;
};

namespace rules {

inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Each line of `text`, in order, to `f`; stops when f returns true.
template <typename F> bool anyLine(std::string_view text, F&& f) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (f(text.substr(start, end - start))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The line without the quote prefix and the indentation before it.
inline std::string_view body(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == '>' || line[i] == ' ')) {
        ++i;
    }
    return line.substr(i);
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A line whose list marker has a number of at least `digits` digits.
inline bool numberedLine(std::string_view markdown, std::size_t digits) {
    return anyLine(markdown, [&](std::string_view line) {
        const std::string_view rest = body(line);
        std::size_t n = 0;
        while (n < rest.size() && isDigit(rest[n])) {
            ++n;
        }
        return n >= digits && n > 0 && n < rest.size() && (rest[n] == '.' || rest[n] == ')');
    });
}

// The length of a list item's marker (with its check box) at the start of
// `text`, or 0.
inline std::size_t itemMarker(std::string_view text) {
    std::size_t n = 0;
    if (text.starts_with("- ") || text.starts_with("* ")) {
        n = 2;
    } else {
        std::size_t digits = 0;
        while (digits < text.size() && isDigit(text[digits])) {
            ++digits;
        }
        if (digits == 0 || !text.substr(digits).starts_with(". ")) {
            return 0;
        }
        n = digits + 2;
    }
    const std::string_view rest = text.substr(n);
    if (rest.starts_with("[ ] ") || rest.starts_with("[x] ")) {
        n += 4;
    }
    return n;
}

// The length of heading marks ("#" to "######" and a space) at the start of
// `text`, or 0.
inline std::size_t headingMarks(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && n < 7 && text[n] == '#') {
        ++n;
    }
    return n >= 1 && n <= 6 && n < text.size() && text[n] == ' ' ? n + 1 : 0;
}

// A check-box item whose text begins with heading marks: GFM's check box
// begins a paragraph, so the marks are text there.
inline bool headingInTaskItem(std::string_view markdown) {
    return anyLine(markdown, [](std::string_view line) {
        const std::string_view rest = body(line);
        const std::size_t marker = itemMarker(rest);
        if (marker < 4) {
            return false;
        }
        const std::string_view box = rest.substr(marker - 4, 4);
        return (box == "[ ] " || box == "[x] ") && headingMarks(rest.substr(marker)) > 0;
    });
}

// A text line that a GFM renderer takes for the delimiter row of a table
// ("| ---", "-|-"): only bars, dashes, colons and spaces, but not the
// converter's own "| --- | --- |".
inline bool textDelimiterRow(std::string_view markdown) {
    return anyLine(markdown, [](std::string_view line) {
        line = body(line);
        if (line.find('|') == std::string_view::npos || line.find('-') == std::string_view::npos ||
            line.find_first_not_of("|-: \t") != std::string_view::npos) {
            return false;
        }
        std::string_view rest = line;
        if (!rest.starts_with("|")) {
            return true;
        }
        rest.remove_prefix(1);
        while (rest.starts_with(" --- |")) {
            rest.remove_prefix(6);
        }
        return !rest.empty();
    });
}

// The text of `html` inside elements for which `inside` is true, as the
// tokenizer reads it (a tag inside such an element does not cut it).
template <typename Inside> std::string textWithin(std::string_view html, Inside&& inside) {
    std::string text;
    int open = 0;
    for (const HTMLToken& token : HTMLTokenizer::tokenize(html)) {
        if (token.isText()) {
            if (open > 0) {
                text += token.text;
            }
        } else if (inside(token.name)) {
            open = token.isStartTag() ? open + 1 : std::max(0, open - 1);
            text += '\n';
        }
    }
    return text;
}

// Text of a preformatted block of `html` holds `part`.
inline bool insidePre(std::string_view html, std::string_view part) {
    return contains(textWithin(html, [](std::string_view name) { return name == "pre"; }), part);
}

// Text or an image stands in a list before the list's first item.
inline bool textBeforeFirstItem(std::string_view html) {
    bool waiting = false;
    for (const HTMLToken& token : HTMLTokenizer::tokenize(html)) {
        if (token.isStartTag() && (token.name == "ul" || token.name == "ol")) {
            waiting = true;
        } else if (token.isStartTag() && token.name == "li") {
            waiting = false;
        } else if (waiting && ((token.isStartTag() && token.name == "img") ||
                               (token.isText() && token.text.find_first_not_of(" \t\r\n") != std::string::npos))) {
            return true;
        }
    }
    return false;
}

// A link starts while another is open (its end tag may be lost to a stray "<").
inline bool linksNest(std::string_view html) {
    int open = 0;
    for (const HTMLToken& token : HTMLTokenizer::tokenize(html)) {
        if (token.isStartTag() && token.name == "a") {
            if (open > 0) {
                return true;
            }
            ++open;
        } else if (token.isEndTag() && token.name == "a" && open > 0) {
            --open;
        }
    }
    return false;
}

} // namespace rules

// ---------------------------------------------------------------- (a) documented departures that stay

inline std::span<const Departure> documented() {
    using namespace rules;
    static const Departure rows[] = {
        {"stray-table-text",
         "text inside a table but outside its cells is dropped, or written before or after the table: a pipe table "
         "holds nothing between its cells"},
        {"cell-holds-one-line",
         "headings, lists, quotes, rules and code blocks inside a table cell are flattened into the cell's one line: "
         "a pipe table cell holds inline content only"},
        {"nested-table-joins",
         "the rows and cells of a table inside a table join the outer table: pipe tables do not nest"},
        {"mark-on-trimmed-space",
         "a combining mark on a space at the start or end of a line or cell is trimmed with the space: a character "
         "(a grapheme cluster) is classed by its first code point, so a space with a mark is white space",
         [](const Difference& d, const Case&) {
             const auto mark = [](char32_t cp) {
                 const auto type = u_charType(static_cast<UChar32>(cp));
                 return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
             };
             return d.aspect == Aspect::text &&
                    (mark(d.expectedChar) || (d.expectedChar == U' ' && mark(d.nextExpectedChar)));
         }},
        {"depth-capped",
         "lists and quotes nested deeper than 16 levels are written at the 16th level, their text kept: each level "
         "indents four more spaces, so deeper nesting would make the Markdown grow with the square of the body",
         [](const Difference& d, const Case&) {
             return (d.aspect == Aspect::itemDepth && d.expectedPlace.items.size() > 16 &&
                     d.actualPlace.items.size() == 16) ||
                    (d.aspect == Aspect::quote && d.expectedPlace.quote > 16 && d.actualPlace.quote == 16);
         }},
        {"list-numbers-clamped",
         "ordered-list numbers are kept to what a list marker holds, 0 to 999999999: a negative start begins at 0, a "
         "larger number stays at 999999999, and a renderer numbers the items on from there",
         [](const Difference& d, const Case&) {
             if (d.aspect != Aspect::item) {
                 return false;
             }
             for (const ItemMark& item : d.expectedPlace.items) {
                 if (item.ordered && (item.number < 0 || item.number > 999999999)) {
                     return true;
                 }
             }
             return false;
         }},
        {"heading-in-task-item",
         "a heading inside a checklist item shows its marks as text: in GFM the check box begins a paragraph, "
         "which cannot be a heading",
         [](const Difference& d, const Case& c) {
             return (d.aspect == Aspect::text || d.aspect == Aspect::heading) && headingInTaskItem(c.markdown);
         }},
        {"block-at-margin",
         "a code block or a table inside a heading, or inside an item outside any list, is written at the margin "
         "after it: a heading holds one line of inline content, and such an item has no list to indent it"},
        {"report-escapes-its-own-set",
         "the report escapes exactly \"\\\", \"|\", \"<\", \"[\", \"]\" and line breaks in its folders, titles and "
         "reasons, and nothing else (not \"*\", \"_\" or \"~\"): its format fixes that set character for character, "
         "so a title with \"*\", \"_\" or \"~\" around a word shows as emphasis or struck through there",
         [](const Difference& d, const Case& c) {
             return d.aspect == Aspect::text && c.html.empty() && contains(c.markdown, "# Notes Export Report\n") &&
                    (d.expectedChar == U'*' || d.expectedChar == U'_' || d.expectedChar == U'~');
         }},
    };
    return rows;
}

// ---------------------------------------------------------------- (b) faults being mended

inline std::span<const Departure> beingMended() {
    // Empty: every fault this check found has been mended. A fault found
    // later gets a row here, naming it, until its mend lands.
    return {};
}

// ---------------------------------------------------------------- judging

struct Verdict {
    std::vector<Difference> unexplained;
    // Ids of the rows of either table this case showed.
    std::vector<std::string_view> rows;
};

inline Verdict judge(const Picture& source, const std::vector<Difference>& found, const Case& c) {
    Verdict verdict;
    const auto use = [&](std::string_view id) {
        if (std::find(verdict.rows.begin(), verdict.rows.end(), id) == verdict.rows.end()) {
            verdict.rows.push_back(id);
        }
    };
    for (const std::span<const Departure> table : {documented(), beingMended()}) {
        for (const Departure& row : table) {
            if (!row.matches &&
                std::find(source.applied.begin(), source.applied.end(), row.id) != source.applied.end()) {
                use(row.id);
            }
        }
    }
    for (const Difference& d : found) {
        bool known = false;
        for (const std::span<const Departure> table : {documented(), beingMended()}) {
            for (const Departure& row : table) {
                if (row.matches && row.matches(d, c)) {
                    use(row.id);
                    known = true;
                    break;
                }
            }
            if (known) {
                break;
            }
        }
        if (!known) {
            verdict.unexplained.push_back(d);
        }
    }
    return verdict;
}

// Answers images as the note writer does for a note whose attachment folder
// is `stem`: a decodable data URI becomes the file "<stem>/Image N.<ext>", a
// web address stays as it is, anything else is not exported.
class NoteImages {
public:
    explicit NoteImages(std::string stem) : stem_(std::move(stem)) {}

    std::optional<Target> operator()(std::string_view source, std::string_view) {
        if (const auto decoded = DataURI::decode(source)) {
            return Target{stem_ + "/Image " + std::to_string(++count_) + "." + decoded->fileExtension, true};
        }
        if (source.starts_with("http://") || source.starts_with("https://")) {
            return Target{std::string(source), false};
        }
        return std::nullopt;
    }

private:
    std::string stem_;
    int count_ = 0;
};

struct BodyCheck {
    std::string markdown;
    // Every visible character of the note shows, in order.
    bool textKept = true;
    // The first change of the visible text (textChange below), or nothing.
    std::optional<Difference> textChange;
    std::vector<Difference> found;
    Verdict verdict;
};

// Markup characters: "#" of heading marks, which a heading inside a
// check-box item shows (heading-in-task-item); the text check lets such a
// character stand in the render where the note has none, and nothing else.
// Span markers are no such characters: every span renders as a span.
inline bool isMarkupCharacter(char32_t cp) {
    return cp == U'#';
}

namespace detail {

// The visible text of a picture for the text check: white space collapsed
// to one space, none at the ends; a mark on white space is white space (a
// character is classed by its first code point).
struct VisibleText {
    std::u32string text;
};

inline VisibleText visibleText(const Picture& picture) {
    VisibleText out;
    bool space = false;
    bool afterSpace = true;
    for (std::size_t i = 0; i < picture.text.size(); ++i) {
        const char32_t cp = picture.text[i];
        const auto type = u_charType(static_cast<UChar32>(cp));
        const bool mark = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
        if (isSpace(cp) || (mark && afterSpace)) {
            space = !out.text.empty();
            afterSpace = true;
            continue;
        }
        if (cp == U'\uFFFD' && !out.text.empty() && out.text.back() == U'\uFFFD' && !space) {
            continue;
        }
        if (space) {
            out.text.push_back(U' ');
            space = false;
        }
        out.text.push_back(cp);
        afterSpace = false;
    }
    return out;
}

} // namespace detail

// The words of the note, as the renderer shows them: the visible text of
// the source and of the render must be the same, character for character.
// The render may show markup characters where the note has none
// (isMarkupCharacter); once those are taken out (and the white space they
// stood between collapsed), nothing else: no character lost or added, no
// word split or joined. No departure excuses a
// difference here. The first difference, or nothing.
inline std::optional<Difference> textChange(const Picture& source, const Picture& rendered) {
    const std::u32string a = detail::visibleText(source).text;
    const detail::VisibleText renderedText = detail::visibleText(rendered);
    const std::u32string& b = renderedText.text;
    // Some way through the render, taking out markup, must show the note's
    // text: a search over (characters of the note shown, characters of the
    // render read). What is shown equals the note's text so far, so a space
    // of the render collapses into the one shown before it; a space before
    // anything is shown, or after everything, is trimmed.
    const auto isMarkup = [](char32_t cp) { return isMarkupCharacter(cp); };
    std::vector<std::pair<std::size_t, std::size_t>> pending = {{0, 0}};
    std::set<std::pair<std::size_t, std::size_t>> seen = {{0, 0}};
    std::pair<std::size_t, std::size_t> furthest{0, 0};
    const auto go = [&](std::size_t i, std::size_t k) {
        if (seen.insert({i, k}).second) {
            pending.push_back({i, k});
        }
    };
    while (!pending.empty()) {
        const auto [i, k] = pending.back();
        pending.pop_back();
        if (i > furthest.first) {
            furthest = {i, k};
        }
        if (k == b.size()) {
            if (i == a.size()) {
                return std::nullopt;
            }
            continue;
        }
        if (i < a.size() && a[i] == b[k]) {
            go(i + 1, k + 1);
        }
        if (isMarkup(b[k])) {
            go(i, k + 1);
        }
        if (b[k] == U' ' && (i == 0 || i == a.size() || a[i - 1] == U' ')) {
            go(i, k + 1);
        }
    }
    const auto [i, k] = furthest;
    Difference d;
    d.aspect = Aspect::text;
    d.expected = detail::near(a, i);
    d.actual = detail::near(b, k);
    d.near = d.expected;
    d.expectedChar = i < a.size() ? a[i] : 0;
    d.actualChar = k < b.size() ? b[k] : 0;
    return d;
}

// Every visible character of the source shows in the rendered text, in
// order (the renderer may show more: brackets, markers). Visible as for the
// text check: a mark on white space is white space.
inline bool keepsVisibleText(const Picture& source, const Picture& rendered) {
    const std::u32string a = detail::visibleText(source).text;
    const std::u32string b = detail::visibleText(rendered).text;
    std::size_t at = 0;
    for (const char32_t cp : a) {
        if (cp == U' ') {
            continue;
        }
        at = b.find(cp, at);
        if (at == std::u32string::npos) {
            return false;
        }
        ++at;
    }
    return true;
}

// Converts `html`, renders the Markdown and judges every difference.
inline BodyCheck checkBody(std::string_view html, const std::string& stem = "Trip",
                           detail::Autolinks autolinks = detail::Autolinks::on) {
    BodyCheck check;
    NoteImages forConverter(stem);
    // The note writer hands the converter a saved image's path as a URL, its
    // "%" encoded, so that the destination reads back as the path.
    check.markdown =
        HTMLToMarkdown::convert(html, [&](std::string_view source, std::string_view alt) {
            const auto target = forConverter(source, alt);
            if (!target) {
                return std::optional<std::string>();
            }
            return std::optional<std::string>(target->filePath ? MarkdownText::pathAsURL(target->text) : target->text);
        }).markdown;
    NoteImages forSource(stem);
    const Picture source = sourcePicture(html, std::ref(forSource));
    const Picture rendered = renderedPicture(check.markdown, autolinks);
    check.found = compare(source, rendered);
    check.textChange = textChange(source, rendered);
    check.textKept = keepsVisibleText(source, rendered);
    check.verdict = judge(source, check.found, Case{html, check.markdown});
    return check;
}

} // namespace quillmere::oracle
