#include "tests/support/FakeToolServices.h"

#include "tools/DiskImage.h"

#include "tests/support/EventLoop.h"
#include "tests/support/ExportAnswers.h"
#include "tests/support/TemporaryDirectory.h"

#include <stdexcept>
#include <utility>
#include <variant>

namespace quillmere::testing {

QCoro::Task<> FakeNotes::ensureNotesRunning(CancellationToken cancel) {
    ++ensureCalls;
    if (!answersAtOnce) {
        co_await yieldToEventLoop();
    }
    cancel.throwIfCancelled();
    if (ensureError) {
        std::rethrow_exception(ensureError);
    }
}

QCoro::Task<ScanResult> FakeNotes::scan() {
    ++scanCalls;
    if (!answersAtOnce) {
        co_await yieldToEventLoop();
    }
    co_await scanGate.wait();
    if (scanError) {
        std::rethrow_exception(scanError);
    }
    ScanResult answer = scanResult;
    co_return answer;
}

QCoro::Task<ExportBatch> FakeNotes::exportNotes(NotesBridge::ExportRequest request) {
    std::vector<std::string> arguments{request.workFolder};
    for (const ScanNote& note : request.notes) {
        arguments.push_back(note.id);
    }
    requests.push_back(std::move(request));
    runCalls.push_back(arguments);
    if (onRun) {
        onRun(arguments);
    }
    if (!answersAtOnce) {
        co_await yieldToEventLoop();
    }
    co_await runGate.wait();
    const std::string answer = exportAnswer ? exportAnswer(arguments) : plainBatch(arguments, "2024-03-07T09:15:00Z");
    DecodeResult<ExportBatch> decoded = decodeExportBatch(answer);
    if (auto* failure = std::get_if<DecodingFailure>(&decoded)) {
        throw NotesBridge::Failure::unreadableOutput(failure->description);
    }
    co_return std::move(std::get<ExportBatch>(decoded));
}

std::vector<std::string> FakeNotes::askedIds() const {
    std::vector<std::string> ids;
    for (const auto& request : requests) {
        for (const ScanNote& note : request.notes) {
            ids.push_back(note.id);
        }
    }
    return ids;
}

QCoro::Task<> FakeDiskImage::create(std::string imagePath, std::string volumeName, Secret password) {
    created.push_back({imagePath, volumeName, std::string(password.view())});
    if (!answersAtOnce) {
        co_await yieldToEventLoop();
    }
    if (createError) {
        std::rethrow_exception(createError);
    }
    touch(imagePath);
}

QCoro::Task<std::string> FakeDiskImage::attach(std::string, Secret password) {
    attachPasswords.emplace_back(password.view());
    if (!answersAtOnce) {
        co_await yieldToEventLoop();
    }
    if (attachError) {
        std::rethrow_exception(attachError);
    }
    const auto mount = mountBase / ("volume-" + std::to_string(attachPasswords.size()));
    std::filesystem::create_directories(mount);
    co_return mount.string();
}

QCoro::Task<std::string> FakeDiskImage::attachReadOnly(std::string imagePath, Secret password) {
    readOnlyAttached.push_back(imagePath);
    readOnlyPasswords.emplace_back(password.view());
    if (!answersAtOnce) {
        co_await yieldToEventLoop();
    }
    if (readOnlyAttachError) {
        std::rethrow_exception(readOnlyAttachError);
    }
    const auto volume = readOnlyVolumes.find(imagePath);
    if (volume == readOnlyVolumes.end()) {
        throw DiskImage::Failure::failed("attach", "No such file or directory");
    }
    co_return volume->second.string();
}

QCoro::Task<> FakeDiskImage::detach(std::string mountPoint) {
    detached.push_back(mountPoint);
    if (!answersAtOnce) {
        co_await yieldToEventLoop();
    }
    co_await detachGate.wait();
    if (!detachErrors.empty()) {
        std::exception_ptr next = detachErrors.front();
        detachErrors.pop_front();
        if (next) {
            std::rethrow_exception(next);
        }
        co_return;
    }
    if (detachError) {
        std::rethrow_exception(detachError);
    }
}

QCoro::Task<std::vector<std::string>> FakeLocation::locationWarnings(std::string location, bool isImage) {
    calls.emplace_back(location, isImage);
    Gate* gate = nullptr;
    if (!gates.empty()) {
        gate = gates.front();
        gates.pop_front();
    }
    if (!answersAtOnce) {
        co_await yieldToEventLoop();
    }
    if (gate) {
        co_await gate->wait();
    }
    std::vector<std::string> result = answer ? answer(location, isImage) : warnings;
    co_return result;
}

} // namespace quillmere::testing
