// Replays a fuzz target without libFuzzer: every file of the seed corpus
// as it is, then a bounded number of deterministic mutations of the seeds
// (bit flips, byte insertions and deletions, truncations, splices), each fed
// to the target whole. Used as a test with any compiler; long coverage-guided
// runs use the libFuzzer build of the same target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::vector<std::uint8_t>> readCorpus(const std::filesystem::path& folder) {
    std::vector<std::vector<std::uint8_t>> seeds;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

void run(const std::vector<std::uint8_t>& input) {
    // Copy into an exactly sized buffer so the sanitizers catch reads past the end.
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(input.size() ? input.size() : 1));
    std::copy(input.begin(), input.end(), buffer);
    LLVMFuzzerTestOneInput(buffer, input.size());
    std::free(buffer);
}

std::vector<std::uint8_t> mutate(const std::vector<std::vector<std::uint8_t>>& seeds, std::mt19937_64& rng) {
    std::vector<std::uint8_t> data = seeds[rng() % seeds.size()];
    const int steps = 1 + static_cast<int>(rng() % 8);
    static const char* const interesting[] = {"<",    ">",        "&",     ";", "\"",   "'",   "\\u0000", "{",  "}",
                                              "[",    "]",        ":",     ",", "#",    "&#x", "<td>",    "\n", "\r",
                                              "\xff", "\xe2\x80", "1e999", "-", "null", "</",  "=",       ".",  " "};
    for (int i = 0; i < steps; ++i) {
        const std::size_t at = data.empty() ? 0 : rng() % (data.size() + 1);
        switch (rng() % 6) {
        case 0:
            if (!data.empty()) {
                data[at % data.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            }
            break;
        case 1:
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
            break;
        case 2:
            if (!data.empty()) {
                data.erase(data.begin() + static_cast<std::ptrdiff_t>(at % data.size()));
            }
            break;
        case 3:
            data.resize(at);
            break;
        case 4: {
            const char* word = interesting[rng() % std::size(interesting)];
            std::vector<std::uint8_t> bytes(word, word + std::char_traits<char>::length(word));
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
            break;
        }
        default: {
            const auto& other = seeds[rng() % seeds.size()];
            if (!other.empty()) {
                const std::size_t from = rng() % other.size();
                const std::size_t length = rng() % (other.size() - from + 1);
                data.insert(data.begin() + static_cast<std::ptrdiff_t>(at),
                            other.begin() + static_cast<std::ptrdiff_t>(from),
                            other.begin() + static_cast<std::ptrdiff_t>(from + length));
            }
            break;
        }
        }
    }
    return data;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER [MUTATIONS]\n", argv[0]);
        return 2;
    }
    auto seeds = readCorpus(argv[1]);
    if (seeds.empty()) {
        std::fprintf(stderr, "%s: the corpus folder %s holds no seeds\n", argv[0], argv[1]);
        return 2;
    }
    const long mutations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
    for (const auto& seed : seeds) {
        run(seed);
    }
    std::mt19937_64 rng(0x5157494c4c4d4552ULL);
    for (long i = 0; i < mutations; ++i) {
        run(mutate(seeds, rng));
    }
    std::printf("%zu seeds and %ld mutations ran cleanly\n", seeds.size(), mutations);
    return 0;
}
