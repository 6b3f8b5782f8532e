// Our Markdown, rendered by a real CommonMark renderer (cmark-gfm), shows
// what the note showed: for every converter regression case, for a corpus of
// generated note-like bodies, for the attachment lines the note writer adds
// and for the links of the export report. Every difference is either one of
// the known departures (KnownDepartures.h) or a failure; a known departure
// that no longer occurs is a failure too, so the tables stay honest. Apart
// from those, the text check: the note's visible text comes out word for
// word, and no departure excuses a character lost or added.
#include "KnownDepartures.h"
#include "NotesCorpus.h"

#include "core/ExportReport.h"
#include "core/NoteWriter.h"
#include "core/PosixFileSystem.h"
#include "core/UniqueNamer.h"
#include "core/html/HTMLEntities.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

using namespace quillmere;
using namespace quillmere::oracle;

namespace {

namespace fs = std::filesystem;

// How many generated bodies the corpus check converts and renders.
constexpr int generatedBodies = 3000;
constexpr std::uint64_t firstSeed = 1000;

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using quillmere::testing::readFile;
using quillmere::testing::TemporaryDirectory;

// A difference of a check made here, outside the body comparison.
Difference textDifference(const std::string& expected, const std::string& actual) {
    const std::u32string a = codePoints(expected);
    const std::u32string b = codePoints(actual);
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) {
        ++common;
    }
    Difference d;
    d.aspect = Aspect::text;
    d.expected = "\"" + expected + "\"";
    d.actual = "\"" + actual + "\"";
    d.before = utf8(std::u32string_view(a).substr(0, common));
    d.expectedChar = common < a.size() ? a[common] : 0;
    d.actualChar = common < b.size() ? b[common] : 0;
    d.nextExpectedChar = common + 1 < a.size() ? a[common + 1] : 0;
    return d;
}

// `text` with every run of white space one space, none at either end.
std::string normalisedText(std::string_view text) {
    std::string out;
    for (char32_t cp : codePoints(text)) {
        if (isSpace(cp)) {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += utf8(std::u32string(1, cp));
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// Visible text of a rendered node, white space normalised.
std::string visibleText(cmark_node* node) {
    std::string raw;
    cmark_iter* it = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        cmark_node* current = cmark_iter_get_node(it);
        if (event != CMARK_EVENT_ENTER) {
            continue;
        }
        const cmark_node_type type = cmark_node_get_type(current);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
            raw += cmark_node_get_literal(current);
        } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
            raw += ' ';
        }
    }
    cmark_iter_free(it);
    return normalisedText(raw);
}

// A destination that must name the file `path` exactly once percent-decoded.
std::optional<Difference> fileTargetDifference(std::string_view url, const std::string& path, Aspect aspect) {
    const auto decoded = percentDecoded(url, true);
    if (decoded && *decoded == path) {
        return std::nullopt;
    }
    Difference d;
    d.aspect = aspect;
    d.expected = "<" + path + ">";
    d.actual = "<" + std::string(url) + ">" + (decoded ? "" : " (not a valid percent-encoding)");
    (aspect == Aspect::image ? d.expectedPlace.image : d.expectedPlace.link) = path;
    (aspect == Aspect::image ? d.actualPlace.image : d.actualPlace.link) = std::string(url);
    return d;
}

struct Checked {
    std::string name;
    std::string input;
    std::string markdown;
    std::vector<Difference> unexplained;
    // The first change of the visible text, which no departure excuses.
    std::optional<Difference> textChange;
};

// Every check, run once for all the tests below.
struct Survey {
    std::vector<Checked> regression;
    std::vector<Checked> generated;
    std::vector<Checked> attachments;
    std::vector<Checked> report;
    std::set<std::string, std::less<>> rowsSeen;
    int generatedCount = 0;

    void record(std::vector<Checked>& into, Checked checked, const Verdict& verdict) {
        for (std::string_view id : verdict.rows) {
            rowsSeen.emplace(id);
        }
        checked.unexplained = verdict.unexplained;
        into.push_back(std::move(checked));
    }
};

