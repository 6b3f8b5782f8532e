#include "tools/Clock.h"

#include <atomic>
#include <coroutine>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace quillmere {

const char* OperationCancelled::what() const noexcept {
    return "The operation was cancelled.";
}

struct CancellationToken::State {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    std::map<CallbackId, std::function<void()>> callbacks;
    CallbackId nextId = 1;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::map<CallbackId, std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled.exchange(true)) {
            return;
        }
        callbacks.swap(state_->callbacks);
    }
    for (auto& [id, callback] : callbacks) {
        callback();
    }
}

bool CancellationToken::isCancelled() const noexcept {
    return state_->cancelled.load();
}

CancellationToken::CallbackId CancellationToken::onCancel(std::function<void()> callback) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            const CallbackId id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancellationToken::removeCallback(CallbackId id) const {
    std::lock_guard lock(state_->mutex);
    state_->callbacks.erase(id);
}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) {
        throw OperationCancelled();
    }
}

namespace {

// One timed wait. The timer lives on the awaiting thread; a cancellation from
// any thread is posted to it, so the coroutine is always resumed on its own
// thread, and exactly once.
struct SleepState {
    QTimer* timer = nullptr;
    std::coroutine_handle<> waiting;
    bool done = false;

    ~SleepState() {
        if (timer != nullptr) {
            // A timer can only be stopped on its own thread; once deleted it never fires anyway.
            if (timer->thread() == QThread::currentThread()) {
                timer->stop();
            }
            // Not delete: this may run inside the timer's own signal.
            timer->deleteLater();
        }
    }
};

void finishSleep(const std::shared_ptr<SleepState>& state) {
    if (!state->done) {
        state->done = true;
        state->timer->stop();
        state->waiting.resume();
    }
}

class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::milliseconds duration, CancellationToken cancel)
        : duration_(duration), cancel_(std::move(cancel)) {}

    bool await_ready() const noexcept { return cancel_.isCancelled(); }

    void await_suspend(std::coroutine_handle<> waiting) {
        state_ = std::make_shared<SleepState>();
        state_->waiting = waiting;
        state_->timer = new QTimer();
        state_->timer->setSingleShot(true);
        state_->timer->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<SleepState> weak = state_;
        QObject::connect(state_->timer, &QTimer::timeout, [weak] {
            if (auto state = weak.lock()) {
                finishSleep(state);
            }
        });
        state_->timer->start(duration_);
        QTimer* timer = state_->timer;
        callback_ = cancel_.onCancel([weak, timer] {
            if (auto state = weak.lock()) {
                QMetaObject::invokeMethod(
                    timer,
                    [weak] {
                        if (auto alive = weak.lock()) {
                            finishSleep(alive);
                        }
                    },
                    Qt::QueuedConnection);
            }
        });
    }

    void await_resume() {
        if (callback_ != 0) {
            cancel_.removeCallback(callback_);
        }
        state_.reset();
        cancel_.throwIfCancelled();
    }

private:
    std::chrono::milliseconds duration_;
    CancellationToken cancel_;
    std::shared_ptr<SleepState> state_;
    CancellationToken::CallbackId callback_ = 0;
};

} // namespace

QCoro::Task<> cancellableSleep(std::chrono::milliseconds duration, CancellationToken cancel) {
    co_await SleepAwaiter(duration, std::move(cancel));
}

std::chrono::system_clock::time_point SystemClock::now() const {
    return std::chrono::system_clock::now();
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds duration, CancellationToken cancel) {
    return cancellableSleep(duration, std::move(cancel));
}

} // namespace quillmere
