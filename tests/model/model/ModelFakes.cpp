#include "ModelFakes.h"

#include <qcoro/qcorotimer.h>

#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace quillmere::testing {

bool waitUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QCoro::Task<> yieldToEventLoop() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds duration, CancellationToken cancel) {
    cancel.throwIfCancelled();
    current += duration;
    co_return;
}

QCoro::Task<bool> FakePlatform::openApplicationInBackground(std::string) {
    co_return true;
}

QCoro::Task<> FakeNotes::ensureNotesRunning(CancellationToken cancel) {
    ++ensureCalls;
    co_await yieldToEventLoop();
    cancel.throwIfCancelled();
    ensureRunning();
}

QCoro::Task<ScanResult> FakeNotes::scan() {
    ++scanCalls;
    co_await yieldToEventLoop();
    if (Gate* gate = std::exchange(scanGate, nullptr)) {
        co_await gate->wait();
    }
    co_return scanAnswer();
}

QCoro::Task<std::vector<std::uint8_t>> FakeNotes::run(std::string script, std::vector<std::string> arguments) {
    if (script != "export") {
        throw std::logic_error("unexpected script " + script);
    }
    runCalls.push_back(arguments);
    if (onRun) {
        onRun(arguments);
    }
    co_await yieldToEventLoop();
    if (!runGates.empty()) {
        Gate* gate = runGates.front();
        runGates.pop_front();
        if (gate) {
            co_await gate->wait();
        }
    }
    std::string answer = exportAnswer ? exportAnswer(arguments) : std::string("{\"notes\":[]}");
    co_return std::vector<std::uint8_t>(answer.begin(), answer.end());
}

QCoro::Task<> FakeDiskImage::create(std::string imagePath, std::string volumeName, SecretBytes password) {
    created.push_back({imagePath, volumeName, std::string(password.view())});
    co_await yieldToEventLoop();
    if (createFailure) {
        createFailure();
    }
    touch(imagePath);
}

QCoro::Task<std::string> FakeDiskImage::attach(std::string imagePath, SecretBytes password) {
    attachPasswords.emplace_back(password.view());
    co_await yieldToEventLoop();
    if (attachFailure) {
        attachFailure();
    }
    auto mount = mountBase / ("volume-" + std::to_string(attachPasswords.size()));
    std::filesystem::create_directories(mount);
    (void)imagePath;
    co_return mount.string();
}

QCoro::Task<> FakeDiskImage::detach(std::string mountPoint) {
    detached.push_back(mountPoint);
    co_await yieldToEventLoop();
    if (Gate* gate = std::exchange(detachGate, nullptr)) {
        co_await gate->wait();
    }
    if (detachFailure) {
        detachFailure();
    }
}

QCoro::Task<std::vector<std::string>> FakeLocation::locationWarnings(std::string location, bool isImage) {
    calls.emplace_back(location, isImage);
    Gate* gate = nullptr;
    if (!gates.empty()) {
        gate = gates.front();
        gates.pop_front();
    }
    co_await yieldToEventLoop();
    if (gate) {
        co_await gate->wait();
    }
    co_return answer(location, isImage);
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-model-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path);
}

} // namespace quillmere::testing
