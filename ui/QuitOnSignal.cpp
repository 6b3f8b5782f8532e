#include "ui/QuitOnSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere {

namespace {

// Where the handler writes; -1 while no QuitOnSignal lives.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

extern "C" void writeSignalToPipe(int signal) {
    const int savedErrno = errno;
    const int pipe = signalPipe.load();
    if (pipe >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a signal the main thread will see.
        [[maybe_unused]] const ssize_t written = ::write(pipe, &byte, 1);
    }
    errno = savedErrno;
}

// Neither end is inherited by the tools the application starts; neither
// blocks: the handler never waits, and the reader stops when it is empty.
bool makePipe(int& readEnd, int& writeEnd) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return false;
    }
    for (const int end : ends) {
        const int flags = ::fcntl(end, F_GETFL);
        if (flags < 0 || ::fcntl(end, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return false;
        }
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

} // namespace

QuitOnSignal::QuitOnSignal(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
    if (signalPipe.load() >= 0 || !makePipe(readEnd_, writeEnd_)) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readPipe(); });
    signalPipe.store(writeEnd_);

    struct sigaction action = {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of the other threads carry on.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        ::sigaction(handledSignals[i], &action, &previous_[i]);
    }
    installed_ = true;
}

QuitOnSignal::~QuitOnSignal() {
    if (installed_) {
        for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
            ::sigaction(handledSignals[i], &previous_[i], nullptr);
        }
        signalPipe.store(-1);
    }
    notifier_.reset();
    if (readEnd_ >= 0) {
        ::close(readEnd_);
        ::close(writeEnd_);
    }
}

void QuitOnSignal::readPipe() {
    unsigned char bytes[16];
    bool any = false;
    for (;;) {
        const ssize_t count = ::read(readEnd_, bytes, sizeof bytes);
        if (count > 0) {
            received_ = bytes[count - 1];
            any = true;
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    if (any && onSignal_) {
        onSignal_();
    }
}

} // namespace quillmere
