#pragma once
// The one replacement of the global operator new and delete (every form)
// that the heap-watching tests and benchmarks share. Each allocation and
// release goes to malloc and free and, while hooks are set, to them: the heap
// counter adds and subtracts block sizes, the freed-block watch looks through
// each block before it goes. The library holding it (quillmere_test_heap) is
// an object library linked only into the programs that watch their heap, so
// no other program gets these operators from an archive.
#include <cstddef>

namespace quillmere::testing {

// What the replaced operators call; either may be null. Hooks run inside
// operator new and delete, so they must not allocate.
struct HeapHooks {
    void (*allocated)(void* block) noexcept = nullptr;
    void (*released)(void* block) noexcept = nullptr;
};

// Sets the hooks every later allocation and release calls (nullptr: none).
// The hooks must outlive their use.
void setHeapHooks(const HeapHooks* hooks) noexcept;

// The size of the whole block the allocator gave for `block` (at least what
// was asked for), from any allocation of this program's operator new.
std::size_t allocatedSize(const void* block) noexcept;

} // namespace quillmere::testing
