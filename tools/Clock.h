#pragma once
// The clock and the cancellable timed waits that the tool layer and the
// export model use. Substitute a fake Clock in tests so that waits take no time.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace quillmere {

// Thrown by a wait that was cancelled (and by whatever was awaiting it).
class OperationCancelled : public std::exception {
public:
    const char* what() const noexcept override;
};

// A cancellation flag shared by all copies of one token. cancel() may be
// called from any thread; callbacks run on the thread that calls cancel()
// (or at once, on registration, when the token is already cancelled).
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const noexcept;

    using CallbackId = std::uint64_t;
    CallbackId onCancel(std::function<void()> callback) const;
    void removeCallback(CallbackId id) const;

    // Throws OperationCancelled when the token is cancelled.
    void throwIfCancelled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Suspends the calling coroutine for duration and resumes it on the same
    // thread. Throws OperationCancelled if the token is cancelled before or
    // during the wait.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken cancel = {}) = 0;
};

// The real clock: system time, waits on a QTimer of the calling thread's event loop.
class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken cancel = {}) override;
};

// A cancellable wait on a QTimer; what SystemClock::sleep does.
QCoro::Task<> cancellableSleep(std::chrono::milliseconds duration, CancellationToken cancel);

} // namespace quillmere
