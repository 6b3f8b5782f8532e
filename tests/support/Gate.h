#pragma once
// A point a fake's coroutine waits at until the test opens it.
#include <coroutine>
#include <utility>
#include <vector>

namespace quillmere::testing {

class Gate {
public:
    explicit Gate(bool startsOpen = false) : open_(startsOpen) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Lets every waiting coroutine go on, in the order they came; later
    // waits pass at once until the gate is closed again.
    void open() {
        open_ = true;
        auto waiters = std::exchange(waiters_, {});
        for (auto handle : waiters) {
            handle.resume();
        }
    }
    void close() { open_ = false; }
    bool isOpen() const { return open_; }
    bool hasWaiters() const { return !waiters_.empty(); }

    auto wait() {
        struct Awaiter {
            Gate& gate;
            bool await_ready() const noexcept { return gate.open_; }
            void await_suspend(std::coroutine_handle<> handle) { gate.waiters_.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool open_;
    std::vector<std::coroutine_handle<>> waiters_;
};

} // namespace quillmere::testing
