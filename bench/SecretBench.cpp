// The disk-image tool's side of a run: reading an attach answer (a real one
// has three entities; a hostile one may be large and must stay linear), and
// the password's NFC form computed in wiped storage.
#include <string>

#include <benchmark/benchmark.h>

#include "tools/DiskImage.h"
#include "tools/Secret.h"

namespace {

std::string answerWith(int entities) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\"><dict><key>system-entities</key><array>";
    for (int i = 0; i < entities; ++i) {
        text += "<dict><key>content-hint</key><string>Apple_APFS</string><key>dev-entry</key><string>/dev/disk4s" +
                std::to_string(i) + "</string><key>potentially-mountable</key><true/></dict>";
    }
    text += "<dict><key>dev-entry</key><string>/dev/disk5s1</string><key>mount-point</key>"
            "<string>/Volumes/Notes Export</string></dict></array></dict></plist>\n";
    return text;
}

void attachAnswer(benchmark::State& state) {
    const std::string answer = answerWith(static_cast<int>(state.range(0)));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer.data());
    for (auto _ : state) {
        auto read = quillmere::DiskImage::readAttachAnswer({bytes, answer.size()});
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(attachAnswer)->Arg(2)->Arg(10'000);

void passwordToNFC(benchmark::State& state) {
    const quillmere::Secret typed(state.range(0) == 0 ? "correct horse battery staple"
                                                      : "ne\xCC\x81"
                                                        "e pa\xCC\x88ssw\xC3\xB6rd \xE6\x97\xA5\xE6\x9C\xAC");
    for (auto _ : state) {
        quillmere::Secret normal = typed.toNFC();
        benchmark::DoNotOptimize(normal.view().data());
    }
}
BENCHMARK(passwordToNFC)->Arg(0)->Arg(1);

} // namespace
