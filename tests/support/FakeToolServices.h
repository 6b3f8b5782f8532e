#pragma once
// Substitutes for Notes, the disk-image tool and the location checks: each
// answers from what the test set up, records what it was asked, and can hold
// its answer back at a Gate until the test opens it.
//
// By default each answer first passes through the event loop, as a real
// tool's does; with `answersAtOnce` set, an open gate lets a call finish
// before it returns.
#include "tests/support/Gate.h"
#include "tools/ToolServices.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quillmere::testing {

class FakeNotes final : public NotesService {
public:
    bool answersAtOnce = false;
    // Thrown by ensureNotesRunning (Notes doesn't come up) and by the scan.
    std::exception_ptr ensureError;
    std::exception_ptr scanError;
    ScanResult scanResult;
    // The export script's answer for its arguments (the work folder, then
    // the ids); by default every note comes back plainly, with dates.
    std::function<std::string(const std::vector<std::string>& arguments)> exportAnswer;
    // Is Notes running before each batch? Asked with the number of batches sent so far.
    std::function<bool(std::size_t batchesSent)> running = [](std::size_t) { return true; };
    // Scans and export calls wait at these while they are closed.
    Gate scanGate{true};
    Gate runGate{true};
    // Called with each export call's arguments as it starts, after it is
    // recorded and before its gate: a test can move the clock or close the
    // gate there.
    std::function<void(const std::vector<std::string>& arguments)> onRun;

    int ensureCalls = 0;
    int scanCalls = 0;
    int stopCalls = 0;
    std::vector<std::vector<std::string>> runCalls;

    QCoro::Task<> ensureNotesRunning(CancellationToken cancel = {}) override;
    QCoro::Task<ScanResult> scan() override;
    // Records the call's arguments (the work folder, then the ids), answers
    // exportAnswer's document decoded as the bridge decodes it.
    QCoro::Task<ExportBatch> exportNotes(NotesBridge::ExportRequest request) override;
    std::vector<NotesBridge::ExportRequest> requests;
    // The ids of every note in `requests`, in order.
    std::vector<std::string> askedIds() const;
    bool isNotesRunning() override { return running(runCalls.size()); }
    void stopRunningScripts() override { ++stopCalls; }
};

class FakeDiskImage final : public DiskImageService {
public:
    bool answersAtOnce = false;
    // Where attach "mounts" its volumes: volume-1, volume-2, ... inside.
    std::filesystem::path mountBase;
    std::exception_ptr createError;
    std::exception_ptr attachError;
    std::exception_ptr detachError;
    // The failures of the next detaches, one each, before detachError applies.
    std::deque<std::exception_ptr> detachErrors;
    // Detaching waits here while it is closed.
    Gate detachGate{true};

    struct Created {
        std::string imagePath;
        std::string volumeName;
        std::string password;
    };
    std::vector<Created> created;
    std::vector<std::string> attachPasswords;
    std::vector<std::string> detached;
    // Earlier exports' images: attachReadOnly answers the folder given here
    // for the image's path (no such image: it fails as the tool would), and
    // records the path and the password; with readOnlyAttachError set, it
    // fails with that.
    std::map<std::string, std::filesystem::path> readOnlyVolumes;
    std::vector<std::string> readOnlyAttached;
    std::vector<std::string> readOnlyPasswords;
    std::exception_ptr readOnlyAttachError;

    QCoro::Task<> create(std::string imagePath, std::string volumeName, Secret password) override;
    QCoro::Task<std::string> attach(std::string imagePath, Secret password) override;
    QCoro::Task<std::string> attachReadOnly(std::string imagePath, Secret password) override;
    QCoro::Task<> detach(std::string mountPoint) override;
};

class FakeLocation final : public LocationService {
public:
    bool answersAtOnce = false;
    // The warnings for every location, unless `answer` is set.
    std::vector<std::string> warnings;
    std::function<std::vector<std::string>(const std::string& location, bool isImage)> answer;
    // Each call takes the next gate, if any, and waits there.
    std::deque<Gate*> gates;
    std::vector<std::pair<std::string, bool>> calls;

    QCoro::Task<std::vector<std::string>> locationWarnings(std::string location, bool isImage) override;
};

} // namespace quillmere::testing
