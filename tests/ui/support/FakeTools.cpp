#include "support/FakeTools.h"

#include "core/PosixFileSystem.h"

#include "tools/NotesBridge.h"

#include <QCoroSignal>
#include <QDir>

#include <cstdio>
#include <fstream>

namespace quillmere::testing {

namespace {

void appendJSONString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendOptional(std::string& out, const char* key, const std::optional<std::string>& value) {
    if (value) {
        out += ",\"";
        out += key;
        out += "\":";
        appendJSONString(out, *value);
    }
}

std::string encode(const std::vector<ExportedNote>& notes) {
    std::string out = "{\"notes\":[";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const ExportedNote& note = notes[i];
        if (i > 0) {
            out += ',';
        }
        out += "{\"id\":";
        appendJSONString(out, note.id);
        appendOptional(out, "name", note.name);
        appendOptional(out, "created", note.created);
        appendOptional(out, "modified", note.modified);
        if (note.locked) {
            out += *note.locked ? ",\"locked\":true" : ",\"locked\":false";
        }
        appendOptional(out, "body", note.body);
        appendOptional(out, "error", note.error);
        if (note.attachments) {
            out += ",\"attachments\":[";
            for (std::size_t a = 0; a < note.attachments->size(); ++a) {
                const ExportedAttachment& attachment = (*note.attachments)[a];
                out += a > 0 ? ",{\"kind\":\"attachment\"" : "{\"kind\":\"attachment\"";
                appendOptional(out, "name", attachment.name);
                appendOptional(out, "savedPath", attachment.savedPath);
                appendOptional(out, "url", attachment.url);
                appendOptional(out, "error", attachment.error);
                out += '}';
            }
            out += ']';
        }
        out += '}';
    }
    out += "]}";
    return out;
}

} // namespace

void Gate::open() {
    open_ = true;
    emit opened();
}

QCoro::Task<> Gate::wait() {
    if (!open_) {
        co_await qCoro(this, &Gate::opened);
    }
}

QCoro::Task<> FakeNotes::ensureNotesRunning(CancellationToken) {
    if (!running) {
        throw NotesBridge::Failure::notesNotRunning();
    }
    co_return;
}

QCoro::Task<ScanResult> FakeNotes::scan() {
    ++scanCalls;
    co_await scanGate.wait();
    if (scanError) {
        std::rethrow_exception(scanError);
    }
    ScanResult answer = scanResult;
    co_return answer;
}

QCoro::Task<std::vector<std::uint8_t>> FakeNotes::run(std::string, std::vector<std::string> arguments) {
    ++runCalls;
    if (onRun) {
        onRun(runCalls);
    }
    co_await runGate.wait();
    std::vector<ExportedNote> answer;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto found = notes.find(arguments[i]);
        if (found != notes.end()) {
            answer.push_back(found->second);
        } else {
            ExportedNote note;
            note.id = arguments[i];
            note.name = "Note " + arguments[i];
            note.created = "2024-03-07T09:15:00Z";
            note.modified = "2024-03-07T09:15:00Z";
            note.body = "<div>Text of " + arguments[i] + "</div>";
            answer.push_back(std::move(note));
        }
    }
    const std::string json = encode(answer);
    co_return std::vector<std::uint8_t>(json.begin(), json.end());
}

QCoro::Task<> FakeDiskImage::create(std::string imagePath, std::string, SecretBytes) {
    std::ofstream(imagePath, std::ios::binary) << "image";
    co_return;
}

QCoro::Task<std::string> FakeDiskImage::attach(std::string imagePath, SecretBytes) {
    const std::filesystem::path mount = mountRoot_ / std::filesystem::path(imagePath).stem();
    std::filesystem::create_directories(mount);
    co_return mount.string();
}

QCoro::Task<> FakeDiskImage::detach(std::string) {
    ++detachCalls;
    co_await detachGate.wait();
    if (detachError) {
        std::rethrow_exception(detachError);
    }
}

QCoro::Task<std::vector<std::string>> FakeLocation::locationWarnings(std::string, bool) {
    std::vector<std::string> answer = warnings;
    co_return answer;
}

QCoro::Task<bool> FakePlatform::openApplicationInBackground(std::string) {
    co_return true;
}

QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds, CancellationToken cancel) {
    cancel.throwIfCancelled();
    co_return;
}

void AnsweringSavePanel::present(const SavePanelRequest& request, QObject*, Completion completion) {
    requests.push_back(request);
    completion(answer);
}

FakeTools::FakeTools()
    : notes(std::make_shared<FakeNotes>()), location(std::make_shared<FakeLocation>()),
      clock(std::make_shared<FakeClock>()), savePanel(std::make_shared<AnsweringSavePanel>()) {
    QDir(dir.path()).mkpath(QStringLiteral("tmp"));
    QDir(dir.path()).mkpath(QStringLiteral("volumes"));
    diskImage = std::make_shared<FakeDiskImage>(home() / "volumes");
    platform = std::make_shared<FakePlatform>(home());
}

ExportModel::Tools FakeTools::tools() const {
    ExportModel::Tools tools;
    tools.notes = notes;
    tools.diskImage = diskImage;
    tools.location = location;
    tools.platform = platform;
    tools.clock = clock;
    tools.fileSystem = std::make_shared<PosixFileSystem>();
    return tools;
}

std::unique_ptr<ExportModel> FakeTools::makeModel() const {
    return std::make_unique<ExportModel>(tools(), savePanel);
}

ScanResult makeScan(const std::vector<int>& noteCounts, int locked) {
    ScanResult scan;
    ScanAccount account;
    account.id = "account";
    account.name = "iCloud";
    int next = 1;
    for (std::size_t f = 0; f < noteCounts.size(); ++f) {
        ScanFolder folder;
        folder.id = "folder" + std::to_string(f + 1);
        folder.name = f == 0 ? "Notes" : "Folder " + std::to_string(f + 1);
        for (int n = 0; n < noteCounts[f]; ++n, ++next) {
            folder.notes.push_back({"n" + std::to_string(next), next <= locked});
        }
        account.folders.push_back(std::move(folder));
    }
    scan.accounts.push_back(std::move(account));
    return scan;
}

} // namespace quillmere::testing
