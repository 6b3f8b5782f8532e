// Differential check of the HTML-to-Markdown converter: generates note-like
// bodies from a seed (every block and inline tag, attributes the converter
// reads, entities, Markdown syntax characters, white space of every kind,
// combining marks, emoji, broken UTF-8 and broken markup), converts each with
// this build and with another build of this tool, and reports every body whose
// Markdown or missing list differs by a byte.
//
//   converter_diff --other PATH [--count N] [--seed S] [--show K]
//       compares with the build at PATH; exit status 1 when any body differs.
//   converter_diff --serve IN OUT
//       what --other runs: converts the bodies in IN, writes the results to OUT.
//   converter_diff --dump [--count N] [--seed S]
//       prints the generated bodies, one a line with line breaks escaped.
//
// Both sides are given the same bodies (the generator of this build makes
// them), so a change in the generator needs no new build of the other side.
// A conversion that throws counts as a result of its own ("threw"), and the
// serving side runs with its address space limited, so that a body asking
// for gigabytes shows as a failure and not as a stalled machine.
#include "core/ASCIICase.h"
#include "core/html/HTMLToMarkdown.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace quillmere;

namespace {

// ---------------------------------------------------------------------------
// Bodies

const char* const startTags[] = {
    "div",    "p",     "section", "article",    "header", "footer", "br", "h1",     "h2",     "h3", "h6",
    "ul",     "ol",    "li",      "blockquote", "pre",    "hr",     "b",  "strong", "i",      "em", "s",
    "strike", "del",   "code",    "tt",         "kbd",    "samp",   "a",  "img",    "table",  "tr", "td",
    "th",     "tbody", "span",    "font",       "DIV",    "B",      "Li", "h7",     "object",
};

const char* const words[] = {"Book",
                             "the",
                             "electrician",
                             "snake_case",
                             "_x",
                             "x_",
                             "a*b",
                             "2*3",
                             "[1]",
                             "a<b",
                             "C:\\Temp\\x",
                             "x|y",
                             "~x~",
                             "~~~",
                             "```",
                             "#tag",
                             "# ",
                             "> ",
                             ">",
                             "- ",
                             "-- -",
                             "---",
                             "+ ",
                             "* ",
                             "===",
                             "1. ",
                             "2) ",
                             "2024",
                             "1.5 kg",
                             "-5\xC2\xB0",
                             "1234567890. ",
                             "http://example.com",
                             "caf\xC3\xA9",
                             "e\xCC\x81",
                             "\xCC\x81",
                             "~~~\xCC\x81",
                             "\xE6\x9D\xB1\xE4\xBA\xAC",
                             "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
                             "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
                             "\xD9\xA3. ",
                             "\xE0\xB8\x81\xE0\xB8\xB3",
                             "\xFF",
                             "\xC3",
                             "\xE2\x80\x8B",
                             "\xE3\x80\x80",
                             "!",
                             "(",
                             ")",
                             "\\",
                             "`",
                             "*",
                             "_",
                             "|",
                             "<",
                             "]",
                             "!["};

const char* const spaces[] = {" ", "  ", "\t", "\n", "\r\n", "\r", "\xC2\xA0", "&nbsp;", "\xE2\x80\x83", ""};

const char* const entities[] = {
    "&amp;",    "&lt;",  "&gt;", "&quot;",  "&#39;", "&#x1F600;", "&#0;",  "&#xD800;", "&ndash;",
    "&hellip;", "&nbsp", "&amp", "&bogus;", "&",     "&#10;",     "&#13;", "&#x7C;",   "&#92;",
};

const char* const hrefs[] = {
    "https://example.com/a?b=1&amp;c=2",
    "page.html",
    "my file.pdf",
    "a(b)c",
    "x<y>z",
    "JavaScript:alert(1)",
    " java\tscript:x",
    "javascript\xCC\x81:x",
    "",
    "<",
    "<a>",
    "a\\",
    "<a b\\",
    "50% \\ done.md",
    "a\nb",
    "a\r\nb",
    "mailto:x@y",
    "http://example.com",
    "%3C",
    "a b<",
    "`",
    "[x]",
};

const char* const sources[] = {
    "data:image/png;base64,AAAA", "bad", "", "Trip/Image 1.png", "x(1).png", "a<b>.png", "https://x/y.png",
};

const char* const classes[] = {"checklist", "checked", "unchecked",   "CheckList",
                               "Checked",   "",        "x checked y", "\xC3\x87hecked"};

const char* const starts[] = {"3",
                              "0",
                              "-2",
                              "+5",
                              "abc",
                              "",
                              "999999999",
                              "1000000000",
                              "9223372036854775807",
                              "-9223372036854775808",
                              "99999999999999999999",
                              "1e3"};

template <typename T, std::size_t n> const char* pick(std::mt19937& rng, T (&list)[n]) {
    return list[rng() % n];
}

std::string attributeValue(std::mt19937& rng, const char* value) {
    switch (rng() % 4) {
    case 0:
        return std::string("'") + value + "'";
    case 1:
        return value;
    default:
        return std::string("\"") + value + "\"";
    }
}

void startTag(std::string& body, std::mt19937& rng, std::vector<std::string>& open) {
    const std::string name = pick(rng, startTags);
    body += '<';
    body += name;
    std::string lower = name;
    lowerASCII(lower);
    if (lower == "a" && rng() % 8 != 0) {
        body += " href=" + attributeValue(rng, pick(rng, hrefs));
    } else if (lower == "img") {
        if (rng() % 6 != 0) {
            body += " src=" + attributeValue(rng, pick(rng, sources));
        }
        if (rng() % 2 == 0) {
            body += std::string(" alt=\"") + pick(rng, words) + "\"";
        }
    } else if ((lower == "ul" || lower == "ol" || lower == "li") && rng() % 2 == 0) {
        body += std::string(" class=\"") + pick(rng, classes) + "\"";
        if (rng() % 2 == 0) {
            body += " start=" + attributeValue(rng, pick(rng, starts));
        }
    } else if (rng() % 8 == 0) {
        body += " style=\"font-size: 12px\"";
    }
    body += rng() % 16 == 0 ? "/>" : ">";
    open.push_back(lower);
}

// One body: a random walk of text, start tags and end tags, mostly well
// nested, sometimes not, of about `size` bytes.
std::string generateBody(std::mt19937& rng) {
    const std::size_t sizes[] = {0, 16, 64, 200, 600, 2000};
    const std::size_t size = sizes[rng() % std::size(sizes)] + rng() % 64;
    std::string body;
    std::vector<std::string> open;
    while (body.size() < size) {
        const unsigned choice = rng() % 100;
        if (choice < 30) {
            body += pick(rng, words);
        } else if (choice < 42) {
            body += pick(rng, spaces);
        } else if (choice < 46) {
            body += pick(rng, entities);
        } else if (choice < 70) {
            if (open.size() < 24) {
                startTag(body, rng, open);
            }
        } else if (choice < 92) {
            if (!open.empty()) {
                // The innermost tag mostly, one further out at times.
                const std::size_t back = rng() % 5 == 0 ? rng() % open.size() : 0;
                const std::size_t at = open.size() - 1 - back;
                body += "</" + open[at] + ">";
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
            }
        } else if (choice < 94) {
            body += std::string("</") + pick(rng, startTags) + ">"; // stray
        } else if (choice < 96) {
            const char* const odd[] = {"<!-- c -->", "<",     "</",    "<!doctype html>", "< b>",     "<b",
                                       "<?x?>",      "<br/>", "</br>", "<div><br></div>", "<a href=x"};
            body += pick(rng, odd);
        } else {
            for (int i = 0; i < 3; ++i) {
                body += pick(rng, words);
                body += ' ';
            }
        }
    }
    if (rng() % 2 == 0) {
        while (!open.empty()) {
            body += "</" + open.back() + ">";
            open.pop_back();
        }
    }
    return body;
}

std::vector<std::string> generateBodies(std::uint64_t seed, std::size_t first, std::size_t count) {
    std::vector<std::string> bodies;
    bodies.reserve(count);
    for (std::size_t i = first; i < first + count; ++i) {
        std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                               static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i >> 32)};
        std::mt19937 rng(sequence);
        bodies.push_back(generateBody(rng));
    }
    return bodies;
}

