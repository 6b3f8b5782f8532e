// Notes written per second into a temporary directory: many small notes in
// one folder, and notes carrying a 1 MB embedded image, each flushed to the
// disk as the run does (every file, then its folder and the drive once).
// Beside each, the bare cost of creating the same number of files of the
// same sizes on the same disk with open, write and close, so the writer's own
// share shows, and the same with an fsync of each file, the floor of
// a writer that keeps what it writes.
#include "core/NoteWriter.h"
#include "core/PosixFileSystem.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

constexpr int smallNotes = 10000;
constexpr int imageNotes = 50;

fs::path freshDirectory() {
    std::string pattern = (fs::temp_directory_path() / "quillmere-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

std::string smallBody(int i) {
    return "<div><h1>Shopping " + std::to_string(i) +
           "</h1></div><div>Milk, <b>eggs</b> &amp; bread.</div><ul><li>apples</li><li>pears</li></ul>"
           "<div><a href=\"https://example.com/list\">the list</a></div><div><br></div>"
           "<div>Caf\xC3\xA9 at 8&nbsp;am, then the market.</div>";
}

std::string imageBody(std::size_t bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(3);
    std::string body = "<div>Photo</div><div><img src=\"data:image/jpeg;base64,";
    for (std::size_t i = 0; i < bytes / 3 * 4; ++i) {
        body += alphabet[rng() & 63];
    }
    return body + "\"></div>";
}

ExportedNote makeNote(std::string name, std::string body) {
    ExportedNote note;
    note.id = name;
    note.name = std::move(name);
    note.body = std::move(body);
    note.created = "2021-04-05T10:00:00Z";
    note.modified = "2024-01-02T08:30:00.250Z";
    return note;
}

void writeNotes(benchmark::State& state, const std::vector<ExportedNote>& notes) {
    PosixFileSystem files;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = freshDirectory();
        const fs::path work = root / "work";
        fs::create_directories(root / "Account" / "Notes");
        fs::create_directory(work);
        UniqueNamer namer;
        NoteWriter::UsedPaths used;
        state.ResumeTiming();
        for (const ExportedNote& note : notes) {
            auto entry = NoteWriter::write(note, root / "Account" / "Notes", "Account/Notes", "Account", namer, files,
                                           work, used);
            benchmark::DoNotOptimize(entry);
        }
        // As the run does before it writes the report: the notes are on the disk.
        files.flush(root);
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * notes.size()));
}

// open(O_CREAT|O_EXCL), one write, close: the floor for files of these sizes;
// with `flushEach`, an fsync before each close.
void createBareFiles(benchmark::State& state, const std::vector<std::size_t>& sizes, bool flushEach = false) {
    std::size_t largest = 0;
    for (std::size_t size : sizes) {
        largest = std::max(largest, size);
    }
    const std::string content(largest, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = freshDirectory();
        state.ResumeTiming();
        int i = 0;
        for (std::size_t size : sizes) {
            const std::string path = (root / ("file " + std::to_string(i++) + ".md")).string();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 || ::write(fd, content.data(), size) != static_cast<ssize_t>(size)) {
                std::abort();
            }
            if (flushEach && ::fsync(fd) != 0) {
                std::abort();
            }
            ::close(fd);
        }
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sizes.size()));
}

const std::vector<ExportedNote>& smallCorpus() {
    static const std::vector<ExportedNote> notes = [] {
        std::vector<ExportedNote> list;
        for (int i = 0; i < smallNotes; ++i) {
            // Every tenth title repeats, so the namer numbers some of them.
            list.push_back(makeNote(i % 10 == 0 ? "Shopping" : "Shopping " + std::to_string(i), smallBody(i)));
        }
        return list;
    }();
    return notes;
}

const std::vector<ExportedNote>& imageCorpus() {
    static const std::vector<ExportedNote> notes = [] {
        const std::string body = imageBody(1024 * 1024);
        std::vector<ExportedNote> list;
        for (int i = 0; i < imageNotes; ++i) {
            list.push_back(makeNote("Photo " + std::to_string(i), body));
        }
        return list;
    }();
    return notes;
}

void BM_WriteSmallNotes(benchmark::State& state) {
    writeNotes(state, smallCorpus());
}
BENCHMARK(BM_WriteSmallNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareFilesLikeSmallNotes(benchmark::State& state) {
    // About the size of each small note's Markdown.
    createBareFiles(state, std::vector<std::size_t>(smallNotes, 150));
}
BENCHMARK(BM_BareFilesLikeSmallNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareFlushedFilesLikeSmallNotes(benchmark::State& state) {
    createBareFiles(state, std::vector<std::size_t>(smallNotes, 150), true);
}
BENCHMARK(BM_BareFlushedFilesLikeSmallNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteNotesWith1MBImage(benchmark::State& state) {
    writeNotes(state, imageCorpus());
}
BENCHMARK(BM_WriteNotesWith1MBImage)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareFilesLikeImageNotes(benchmark::State& state) {
    // One Markdown file and one 1 MB image per note.
    std::vector<std::size_t> sizes;
    for (int i = 0; i < imageNotes; ++i) {
        sizes.push_back(40);
        sizes.push_back(1024 * 1024);
    }
    createBareFiles(state, sizes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * imageNotes));
}
BENCHMARK(BM_BareFilesLikeImageNotes)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
