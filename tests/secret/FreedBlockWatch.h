#pragma once
// Looks through every block freed by operator delete (replaced for the whole
// test program by HeapHooks) for the texts being watched: a block that still
// holds one was freed unwiped.
// The texts are copied into static storage, so watching allocates nothing.
#include <cstddef>
#include <string_view>

namespace quillmere::secrettest {

// Watches up to maximumTexts texts of at most maximumLength bytes each (an
// empty one is ignored), counting afresh from zero.
inline constexpr std::size_t maximumTexts = 4;
inline constexpr std::size_t maximumLength = 256;
void watchFreedBlocks(std::initializer_list<std::string_view> texts);
void stopWatching();

// How many freed blocks held a watched text since watching began, and the
// size of the first such block.
std::size_t unwipedBlocks();
std::size_t firstUnwipedBlockSize();

// Whether this build can scan its own memory: the system lets the program
// read the map of it, and no address sanitizer shadows it.
bool memoryMapReadable();
// Where `text` lies in the program's writable memory (the heap, every
// thread's stack, live or dead frames alike), outside the watched texts'
// own storage and the buffers in `own`: the addresses of the copies found,
// in the order found. Linux only (it reads /proc/self/maps); elsewhere none.
std::size_t copiesInMemory(std::string_view text, std::initializer_list<std::string_view> own,
                           const void** first = nullptr);

} // namespace quillmere::secrettest
