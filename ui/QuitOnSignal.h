#pragma once

#include <functional>
#include <iterator>
#include <memory>

#include <signal.h>

class QSocketNotifier;

namespace quillmere {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread, so that
// the application ends the way Quit ends it (the running tool ended, the work
// folder removed) instead of stopping wherever the signal finds it.
//
// The handler does only what is safe inside a signal handler: it writes the
// signal's number into a pipe. A socket notifier on the thread that created
// this object reads the pipe from the event loop and calls `onSignal` there.
// One object at a time; while it lives it owns the three signals' handlers,
// and it puts the earlier ones back when it goes.
class QuitOnSignal {
public:
    static constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

    explicit QuitOnSignal(std::function<void()> onSignal);
    ~QuitOnSignal();

    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

    // Whether the handlers are in place (false when the pipe could not be made).
    bool installed() const { return installed_; }
    // The last of the signals that arrived, or 0.
    int received() const { return received_; }

private:
    void readPipe();

    std::function<void()> onSignal_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    bool installed_ = false;
    int received_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[std::size(handledSignals)] = {};
};

} // namespace quillmere
