// The regression cases: each data/<group>/<case>.html converts to exactly
// <case>.md, and gives the entries of <case>.missing (one a line; none when
// the file is absent).
#include "ImageCallbacks.h"

#include "core/html/HTMLToMarkdown.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

namespace fs = std::filesystem;
using quillmere::testing::readFile;

std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    if (!fs::exists(path)) {
        return lines;
    }
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<fs::path> caseFiles() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(QUILLMERE_TEST_DATA_DIR)) {
        if (entry.is_regular_file() && entry.path().extension() == ".html") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string caseName(const fs::path& html) {
    return html.parent_path().filename().string() + "/" + html.stem().string();
}

class ConverterFiles : public ::testing::TestWithParam<fs::path> {};

TEST_P(ConverterFiles, GivesTheExpectedMarkdown) {
    const fs::path& html = GetParam();
    fs::path expected = html;
    expected.replace_extension(".md");
    ASSERT_TRUE(fs::exists(expected)) << expected;
    fs::path missing = html;
    missing.replace_extension(".missing");

    convertertest::NoteLikeImages images;
    const MarkdownResult result = HTMLToMarkdown::convert(readFile(html), images.callback());
    EXPECT_EQ(result.markdown, readFile(expected)) << caseName(html);
    EXPECT_EQ(result.missing, readLines(missing)) << caseName(html);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConverterFiles, ::testing::ValuesIn(caseFiles()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             std::string name = caseName(info.param);
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

TEST(ConverterFiles, EveryGroupHasCases) {
    std::vector<std::string> groups;
    for (const auto& file : caseFiles()) {
        groups.push_back(file.parent_path().filename().string());
    }
    for (const char* group : {"blocks", "inline", "faults", "unicode"}) {
        EXPECT_NE(std::find(groups.begin(), groups.end(), group), groups.end()) << group;
    }
}

} // namespace
