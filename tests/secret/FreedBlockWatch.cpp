#include "FreedBlockWatch.h"

#include "tests/support/HeapHooks.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace quillmere::secrettest {

namespace {

struct Watched {
    char bytes[maximumLength];
    std::size_t length = 0;
};

Watched watched[maximumTexts];
std::atomic<std::size_t> unwiped{0};
std::atomic<std::size_t> firstSize{0};

void look(void* block) noexcept {
    // The whole block the allocator gave, not only what was asked for.
    const std::size_t size = testing::allocatedSize(block);
    for (const Watched& text : watched) {
        if (text.length > 0 && memmem(block, size, text.bytes, text.length) != nullptr) {
            std::size_t none = 0;
            firstSize.compare_exchange_strong(none, size);
            unwiped.fetch_add(1);
            return;
        }
    }
}

const testing::HeapHooks watching{nullptr, look};

} // namespace

void watchFreedBlocks(std::initializer_list<std::string_view> texts) {
    testing::setHeapHooks(nullptr);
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
    testing::setHeapHooks(&watching);
}

void stopWatching() {
    testing::setHeapHooks(nullptr);
}

std::size_t unwipedBlocks() {
    return unwiped.load();
}

std::size_t firstUnwipedBlockSize() {
    return firstSize.load();
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMERE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLMERE_ADDRESS_SANITIZER 1
#endif

bool memoryMapReadable() {
#if defined(QUILLMERE_ADDRESS_SANITIZER)
    // The address sanitizer maps terabytes of shadow memory writable, and
    // reading it through the sanitizer's own string functions is an error of
    // its own: the scan runs in the builds without it (CI's release run).
    return false;
#elif defined(__linux__)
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
