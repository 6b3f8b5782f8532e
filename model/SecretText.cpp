#include "model/SecretText.h"

#include "tools/SecretBytes.h"

#include <cstring>

namespace quillmere {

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
        secureZero(data_.get(), size_);
        data_.reset();
    }
    size_ = 0;
}

} // namespace quillmere
