#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace quillmere {

// A password held in a buffer of its own that is overwritten with zeros
// whenever it is replaced, cleared or destroyed, so no stale copy of it stays
// behind in freed memory. Never log or display what it holds.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) { assign(text); }
    SecretText(const SecretText& other) { assign(other.view()); }
    SecretText& operator=(const SecretText& other);
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText() { clear(); }

    // Replaces the text; the previous buffer is zeroed first.
    void assign(std::string_view text);
    // Zeroes the buffer and makes the text empty.
    void clear() noexcept;

    std::string_view view() const noexcept { return {data_.get() ? data_.get() : "", size_}; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }

    friend bool operator==(const SecretText& a, const SecretText& b) noexcept { return a.view() == b.view(); }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

} // namespace quillmere
