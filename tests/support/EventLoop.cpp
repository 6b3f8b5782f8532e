#include "tests/support/EventLoop.h"

#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>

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

} // namespace quillmere::testing
