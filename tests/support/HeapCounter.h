#pragma once
// The heap bytes a stretch of code holds at most, as malloc counts them
// (whole blocks, through the replaced operator new and delete of HeapHooks:
// the program links quillmere_test_heap). Nothing is counted outside a
// HeapCounter's life, so the rest of the program runs at full speed.
namespace quillmere::testing {

class HeapCounter {
public:
    // Starts counting from zero.
    HeapCounter();
    // Stops counting.
    ~HeapCounter();
    HeapCounter(const HeapCounter&) = delete;
    HeapCounter& operator=(const HeapCounter&) = delete;

    // The most held at once since this counter started.
    long long peak() const;
    // Stops counting before the counter goes.
    void stop();
};

} // namespace quillmere::testing
