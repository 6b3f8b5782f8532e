#include "SecretBuffer.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace quillmere::standin {

SecretBuffer::SecretBuffer(std::size_t size) {
    resize(size);
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : bytes_(other.bytes_), size_(other.size_), capacity_(other.capacity_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        clear();
        delete[] bytes_;
        bytes_ = other.bytes_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.bytes_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

SecretBuffer::~SecretBuffer() {
    if (bytes_ != nullptr) {
        OPENSSL_cleanse(bytes_, capacity_);
        delete[] bytes_;
    }
}

void SecretBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    std::size_t grown = capacity_ < 64 ? 64 : capacity_;
    while (grown < capacity) {
        grown *= 2;
    }
    auto* fresh = new std::uint8_t[grown];
    std::memset(fresh, 0, grown);
    if (bytes_ != nullptr) {
        std::memcpy(fresh, bytes_, size_);
        OPENSSL_cleanse(bytes_, capacity_);
        delete[] bytes_;
    }
    bytes_ = fresh;
    capacity_ = grown;
}

void SecretBuffer::resize(std::size_t size) {
    reserve(size);
    if (size < size_) {
        OPENSSL_cleanse(bytes_ + size, size_ - size);
    }
    size_ = size;
}

void SecretBuffer::append(const std::uint8_t* bytes, std::size_t count) {
    reserve(size_ + count);
    std::memcpy(bytes_ + size_, bytes, count);
    size_ += count;
}

void SecretBuffer::clear() {
    if (bytes_ != nullptr) {
        OPENSSL_cleanse(bytes_, capacity_);
    }
    size_ = 0;
}

bool SecretBuffer::readPassword(int fd, SecretBuffer& password) {
    password.clear();
    std::uint8_t chunk[256];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            OPENSSL_cleanse(chunk, sizeof chunk);
            return false;
        }
        if (got == 0) {
            break;
        }
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(chunk, 0, static_cast<std::size_t>(got)));
        if (zero != nullptr) {
            password.append(chunk, static_cast<std::size_t>(zero - chunk));
            break;
        }
        password.append(chunk, static_cast<std::size_t>(got));
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    return true;
}

} // namespace quillmere::standin
