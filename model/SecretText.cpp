#include "model/SecretText.h"

#include <cstring>

namespace quillmere {

namespace {

void wipe(char* data, std::size_t size) noexcept {
    // Writes through a volatile pointer are side effects the compiler must keep,
    // even when the buffer is freed right after.
    volatile char* bytes = data;
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

} // namespace

SecretText& SecretText::operator=(const SecretText& other) {
    if (this != &other) {
        assign(other.view());
    }
    return *this;
}

SecretText::SecretText(SecretText&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
    other.size_ = 0;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::move(other.data_);
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

void SecretText::assign(std::string_view text) {
    // Copy first: `text` may point into our own buffer.
    std::unique_ptr<char[]> fresh;
    if (!text.empty()) {
        fresh = std::make_unique<char[]>(text.size());
        std::memcpy(fresh.get(), text.data(), text.size());
    }
    clear();
    data_ = std::move(fresh);
    size_ = text.size();
}

void SecretText::clear() noexcept {
    if (data_) {
        wipe(data_.get(), size_);
        data_.reset();
    }
    size_ = 0;
}

} // namespace quillmere
