#pragma once
// Note-like HTML bodies made from a seed, the same for every run: every block
// and inline kind Notes writes, nested, with character references and texts
// that look like Markdown syntax. Only the seed decides what comes out (the
// generator's own arithmetic, no library distribution), so a failing body
// can be made again from its number.

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace quillmere::oracle {

// Note titles that are hard to write into Markdown.
inline constexpr std::array<std::string_view, 10> oddTitles = {
    "50% \\ done", "a|b", "[x]", "<y>", "~z~", "Trip", "*star* _under_", "back\\slash", "x > y", "100%25 (copy)"};

class NotesCorpus {
public:
    explicit NotesCorpus(std::uint64_t seed) : rng_(seed) {}

    std::string body() {
        std::string out;
        const std::size_t blocks = 1 + pick(6);
        for (std::size_t i = 0; i < blocks; ++i) {
            out += block(0);
        }
        return out;
    }

private:
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    bool chance(std::size_t percent) { return pick(100) < percent; }

    // Mostly plain words, so that most bodies get as far as their structure;
    // one word in five looks like Markdown or HTML syntax.
    std::string word() {
        static constexpr std::array<std::string_view, 22> plain = {
            "Groceries",     "milk",     "eggs",       "caf\u00e9",   "\u65e5\u672c", "e\u0301",
            "\U0001F600",    "a&nbsp;b", "snake_case", "a_b_c",       "3.5 kg",       "-5\u00b0",
            "(note)",        "it's",     "10%",        "&copy; 2024", "&#x1F44D;",    "&#8212;",
            "&quot;q&quot;", "a  b",     "ok",         "done"};
        static constexpr std::array<std::string_view, 31> tricky = {
            "50% \\ done", "a|b",         "[x]",         "&lt;y&gt;", "~z~",
            "&amp;",       "&amp;amp;",   "_lead",       "trail_",    "*star*",
            "2*3",         "`tick`",      "back\\slash", "# hash",    "#tag",
            "1. one",      "2) two",      "- dash",      "+ plus",    "&gt; quote",
            "===",         "-- -",        "~~~",         "***",       "http://example.com/x",
            "x\ty",        "line\nbreak", "!bang",       "x<y",       "\u00a0",
            "x #"};
        return chance(80) ? std::string(plain[pick(plain.size())]) : std::string(tricky[pick(tricky.size())]);
    }

    std::string words() {
        std::string out = word();
        const std::size_t more = pick(4);
        for (std::size_t i = 0; i < more; ++i) {
            out += ' ';
            out += word();
        }
        return out;
    }

    std::string href() {
        static constexpr std::array<std::string_view, 10> targets = {
            "https://example.com/a b",   "https://example.com/p(1)",
            "https://example.com/50%25", "mailto:x@example.com",
            "javascript:alert(1)",       "",
            "https://example.com/a|b",   "https://example.com/?q=a&amp;b",
            "https://example.com/x_y*z", "https://example.com/"};
        return std::string(targets[pick(targets.size())]);
    }

    std::string image() {
        static constexpr std::array<std::string_view, 4> sources = {
            "data:image/png;base64,iVBORw0KGgo=", "https://example.com/pic.png", "photo.jpg",
            "data:image/jpeg;base64,/9j/"};
        std::string out = "<img src=\"" + std::string(sources[pick(sources.size())]) + "\"";
        if (chance(50)) {
            out += " alt=\"" + word() + "\"";
        }
        return out + ">";
    }

    // Text with spans, `depth` spans deep at most.
    std::string inlines(int depth) {
        std::string out;
        const std::size_t parts = 1 + pick(3);
        for (std::size_t i = 0; i < parts; ++i) {
            if (i > 0 && chance(60)) {
                out += ' ';
            }
            const std::size_t kind = depth >= 2 ? 0 : pick(10);
            switch (kind) {
            case 1:
                out += "<b>" + inlines(depth + 1) + "</b>";
                break;
            case 2:
                out += "<i>" + inlines(depth + 1) + "</i>";
                break;
            case 3:
                out += "<s>" + inlines(depth + 1) + "</s>";
                break;
            case 4:
                out += "<code>" + words() + "</code>";
                break;
            case 5:
                out += "<a href=\"" + href() + "\">" + words() + "</a>";
                break;
            case 6:
                out += image();
                break;
            case 7:
                out += words() + "<br>" + words();
                break;
            default:
                out += words();
            }
        }
        return out;
    }

    std::string list(int depth) {
        static constexpr std::array<std::string_view, 6> opens = {"<ul>",
                                                                  "<ol>",
                                                                  "<ul class=\"checklist\">",
                                                                  "<ol start=\"7\">",
                                                                  "<ol start=\"1000000000\">",
                                                                  "<ol start=\"-2\">"};
        const std::size_t kind = pick(depth > 0 ? 4 : opens.size());
        std::string out(opens[kind]);
        const std::size_t items = 1 + pick(4);
        for (std::size_t i = 0; i < items; ++i) {
            out += kind == 2 && chance(50) ? "<li class=\"checked\">" : "<li>";
            out += inlines(1);
            if (depth < 2 && chance(25)) {
                out += list(depth + 1);
                if (chance(30)) {
                    out += words();
                }
            }
            out += "</li>";
        }
        out += kind == 0 || kind == 2 ? "</ul>" : "</ol>";
        return out;
    }

    std::string block(int depth) {
        switch (pick(depth > 0 ? 6 : 10)) {
        case 0:
        case 1:
            return "<div>" + inlines(0) + "</div>";
        case 2:
            return "<div><br></div>";
        case 3:
            return "<h" + std::to_string(1 + pick(3)) + ">" + words() + "</h1>";
        case 4:
            return list(0);
        case 5:
            return "<div>" + words() + "</div>";
        case 6: {
            std::string out = "<blockquote>";
            const std::size_t inner = 1 + pick(2);
            for (std::size_t i = 0; i < inner; ++i) {
                out += block(depth + 1);
            }
            return out + "</blockquote>";
        }
        case 7: {
            static constexpr std::array<std::string_view, 5> code = {"x = 1\n\ny = 2", "a &lt; b &amp;&amp; c",
                                                                     "  indented\n# not a heading", "one<br>two",
                                                                     "before\n```\nafter"};
            return "<pre>" + std::string(code[pick(code.size())]) + "</pre>";
        }
        case 8: {
            std::string out = "<table><tbody>";
            const std::size_t rows = 1 + pick(3);
            const std::size_t columns = 1 + pick(3);
            for (std::size_t r = 0; r < rows; ++r) {
                out += "<tr>";
                for (std::size_t c = 0; c < columns; ++c) {
                    out += "<td>" + (chance(80) ? inlines(1) : std::string()) + "</td>";
                }
                out += "</tr>";
            }
            return out + "</tbody></table>";
        }
        default:
            return "<hr>";
        }
    }

    std::mt19937_64 rng_;
};

} // namespace quillmere::oracle
