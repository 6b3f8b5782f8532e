// Building the plan of a large library on the user-interface thread: 5,000
// folders nested up to three deep in two accounts, 200,000 notes, one note in
// ten also listed in a second folder, and names that repeat among siblings.
#include <string>

#include <benchmark/benchmark.h>

#include "core/ExportPlan.h"

namespace {

const quillmere::ScanResult& largeLibrary() {
    static const quillmere::ScanResult scan = [] {
        quillmere::ScanResult result;
        for (int a = 0; a < 2; ++a) {
            auto& account = result.accounts.emplace_back();
            account.id = "x-coredata://account/" + std::to_string(a);
            account.name = a == 0 ? "iCloud" : "On My Mac";
            for (int f = 0; f < 2500; ++f) {
                auto& folder = account.folders.emplace_back();
                folder.id = account.id + "/folder/" + std::to_string(f);
                // Accents, CJK and repeats among siblings, as real libraries have.
                static const char* const names[] = {"Work", "Réunions", "レシピ", "Projects: 2024", "work"};
                folder.name = std::string(names[f % 5]) + (f % 3 == 0 ? "" : " " + std::to_string(f % 50));
                if (f % 25 != 0) {
                    folder.parentId = account.id + "/folder/" + std::to_string(f % 5 == 0 ? f - f % 25 : f - f % 5);
                }
                for (int n = 0; n < 40; ++n) {
                    const int id = (a * 2500 + f) * 40 + n;
                    folder.notes.push_back({"x-coredata://note/p" + std::to_string(id), n % 11 == 0});
                }
                if (f > 0) {
                    for (int n = 0; n < 4; ++n) {
                        folder.notes.push_back(
                            {"x-coredata://note/p" + std::to_string((a * 2500 + f - 1) * 40 + n), false});
                    }
                }
            }
        }
        return result;
    }();
    return scan;
}

void buildPlan(benchmark::State& state) {
    const auto& scan = largeLibrary();
    for (auto _ : state) {
        quillmere::ExportPlan plan(scan, false);
        benchmark::DoNotOptimize(plan);
    }
    state.counters["folders"] = 5000;
    state.counters["notes"] = 200000;
}
BENCHMARK(buildPlan)->Unit(benchmark::kMillisecond);

void recognizeRecentlyDeleted(benchmark::State& state) {
    static const char* const names[] = {"Notes", " Recently Deleted ", "Zuletzt gelöscht", "最近删除", "Réunions 12"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quillmere::ExportPlan::isRecentlyDeleted(names[i++ % 5]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(recognizeRecentlyDeleted);

} // namespace
