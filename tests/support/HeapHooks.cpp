#include "tests/support/HeapHooks.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__APPLE__)
#include <malloc/malloc.h>
#elif defined(__linux__)
#include <malloc.h>
#else
#error "allocatedSize needs this system's way to read the size of a heap block"
#endif

namespace quillmere::testing {

namespace {

std::atomic<const HeapHooks*> currentHooks{nullptr};

void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (const HeapHooks* hooks = currentHooks.load(std::memory_order_acquire); hooks && hooks->allocated) {
        hooks->allocated(block);
    }
    return block;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    void* block = nullptr;
    if (posix_memalign(&block, align < sizeof(void*) ? sizeof(void*) : align, size == 0 ? 1 : size) != 0) {
        throw std::bad_alloc();
    }
    if (const HeapHooks* hooks = currentHooks.load(std::memory_order_acquire); hooks && hooks->allocated) {
        hooks->allocated(block);
    }
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    if (const HeapHooks* hooks = currentHooks.load(std::memory_order_acquire); hooks && hooks->released) {
        hooks->released(block);
    }
    std::free(block);
}

template <typename Allocate> void* allocateOrNull(Allocate allocate) noexcept {
    try {
        return allocate();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void setHeapHooks(const HeapHooks* hooks) noexcept {
    currentHooks.store(hooks, std::memory_order_release);
}

std::size_t allocatedSize(const void* block) noexcept {
#if defined(__APPLE__)
    return malloc_size(block);
#elif defined(__linux__)
    return malloc_usable_size(const_cast<void*>(block));
#endif
}

} // namespace quillmere::testing

using quillmere::testing::allocate;
using quillmere::testing::allocateAligned;
using quillmere::testing::allocateOrNull;
using quillmere::testing::release;

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull([size] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull([size] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateOrNull([size, alignment] { return allocateAligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateOrNull([size, alignment] { return allocateAligned(size, alignment); });
}

void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
