#include "tests/support/HeapCounter.h"

#include "tests/support/HeapHooks.h"

#include <algorithm>

namespace quillmere::testing {

namespace {

long long heldBytes = 0;
long long peakBytes = 0;

void counted(void* block) noexcept {
    heldBytes += static_cast<long long>(allocatedSize(block));
    peakBytes = std::max(peakBytes, heldBytes);
}

void uncounted(void* block) noexcept {
    heldBytes -= static_cast<long long>(allocatedSize(block));
}

const HeapHooks counting{counted, uncounted};

} // namespace

HeapCounter::HeapCounter() {
    heldBytes = peakBytes = 0;
    setHeapHooks(&counting);
}

HeapCounter::~HeapCounter() {
    stop();
}

long long HeapCounter::peak() const {
    return peakBytes;
}

void HeapCounter::stop() {
    setHeapHooks(nullptr);
}

} // namespace quillmere::testing
