#include "FreedBlockWatch.h"

#include "tests/support/HeapHooks.h"

#include <atomic>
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

} // namespace quillmere::secrettest
