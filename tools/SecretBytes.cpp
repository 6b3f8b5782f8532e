#include "tools/SecretBytes.h"

#include <cstring>
#include <utility>

namespace quillmere {

void secureZero(void* data, std::size_t size) noexcept {
    // Writes through a volatile pointer are not removed as dead stores.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

void secureWipe(std::vector<std::uint8_t>& bytes) noexcept {
    // The whole capacity: bytes past size() may still hold a longer earlier value.
    if (bytes.capacity() > 0) {
        secureZero(bytes.data(), bytes.capacity());
    }
    bytes.clear();
}

SecretBytes::SecretBytes(std::string_view text) {
    // Sized once, so no reallocation leaves a copy behind.
    bytes_.reserve(text.size());
    bytes_.assign(text.begin(), text.end());
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        secureWipe(bytes_);
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    secureWipe(bytes_);
}

std::string_view SecretBytes::view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
}

void SecretBytes::clear() noexcept {
    secureWipe(bytes_);
}

std::vector<std::uint8_t> SecretBytes::takeBytes() && noexcept {
    std::vector<std::uint8_t> taken = std::move(bytes_);
    bytes_.clear();
    return taken;
}

} // namespace quillmere
