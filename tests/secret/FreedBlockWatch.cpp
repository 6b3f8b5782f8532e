#include "FreedBlockWatch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

namespace quillmere::secrettest {

namespace {

struct Watched {
    char bytes[maximumLength];
    std::size_t length = 0;
};

Watched watched[maximumTexts];
std::atomic<bool> watching{false};
std::atomic<std::size_t> unwiped{0};
std::atomic<std::size_t> firstSize{0};

void look(void* block) noexcept {
    if (block == nullptr || !watching.load(std::memory_order_acquire)) {
        return;
    }
    // The whole block the allocator gave, not only what was asked for.
#if defined(__APPLE__)
    const std::size_t size = malloc_size(block);
#else
    const std::size_t size = malloc_usable_size(block);
#endif
    for (const Watched& text : watched) {
        if (text.length > 0 && memmem(block, size, text.bytes, text.length) != nullptr) {
            std::size_t none = 0;
            firstSize.compare_exchange_strong(none, size);
            unwiped.fetch_add(1);
            return;
        }
    }
}

void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    void* block = nullptr;
    if (posix_memalign(&block, align < sizeof(void*) ? sizeof(void*) : align, size == 0 ? 1 : size) != 0) {
        throw std::bad_alloc();
    }
    return block;
}

void release(void* block) noexcept {
    look(block);
    std::free(block);
}

} // namespace

void watchFreedBlocks(std::initializer_list<std::string_view> texts) {
    watching.store(false, std::memory_order_release);
    std::size_t i = 0;
    for (Watched& text : watched) {
        text.length = 0;
    }
    for (std::string_view text : texts) {
        if (i < maximumTexts && text.size() <= maximumLength) {
            std::memcpy(watched[i].bytes, text.data(), text.size());
            watched[i].length = text.size();
            ++i;
        }
    }
    unwiped.store(0);
    firstSize.store(0);
    watching.store(true, std::memory_order_release);
}

void stopWatching() {
    watching.store(false, std::memory_order_release);
}

std::size_t unwipedBlocks() {
    return unwiped.load();
}

std::size_t firstUnwipedBlockSize() {
    return firstSize.load();
}

bool memoryMapReadable() {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}

std::size_t copiesInMemory(std::string_view text, std::initializer_list<std::string_view> own, const void** first) {
    std::size_t found = 0;
#if defined(__linux__)
    const auto isOwn = [&](const char* at) {
        const auto inside = [at](const void* start, std::size_t size) {
            const char* begin = static_cast<const char*>(start);
            return at >= begin && at < begin + size;
        };
        for (const std::string_view buffer : own) {
            if (inside(buffer.data(), buffer.size())) {
                return true;
            }
        }
        return inside(watched, sizeof watched);
    };
    // Read with stdio into a static buffer: the map itself must not land in the heap we scan.
    static char line[512];
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return 0;
    }
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, permissions) != 3 || permissions[0] != 'r' ||
            permissions[1] != 'w' || std::strstr(line, "[vvar") != nullptr) {
            continue;
        }
        const char* at = reinterpret_cast<const char*>(start);
        const char* limit = reinterpret_cast<const char*>(end);
        while (at < limit) {
            const void* hit = memmem(at, static_cast<std::size_t>(limit - at), text.data(), text.size());
            if (hit == nullptr) {
                break;
            }
            const char* copy = static_cast<const char*>(hit);
            if (!isOwn(copy) && found++ == 0 && first) {
                *first = copy;
            }
            at = copy + 1;
        }
    }
    std::fclose(maps);
#else
    (void)text;
    (void)own;
    (void)first;
#endif
    return found;
}

} // namespace quillmere::secrettest

using quillmere::secrettest::allocate;
using quillmere::secrettest::allocateAligned;
using quillmere::secrettest::release;

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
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
