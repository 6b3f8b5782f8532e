// How many titles safeName cleans per second, on a mix like a real library:
// plain ASCII, accented Latin (composed and decomposed), CJK, emoji, and
// titles that need every step.
#include "core/FileNames.h"
#include "core/UniqueNamer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using quillmere::FileNames::safeName;

const std::vector<std::string>& asciiTitles() {
    static const std::vector<std::string> titles = {
        "Groceries",
        "Meeting notes 2024-03-05",
        "Groceries / Errands: Today",
        "  lots   of    space  ",
        ".hidden config",
        "Line one\nLine two\tend",
        "Quarterly planning - Q3 goals, owners and open questions for the team offsite in Lisbon",
        "TODO",
    };
    return titles;
}

const std::vector<std::string>& mixedTitles() {
    static const std::vector<std::string> titles = {
        "Groceries",
        "Meeting notes 2024-03-05",
        "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
        "e recipe",
        "Cafe\xCC\x81 de\xCC\x81"
        "compose\xCC\x81",
        "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE3\x83\xA1\xE3\x83\xA2 \xE4\xBA\x8C\xE6\x9C\x88",
        "\xEC\x97\xAC\xED\x96\x89 \xEA\xB3\x84\xED\x9A\x8D",
        "\xF0\x9F\x98\x80 Party planning",
        "Trip \xE2\x9C\x88\xEF\xB8\x8F 2024 \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
        "Groceries / Errands: Today",
        "\xD0\x9F\xD0\xBB\xD0\xB0\xD0\xBD \xD0\xBD\xD0\xB0 \xD0\xBD\xD0\xB5\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8E",
        "Quarterly planning - Q3 goals, owners and open questions for the team offsite in Lisbon",
    };
    return titles;
}

void cleanAll(benchmark::State& state, const std::vector<std::string>& titles) {
    std::size_t bytes = 0;
    for (const std::string& title : titles) {
        bytes += title.size();
    }
    for (auto _ : state) {
        for (const std::string& title : titles) {
            benchmark::DoNotOptimize(safeName(title, "Untitled"));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * titles.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void SafeNameMixed(benchmark::State& state) {
    cleanAll(state, mixedTitles());
}
void SafeNameASCII(benchmark::State& state) {
    cleanAll(state, asciiTitles());
}

void SafeNameLongTitle(benchmark::State& state) {
    // A note whose first line runs on: only the first 100 characters survive.
    std::string title;
    for (int i = 0; i < 500; ++i) {
        title += "Caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 ";
    }
    cleanAll(state, {title});
}

void UniqueNamesOfOneTitle(benchmark::State& state) {
    // Many notes titled alike in one folder.
    for (auto _ : state) {
        quillmere::UniqueNamer namer;
        for (int i = 0; i < 10000; ++i) {
            benchmark::DoNotOptimize(namer.claimNote("Untitled"));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 10000));
}

} // namespace

BENCHMARK(SafeNameMixed);
BENCHMARK(SafeNameASCII);
BENCHMARK(SafeNameLongTitle);
BENCHMARK(UniqueNamesOfOneTitle);
