#pragma once

// Substitute tools for the window tests: Notes, the disk-image tool, the
// location checks, the platform services and the clock, each answering at
// once from what the test sets, or holding its answer back until the test
// opens its gate, so a screen can be looked at while an operation runs.

#include "core/ScanRecords.h"
#include "model/ExportModel.h"
#include "model/SavePanel.h"
#include "tools/Clock.h"
#include "tools/PlatformServices.h"
#include "tools/ToolServices.h"

#include <QObject>
#include <QTemporaryDir>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

// Holds an operation back until it is opened.
class Gate : public QObject {
    Q_OBJECT

public:
    void open();
    void close() { open_ = false; }
    bool isOpen() const { return open_; }
    QCoro::Task<> wait();

signals:
    void opened();

private:
    bool open_ = true;
};

class FakeNotes final : public NotesService {
public:
    QCoro::Task<> ensureNotesRunning(CancellationToken cancel = {}) override;
    QCoro::Task<ScanResult> scan() override;
    QCoro::Task<std::vector<std::uint8_t>> run(std::string script, std::vector<std::string> arguments) override;
    bool isNotesRunning() override { return running; }
    void stopRunningScripts() override {}

    ScanResult scanResult;
    // Thrown by the next scans instead of answering.
    std::exception_ptr scanError;
    Gate scanGate;
    // The notes the export script answers with, by id; an id without an
    // entry is answered as a note with a short body.
    std::map<std::string, ExportedNote> notes;
    Gate runGate;
    // Called with the number of the call at the start of each export call,
    // before the gate: a test can move the clock or close the gate there.
    std::function<void(int call)> onRun;
    bool running = true;
    int scanCalls = 0;
    int runCalls = 0;
};

class FakeDiskImage final : public DiskImageService {
public:
    explicit FakeDiskImage(std::filesystem::path mountRoot) : mountRoot_(std::move(mountRoot)) {}

    QCoro::Task<> create(std::string imagePath, std::string volumeName, SecretBytes password) override;
    QCoro::Task<std::string> attach(std::string imagePath, SecretBytes password) override;
    QCoro::Task<> detach(std::string mountPoint) override;

    Gate detachGate;
    int detachCalls = 0;
    std::exception_ptr detachError;

private:
    std::filesystem::path mountRoot_;
};

class FakeLocation final : public LocationService {
public:
    QCoro::Task<std::vector<std::string>> locationWarnings(std::string location, bool isImage) override;

    std::vector<std::string> warnings;
};

class FakePlatform final : public PlatformServices {
public:
    explicit FakePlatform(std::filesystem::path home) : home_(std::move(home)) {}

    bool isApplicationRunning(std::string_view) override { return true; }
    std::optional<std::string> applicationLocation(std::string_view) override {
        return std::string("/System/Applications/Notes.app");
    }
    QCoro::Task<bool> openApplicationInBackground(std::string applicationPath) override;
    void revealFile(std::string_view path) override { revealed.emplace_back(path); }
    bool openFile(std::string_view path) override {
        opened.emplace_back(path);
        return true;
    }
    bool openURL(std::string_view url) override {
        openedURLs.emplace_back(url);
        return true;
    }
    std::optional<bool> isUbiquitousItem(std::string_view) override { return false; }
    std::string homeDirectory() override { return home_.string(); }
    std::optional<std::string> desktopDirectory() override { return home_.string(); }
    std::string temporaryDirectory() override { return (home_ / "tmp").string(); }

    std::vector<std::string> revealed;
    std::vector<std::string> opened;
    std::vector<std::string> openedURLs;

private:
    std::filesystem::path home_;
};

class FakeClock final : public Clock {
public:
    // The time the clock shows when set, else the system's.
    std::optional<std::chrono::system_clock::time_point> fixed;
    std::chrono::system_clock::time_point now() const override {
        return fixed ? *fixed : std::chrono::system_clock::now();
    }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken cancel = {}) override;
};

// A save panel that answers at once with the location the test sets (or
// cancels when there is none) and remembers what it was asked to show.
class AnsweringSavePanel final : public SavePanel {
public:
    void present(const SavePanelRequest& request, QObject* window, Completion completion) override;

    std::optional<std::filesystem::path> answer;
    std::vector<SavePanelRequest> requests;
};

// Everything a model needs, in a temporary home directory of its own.
struct FakeTools {
    FakeTools();

    ExportModel::Tools tools() const;
    std::unique_ptr<ExportModel> makeModel() const;

    std::filesystem::path home() const { return std::filesystem::path(dir.path().toStdString()); }

    QTemporaryDir dir;
    std::shared_ptr<FakeNotes> notes;
    std::shared_ptr<FakeDiskImage> diskImage;
    std::shared_ptr<FakeLocation> location;
    std::shared_ptr<FakePlatform> platform;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<AnsweringSavePanel> savePanel;
};

// A scan of one account with one folder per entry of noteCounts, each
// holding that many notes ("n1", "n2", …); the first `locked` notes are locked.
ScanResult makeScan(const std::vector<int>& noteCounts, int locked = 0);

} // namespace quillmere::testing
