// Replaces the global operator new and delete of the program it is compiled
// into; kept out of the test-support library, whose archive would otherwise
// lend these to every program that links it.
#include "tests/support/HeapCounter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

bool counting = false;
long long heldBytes = 0;
long long peakBytes = 0;

void* countedAllocation(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    if (counting) {
        heldBytes += static_cast<long long>(malloc_usable_size(p));
        peakBytes = std::max(peakBytes, heldBytes);
    }
    return p;
}

void countedRelease(void* p) {
    if (counting && p != nullptr) {
        heldBytes -= static_cast<long long>(malloc_usable_size(p));
    }
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) {
    return countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return countedAllocation(size);
}
void operator delete(void* p) noexcept {
    countedRelease(p);
}
void operator delete[](void* p) noexcept {
    countedRelease(p);
}
void operator delete(void* p, std::size_t) noexcept {
    countedRelease(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    countedRelease(p);
}

namespace quillmere::testing {

HeapCounter::HeapCounter() {
    heldBytes = peakBytes = 0;
    counting = true;
}

HeapCounter::~HeapCounter() {
    stop();
}

long long HeapCounter::peak() const {
    return peakBytes;
}

void HeapCounter::stop() {
    counting = false;
}

} // namespace quillmere::testing
