#pragma once
// Running the event loop from a test, and giving way to it from a fake.
#include <qcoro/qcorotask.h>

#include <functional>

namespace quillmere::testing {

// Runs the event loop until `done` holds or the time is up (then false).
bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000);

// Makes the calling coroutine continue from the event loop, as a real tool's
// answer does.
QCoro::Task<> yieldToEventLoop();

} // namespace quillmere::testing
