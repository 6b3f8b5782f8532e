#pragma once
// The disk-image password, from the text field to the tool's standard input.
// It lives in storage of its own that is wiped over its whole capacity
// whenever it grows, is replaced, cleared, moved from or destroyed, so no
// copy of it is ever freed unwiped. It can be moved, never copied; it is
// never logged, never shown and never put on a command line.
#include <cstddef>
#include <string_view>

namespace quillmere {

// Overwrites size bytes at data with zeros in a way the optimiser keeps.
void wipeMemory(void* data, std::size_t size) noexcept;

class Secret {
public:
    Secret() noexcept = default;
    // Copies the bytes of text.
    explicit Secret(std::string_view text);
    // The UTF-8 form of UTF-16 text (a text field's), an unpaired surrogate
    // as U+FFFD, written straight into the secret's storage.
    static Secret fromUTF16(std::u16string_view text);

    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    ~Secret();

    std::string_view view() const noexcept { return {data_ != nullptr ? data_ : "", size_}; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Replaces the bytes with those of text (which may lie in this secret's storage).
    void assign(std::string_view text);
    void append(char byte);
    // Wipes the storage and lets it go.
    void clear() noexcept;

    // The secret in Normalization Form C, computed in wiped storage only.
    Secret toNFC() const;

private:
    // Grows the storage to at least capacity bytes, wiping the old storage.
    void reserve(std::size_t capacity);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// True when the two are canonically equivalent (equal NFC forms); the
// forms compared live in wiped storage.
bool canonicallyEqual(const Secret& a, const Secret& b);

} // namespace quillmere