// ---------------------------------------------------------------------------
// Conversion and results

// As the note writer answers: a data URI becomes a file name with a space and
// parentheses, "bad" is not exported, any other source is linked as it is.
std::optional<std::string> answerImage(std::string_view source, std::string_view alt) {
    if (source == "bad") {
        return std::nullopt;
    }
    if (source.starts_with("data:")) {
        return "Attachments/" + std::string(alt.substr(0, 8)) + " (1).png";
    }
    return std::string(source);
}

// The result of one body as bytes: the Markdown, then each missing entry,
// each ended by a zero byte; or "threw" and the exception's message.
std::string convertOne(std::string_view body) {
    try {
        const MarkdownResult result = HTMLToMarkdown::convert(body, answerImage);
        std::string out = result.markdown;
        out.push_back('\0');
        for (const std::string& entry : result.missing) {
            out += entry;
            out.push_back('\0');
        }
        return out;
    } catch (const std::exception& error) {
        return std::string("threw\0", 6) + error.what();
    }
}

void writeRecords(std::ostream& out, const std::vector<std::string>& records) {
    for (const std::string& record : records) {
        const std::uint64_t size = record.size();
        out.write(reinterpret_cast<const char*>(&size), sizeof size);
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
}

std::vector<std::string> readRecords(std::istream& in) {
    std::vector<std::string> records;
    std::uint64_t size = 0;
    while (in.read(reinterpret_cast<char*>(&size), sizeof size)) {
        std::string record(size, '\0');
        in.read(record.data(), static_cast<std::streamsize>(size));
        records.push_back(std::move(record));
    }
    return records;
}

int serve(const char* inPath, const char* outPath) {
    // 4 GB of address space: far above what any generated body needs.
    const rlimit limit{rlim_t{4} << 30, rlim_t{4} << 30};
    setrlimit(RLIMIT_AS, &limit);
    std::ifstream in(inPath, std::ios::binary);
    const std::vector<std::string> bodies = readRecords(in);
    std::vector<std::string> results;
    results.reserve(bodies.size());
    for (const std::string& body : bodies) {
        results.push_back(convertOne(body));
    }
    std::ofstream out(outPath, std::ios::binary);
    writeRecords(out, results);
    return out ? 0 : 2;
}

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\0') {
            out += "\\0";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

int compare(const std::string& other, std::uint64_t seed, std::size_t count, std::size_t show) {
    constexpr std::size_t batch = 10000;
    char folder[] = "/tmp/converter_diff.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::cerr << "cannot make a temporary folder\n";
        return 2;
    }
    const std::string inPath = std::string(folder) + "/bodies";
    const std::string outPath = std::string(folder) + "/results";
    std::size_t differing = 0;
    std::size_t threw = 0;
    for (std::size_t first = 0; first < count; first += batch) {
        const std::vector<std::string> bodies = generateBodies(seed, first, std::min(batch, count - first));
        {
            std::ofstream in(inPath, std::ios::binary);
            writeRecords(in, bodies);
        }
        const pid_t child = fork();
        if (child == 0) {
            execl(other.c_str(), other.c_str(), "--serve", inPath.c_str(), outPath.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::cerr << other << " failed on the batch from body " << first << "\n";
            return 2;
        }
        std::ifstream results(outPath, std::ios::binary);
        const std::vector<std::string> theirs = readRecords(results);
        if (theirs.size() != bodies.size()) {
            std::cerr << other << " answered " << theirs.size() << " of " << bodies.size() << " bodies\n";
            return 2;
        }
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            const std::string mine = convertOne(bodies[i]);
            threw += mine.starts_with(std::string_view("threw\0", 6)) ? 1 : 0;
            if (mine == theirs[i]) {
                continue;
            }
            if (++differing <= show) {
                std::cout << "body " << first + i << ": " << printable(bodies[i]) << "\n  this:  " << printable(mine)
                          << "\n  other: " << printable(theirs[i]) << "\n";
            }
        }
    }
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    rmdir(folder);
    std::cout << count << " bodies (seed " << seed << "), " << differing << " differ, " << threw
              << " threw in this build\n";
    return differing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--serve") {
        return serve(args[1].c_str(), args[2].c_str());
    }
    std::string other;
    std::uint64_t seed = 1;
    std::size_t count = 100000;
    std::size_t show = 10;
    bool dump = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--other" && hasValue) {
            other = args[++i];
        } else if (args[i] == "--count" && hasValue) {
            count = std::stoull(args[++i]);
        } else if (args[i] == "--seed" && hasValue) {
            seed = std::stoull(args[++i]);
        } else if (args[i] == "--show" && hasValue) {
            show = std::stoull(args[++i]);
        } else if (args[i] == "--dump") {
            dump = true;
        } else {
            std::cerr << "usage: converter_diff --other PATH [--count N] [--seed S] [--show K]\n"
                         "       converter_diff --dump [--count N] [--seed S]\n";
            return 2;
        }
    }
    if (dump) {
        for (const std::string& body : generateBodies(seed, 0, count)) {
            std::cout << printable(body) << "\n";
        }
        return 0;
    }
    if (other.empty()) {
        std::cerr << "converter_diff: --other PATH is needed\n";
        return 2;
    }
    return compare(other, seed, count, show);
}