std::vector<fs::path> regressionCases() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(QUILLMERE_SOURCE_DIR "/tests/core/converter/data")) {
        if (entry.is_regular_file() && entry.path().extension() == ".html") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Bodies that show faults the generated corpus does not reach.
const char* const probes[] = {
    "<div>Title</div><ul>&gt;<hr>",
    "<div>~~~\u0301 x</div><div>after</div>",
    "<div><a href=\"my file\\\">x</a> after</div>",
    "<div><a href=\"javascript:\u0301alert(1)\">x</a></div>",
    "<pre>a\r```\r# b</pre><div>after</div>",
    "<table><tr><td><h2>T</h2><ul><li>x</li></ul></td><td>y</td></tr></table>",
    "<table><tr>A|B</th><td>c</td></tr></table>",
    "<ul>before the first item<li>a</li></ul>",
    "<h2>Plan #</h2><div>text</div>",
    "<div>accent \u0301</div>",
    "<div>Wow!<a href=\"https://example.com/\">the site</a></div>",
    "<div><code>see <a href=\"https://example.com/\">the site</a> now</code></div>",
    "<div><a href=\"https://example.com/1\">one<a href=\"https://example.com/2\">two</a> three</div>",
    "<div>Plan</div><div>| ---</div>",
    "<div><a href=\"https://e.com/?a=1&amp;copy;x=2\">shop</a> <a "
    "href=\"https://e.com/?a=1&amp;copy;x=2\">https://e.com/?a=1&amp;copy;x=2</a> <img "
    "src=\"https://e.com/p.png?s=1&amp;lt;2\"></div>",
};

void surveyBodies(Survey& survey) {
    for (const char* html : probes) {
        BodyCheck check = checkBody(html);
        survey.record(survey.regression, {"probe", html, check.markdown, {}, check.textChange}, check.verdict);
    }
    for (const fs::path& file : regressionCases()) {
        const std::string html = readFile(file);
        BodyCheck check = checkBody(html);
        survey.record(survey.regression,
                      {file.parent_path().filename().string() + "/" + file.stem().string(),
                       html,
                       check.markdown,
                       {},
                       check.textChange},
                      check.verdict);
    }
    for (int i = 0; i < generatedBodies; ++i) {
        NotesCorpus corpus(firstSeed + static_cast<std::uint64_t>(i));
        const std::string html = corpus.body();
        // The odd titles are the stems of the images' folder, so they reach image destinations.
        // Rendered without GFM's autolinks of addresses in the text: an
        // address that runs straight into what the converter writes after it
        // (an image, a link, emphasis, the next run of text) is still linked
        // over that markup by a GFM renderer.
        BodyCheck check = checkBody(html, std::string(oddTitles[static_cast<std::size_t>(i) % oddTitles.size()]),
                                    detail::Autolinks::off);
        survey.record(survey.generated, {"body " + std::to_string(i), html, check.markdown, {}, check.textChange},
                      check.verdict);
        ++survey.generatedCount;
    }
}

// One note per odd title, with a saved document, a saved photo, a web link
// and another saved file, in that order: each attachment line must stay a
// line of its own, show the attachment's name, and lead to its file.
void surveyAttachments(Survey& survey) {
    TemporaryDirectory top;
    const fs::path root = top.path() / "export";
    const fs::path work = top.path() / "work";
    fs::create_directories(root / "Folder");
    fs::create_directories(work);
    PosixFileSystem fileSystem;
    UniqueNamer namer;
    NoteWriter::UsedPaths used;
    int serial = 0;
    for (std::string_view title : oddTitles) {
        const std::string t(title);
        const auto saved = [&](const std::string& name, std::string_view bytes) {
            const fs::path path = work / (std::to_string(++serial) + "-" + name);
            writeFile(path, bytes);
            return path.string();
        };
        struct Expected {
            bool image;
            std::string display;
            std::optional<std::string> url;
        };
        const std::vector<Expected> expected = {{false, t + ".pdf", std::nullopt},
                                                {true, "photo " + t + ".jpg", std::nullopt},
                                                {false, t, "https://example.com/a b/" + t},
                                                {false, "notes.txt", std::nullopt}};
        ExportedNote note;
        note.id = "note-" + std::to_string(serial);
        note.name = t;
        note.body = "<div>The scanned receipt</div>";
        note.attachments = std::vector<ExportedAttachment>{
            {t + ".pdf", saved("doc.pdf", "%PDF-1.4"), std::nullopt, std::nullopt},
            {"photo " + t + ".jpg", saved("photo.jpg", "\xff\xd8\xff jpeg"), std::nullopt, std::nullopt},
            {t, std::nullopt, "https://example.com/a b/" + t, std::nullopt},
            {"notes.txt", saved("notes.txt", "text"), std::nullopt, std::nullopt}};
        const ExportReport::Note entry =
            NoteWriter::write(note, root / "Folder", "Folder", "Folder", namer, fileSystem, work, used);
        const std::string markdown = readFile(root / *entry.file);

        std::vector<Difference> found;
        cmark_node* document = detail::parse(markdown);
        struct Line {
            bool image;
            std::string text;
            std::string url;
            cmark_node* container;
        };
        std::vector<Line> lines;
        bool inSection = false;
        for (cmark_node* block = cmark_node_first_child(document); block; block = cmark_node_next(block)) {
            if (cmark_node_get_type(block) == CMARK_NODE_HEADING) {
                inSection = cmark_node_get_heading_level(block) == 2 && visibleText(block) == "Attachments";
                continue;
            }
            if (!inSection) {
                continue;
            }
            cmark_iter* it = cmark_iter_new(block);
            for (cmark_event_type event; (event = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
                cmark_node* node = cmark_iter_get_node(it);
                const cmark_node_type type = cmark_node_get_type(node);
                if (event == CMARK_EVENT_ENTER && (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE)) {
                    cmark_node* container = cmark_node_parent(node);
                    while (container && cmark_node_get_type(container) != CMARK_NODE_ITEM &&
                           cmark_node_get_type(container) != CMARK_NODE_DOCUMENT) {
                        container = cmark_node_parent(container);
                    }
                    if (cmark_node_get_type(container) == CMARK_NODE_DOCUMENT) {
                        container = cmark_node_parent(node); // the paragraph of an image line
                    }
                    lines.push_back({type == CMARK_NODE_IMAGE, visibleText(node), cmark_node_get_url(node), container});
                }
            }
            cmark_iter_free(it);
        }
        if (lines.size() != expected.size()) {
            Difference d = textDifference(std::to_string(expected.size()) + " attachment lines",
                                          std::to_string(lines.size()) + " attachment lines");
            found.push_back(d);
        }
        for (std::size_t k = 0; k < std::min(lines.size(), expected.size()); ++k) {
            const Line& line = lines[k];
            const Expected& want = expected[k];
            if (k > 0 && line.container == lines[k - 1].container) {
                Difference d;
                d.aspect = Aspect::itemSerial;
                d.expected = "a line of its own for \"" + want.display + "\"";
                d.actual = "joined to the line before";
                found.push_back(d);
            }
            if (line.image && cmark_node_get_type(line.container) == CMARK_NODE_ITEM) {
                Difference d;
                d.aspect = Aspect::itemDepth;
                d.expected = "0";
                d.actual = "1";
                d.actualPlace.items.push_back({});
                found.push_back(d);
            }
            if (line.image != want.image) {
                Difference d;
                d.aspect = Aspect::image;
                d.expected = want.image ? "an image" : "a link";
                d.actual = line.image ? "an image" : "a link";
                found.push_back(d);
            }
            if (line.text != normalisedText(want.display)) {
                found.push_back(textDifference(normalisedText(want.display), line.text));
            }
            if (want.url) {
                if (percentDecoded(line.url, false) != percentDecoded(*want.url, false)) {
                    Difference d;
                    d.aspect = Aspect::link;
                    d.expected = "<" + *want.url + ">";
                    d.actual = "<" + line.url + ">";
                    d.expectedPlace.link = *want.url;
                    d.actualPlace.link = line.url;
                    found.push_back(d);
                }
                continue;
            }
            // A saved file: the destination, decoded, is the path of a file in
            // the note's folder, and that file is in the attachment folder.
            const auto decoded = percentDecoded(line.url, true);
            const fs::path stem = fs::path(*entry.file).stem();
            std::error_code ec;
            const bool there = decoded && fs::is_regular_file(root / "Folder" / *decoded, ec) &&
                               fs::path(*decoded).parent_path() == stem;
            if (!there) {
                const auto d = fileTargetDifference(line.url, decoded ? *decoded + " (a file of the note)" : line.url,
                                                    line.image ? Aspect::image : Aspect::link);
                if (d) {
                    found.push_back(*d);
                }
            }
        }
        cmark_node_free(document);
        survey.record(survey.attachments, {"attachments of \"" + t + "\"", t, markdown, {}, {}},
                      judge(Picture{}, found, Case{"", markdown}));
    }
}

// A difference of the text of a report's table cell.
Difference cellDifference(const std::string& expected, const std::string& actual) {
    Difference d = textDifference(expected, actual);
    d.expectedPlace.table = 0;
    return d;
}

// The report's tables: every folder and title shows as written, and every
// note cell links to the note's file.
void surveyReport(Survey& survey) {
    ExportReport report(std::chrono::system_clock::time_point{}, "a plain folder (/tmp/export)");
    for (std::string_view title : oddTitles) {
        const std::string t(title);
        report.complete.push_back({"Notes/" + t, t, "Notes/" + t + "/" + t + ".md", {}});
        report.locked.push_back({"Notes/" + t, t, std::nullopt, {}});
    }
    report.partial.push_back({"Notes", "Trip", "Notes/Trip.md", {"item one", "item [2]"}});
    const std::string markdown = report.markdown({"en_US", "UTC"});

    std::vector<Difference> found;
    cmark_node* document = detail::parse(markdown);
    std::string section;
    std::size_t completeRows = 0;
    std::size_t lockedRows = 0;
    for (cmark_node* block = cmark_node_first_child(document); block; block = cmark_node_next(block)) {
        if (cmark_node_get_type(block) == CMARK_NODE_HEADING) {
            section = visibleText(block);
            continue;
        }
        if (std::string_view(cmark_node_get_type_string(block)) != "table") {
            continue;
        }
        const bool complete = section.starts_with("Extracted (");
        const bool locked = section.starts_with("Locked");
        if (!complete && !locked) {
            continue;
        }
        cmark_node* row = cmark_node_first_child(block); // the header
        for (row = row ? cmark_node_next(row) : nullptr; row; row = cmark_node_next(row)) {
            const std::size_t k = complete ? completeRows++ : lockedRows++;
            if (k >= oddTitles.size()) {
                found.push_back(cellDifference("no further row", visibleText(row)));
                continue;
            }
            const std::string t(oddTitles[k]);
            cmark_node* folder = cmark_node_first_child(row);
            cmark_node* note = folder ? cmark_node_next(folder) : nullptr;
            if (!folder || !note || cmark_node_next(note)) {
                found.push_back(cellDifference("two cells", visibleText(row)));
                Difference d;
                d.aspect = Aspect::table;
                d.expected = "two cells";
                d.actual = "another number of cells";
                found.push_back(d);
                continue;
            }
            if (visibleText(folder) != normalisedText("Notes/" + t)) {
                found.push_back(cellDifference(normalisedText("Notes/" + t), visibleText(folder)));
            }
            if (visibleText(note) != normalisedText(t)) {
                found.push_back(cellDifference(normalisedText(t), visibleText(note)));
            }
            if (complete) {
                cmark_node* link = cmark_node_first_child(note);
                if (!link || cmark_node_get_type(link) != CMARK_NODE_LINK || cmark_node_next(link)) {
                    Difference d;
                    d.aspect = Aspect::link;
                    d.expected = "one link";
                    d.actual = "\"" + visibleText(note) + "\" without a single link";
                    d.expectedPlace.link = "Notes/" + t + "/" + t + ".md";
                    d.expectedPlace.table = 0;
                    found.push_back(d);
                } else if (const auto d = fileTargetDifference(cmark_node_get_url(link), "Notes/" + t + "/" + t + ".md",
                                                               Aspect::link)) {
                    found.push_back(*d);
                }
            }
        }
    }
    cmark_node_free(document);
    if (completeRows < oddTitles.size() || lockedRows < oddTitles.size()) {
        Difference d;
        d.aspect = Aspect::table;
        d.expected = std::to_string(oddTitles.size()) + " rows in each table";
        d.actual = std::to_string(completeRows) + " and " + std::to_string(lockedRows);
        found.push_back(d);
    }
    survey.record(survey.report, {"the report", "", markdown, {}, {}}, judge(Picture{}, found, Case{"", markdown}));
}

const Survey& survey() {
    static const Survey result = [] {
        Survey s;
        surveyBodies(s);
        surveyAttachments(s);
        surveyReport(s);
        return s;
    }();
    return result;
}

void expectAllExplained(const std::vector<Checked>& checks) {
    std::size_t failures = 0;
    for (const Checked& checked : checks) {
        if (checked.unexplained.empty()) {
            continue;
        }
        if (++failures > 10) {
            continue; // the first ten are enough to work on
        }
        std::string why;
        for (const Difference& d : checked.unexplained) {
            why += "\n  " + describe(d);
        }
        ADD_FAILURE() << checked.name << " renders unlike its source:" << why << "\nsource:\n"
                      << checked.input << "\nMarkdown:\n"
                      << checked.markdown;
    }
    EXPECT_EQ(failures, 0u) << "cases with unexplained differences";
}

void expectTextKept(const std::vector<Checked>& checks) {
    std::size_t failures = 0;
    for (const Checked& checked : checks) {
        if (!checked.textChange) {
            continue;
        }
        if (++failures > 10) {
            continue;
        }
        ADD_FAILURE() << checked.name << " changes the note's text: " << describe(*checked.textChange) << "\nsource:\n"
                      << checked.input << "\nMarkdown:\n"
                      << checked.markdown;
    }
    EXPECT_EQ(failures, 0u) << "cases whose visible text changed";
}

TEST(MarkdownOracle, RegressionCasesKeepEveryWord) {
    expectTextKept(survey().regression);
}

TEST(MarkdownOracle, GeneratedBodiesKeepEveryWord) {
    EXPECT_EQ(survey().generatedCount, generatedBodies);
    expectTextKept(survey().generated);
}

TEST(MarkdownOracle, RegressionCasesRenderAsTheirNotes) {
    ASSERT_GT(survey().regression.size(), 50u);
    expectAllExplained(survey().regression);
}

TEST(MarkdownOracle, GeneratedBodiesRenderAsTheirNotes) {
    EXPECT_EQ(survey().generatedCount, generatedBodies);
    expectAllExplained(survey().generated);
}

TEST(MarkdownOracle, AttachmentLinesShowTheirNamesAndLeadToTheirFiles) {
    ASSERT_EQ(survey().attachments.size(), oddTitles.size());
    expectAllExplained(survey().attachments);
}

TEST(MarkdownOracle, ReportCellsShowTheirTextAndLinkToTheNotes) {
    ASSERT_EQ(survey().report.size(), 1u);
    expectAllExplained(survey().report);
}

// A row of either table that no case shows any more is stale: remove it
// (for a mended fault) or find out why it went (for a departure that stays).
TEST(MarkdownOracle, EveryKnownDepartureStillOccurs) {
    for (const auto& [table, rows] :
         {std::pair{"documented", documented()}, std::pair{"being mended", beingMended()}}) {
        for (const Departure& row : rows) {
            EXPECT_TRUE(survey().rowsSeen.contains(row.id))
                << "the " << table << " departure \"" << row.id << "\" no longer occurs: " << row.what;
        }
    }
}

TEST(MarkdownOracle, DepartureIdsAreDistinct) {
    std::set<std::string_view> ids;
    for (const std::span<const Departure> rows : {documented(), beingMended()}) {
        for (const Departure& row : rows) {
            EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        }
    }
}

// The oracle itself: Markdown that is wrong for its note in one aspect is
// caught in that aspect, and right Markdown passes.
struct OracleCase {
    const char* what;
    friend void PrintTo(const OracleCase& c, std::ostream* out) { *out << c.what; }
    const char* html;
    const char* markdown;
    std::vector<Aspect> aspects; // empty: no difference
};

class OracleCatches : public ::testing::TestWithParam<OracleCase> {};

TEST_P(OracleCatches, TheAspectThatIsWrong) {
    const OracleCase& c = GetParam();
    NoteImages images("Trip");
    const Picture source = sourcePicture(c.html, std::ref(images));
    const std::vector<Difference> found = compare(source, renderedPicture(c.markdown));
    std::vector<Aspect> aspects;
    std::string why;
    for (const Difference& d : found) {
        aspects.push_back(d.aspect);
        why += "\n  " + describe(d);
    }
    EXPECT_EQ(aspects, c.aspects) << c.what << why;
}

const OracleCase oracleCases[] = {
    {"plain lines", "<div>Hello</div><div>World</div>", "Hello\nWorld\n", {}},
    {"a lost word", "<div>Hello</div><div>World</div>", "Hello\n", {Aspect::text}},
    {"heading level", "<h2>Plan</h2>", "### Plan\n", {Aspect::heading}},
    {"a line swallowed by a list", "<ul><li>a</li></ul><div>b</div>", "- a\nb\n", {Aspect::itemDepth}},
    {"the same, kept apart", "<ul><li>a</li></ul><div>b</div>", "- a\n\nb\n", {}},
    {"item order in a numbered list", "<ol start='3'><li>x</li><li>y</li></ol>", "3. x\n5. y\n", {}},
    {"item number", "<ol start='3'><li>x</li></ol>", "4. x\n", {Aspect::item}},
    {"check box", "<ul class='checklist'><li class='checked'>Done</li></ul>", "- [ ] Done\n", {Aspect::item}},
    {"two items made one", "<ul><li>a</li><li>b</li></ul>", "- a\n  b\n", {Aspect::itemSerial}},
    {"quote depth", "<blockquote>a<blockquote>b</blockquote></blockquote>", "> a\n>\n> b\n", {Aspect::quote}},
    {"code block text", "<pre>x = 1</pre>", "```\nx = 1\n```\n", {}},
    {"code block lost", "<pre>x = 1</pre>", "x = 1\n", {Aspect::codeBlock}},
    {"table cell", "<table><tr><td>a</td><td>b</td></tr></table>", "| a b |\n| --- |\n", {Aspect::table}},
    {"link target", "<a href='https://e.com/a b'>x</a>", "[x](<https://e.com/a c>)\n", {Aspect::link}},
    {"link target percent-encoded", "<a href='https://e.com/a b'>x</a>", "[x](https://e.com/a%20b)\n", {}},
    {"image file target", "<img src='data:image/png;base64,iVBORw0KGgo='>", "![](Trip/Image%201.png)\n", {}},
    {"image file target not encoded",
     "<img src='data:image/png;base64,iVBORw0KGgo='>",
     "![](<Trip/Image 2.png>)\n",
     {Aspect::image}},
    {"raw HTML", "<div>&lt;b&gt;x</div>", "<b>x\n", {Aspect::rawHTML}},
    {"a rule", "<div>a</div><hr><div>b</div>", "a\n\n---\nb\n", {}},
    {"a rule lost", "<div>a</div><hr><div>b</div>", "a\nb\n", {Aspect::rules}},
    {"check box inside a quote",
     "<blockquote><ul class='checklist'><li class='checked'>a</li></ul></blockquote>",
     "> - [x] a\n",
     {}},
    {"check box inside a quote lost",
     "<blockquote><ul class='checklist'><li class='checked'>a</li></ul></blockquote>",
     "> - \\[x\\] a\n",
     {Aspect::text}},
    {"a link start ends the open link",
     "<a href='https://e.com/1'>a<a href='https://e.com/2'>b</a>c</a>",
     "[a](https://e.com/1)[b](https://e.com/2)c\n",
     {}},
    {"an image not exported shows its placeholder", "<img src='x.png'>", "*(image not exported)*\n", {}},
    {"text before a table's first cell is dropped", "<table><tr>junk<td>a</td></tr></table>", "| a |\n| --- |\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, OracleCatches, ::testing::ValuesIn(oracleCases),
                         [](const ::testing::TestParamInfo<OracleCase>& info) {
                             std::string name = info.param.what;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// The decoder's table against the renderer's own: every named reference,
// written in Markdown, reads as the text the decoder gives for it.
TEST(MarkdownOracle, NamedReferencesDecodeAsTheRendererReadsThem) {
    std::size_t checked = 0;
    for (const HTMLEntities::NamedEntity& entity : HTMLEntities::namedEntities()) {
        if (!entity.name.ends_with(';')) {
            continue;
        }
        cmark_node* document = detail::parse("x&" + std::string(entity.name) + "x\n");
        std::string text;
        cmark_iter* it = cmark_iter_new(document);
        for (cmark_event_type event; (event = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
            cmark_node* node = cmark_iter_get_node(it);
            if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_TEXT) {
                text += cmark_node_get_literal(node);
            }
        }
        cmark_iter_free(it);
        cmark_node_free(document);
        EXPECT_EQ(text, "x" + std::string(entity.replacement) + "x") << entity.name;
        ++checked;
    }
    EXPECT_EQ(checked, 2125u);
}

// The text check: a note's words, lost, added, joined or split, are
// caught, and so are span markers showing as text.
struct TextCase {
    const char* what;
    friend void PrintTo(const TextCase& c, std::ostream* out) { *out << c.what; }
    const char* html;
    const char* markdown;
    bool changed;
};

class TextCheck : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextCheck, CatchesEveryChangedWord) {
    const TextCase& c = GetParam();
    NoteImages images("Trip");
    const Picture source = sourcePicture(c.html, std::ref(images));
    const std::optional<Difference> change = textChange(source, renderedPicture(c.markdown));
    EXPECT_EQ(change.has_value(), c.changed) << c.what << (change ? "\n  " + describe(*change) : std::string());
}

const TextCase textCases[] = {
    {"the same words", "<div>Hello</div><div>World</div>", "Hello\nWorld\n", false},
    {"a lost word", "<div>Hello</div><div>World</div>", "Hello\n", true},
    {"an added word", "<div>Hello</div>", "Hello again\n", true},
    {"a word written twice in place of another", "<div><code>ab</code></div><div>xyzw<code>c</code></div>",
     "`ab`\n`abc`\n", true},
    {"two words joined", "<div>a b</div>", "ab\n", true},
    {"a word split", "<div>ab</div>", "a b\n", true},
    {"a reference shown as written", "<div>caf&eacute;</div>", "caf\\&eacute;\n", true},
    {"the note's own asterisks read as emphasis", "<div>*a*</div>", "*a*\n", true},
    {"emphasis markers showing as text", "<div>Tom<b>&#8217;s</b> <i>x.</i>y</div>", "Tom**\u2019s** *x.*y\n", true},
    {"the same emphasis as inline HTML", "<div>Tom<b>&#8217;s</b> <i>x.</i>y</div>",
     "Tom<strong>\u2019s</strong> <em>x.</em>y\n", false},
    {"markers showing between spaces", "<div>a <s>b</s></div>", "a ~~ ~~ b\n", true},
    {"a link written into a code span", "<div><code>see <a href='https://e.com/'>x</a></code></div>",
     "`see [x](https://e.com/)`\n", true},
    {"a code span in pieces around a link", "<div><code>see <a href='https://e.com/'>x</a></code></div>",
     "`see` [`x`](https://e.com/)\n", false},
    {"a link written into a code span, a word lost", "<div><code>see <a href='https://e.com/'>x</a></code></div>",
     "`see [](https://e.com/)`\n", true},
    {"a bare address linked as it shows", "<div>see https://e.com/_a_/b</div>", "see <https://e.com/_a_/b>\n", false},
    {"a bare address whose link takes the backslashes", "<div>see https://e.com/_a_/b</div>",
     "see https://e.com/\\_a\\_/b\n", true},
    {"heading marks in a check-box item", "<ul class='checklist'><li><h2>T</h2></li></ul>", "- [ ] ## T\n", false},
    {"a mark on a trimmed space", "<div>accent \u0301</div>", "accent\n", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, TextCheck, ::testing::ValuesIn(textCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             std::string name = info.param.what;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
