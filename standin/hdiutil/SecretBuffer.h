#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmere::standin {

// Bytes that must not outlive their use: passwords, keys and decrypted
// volume data. The memory is zeroed whenever the buffer grows, is moved
// from or is destroyed, so no copy of a secret is left behind.
class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::size_t size);
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    ~SecretBuffer();

    std::uint8_t* data() { return bytes_; }
    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Changes the size, keeping the bytes in front; new bytes are zero.
    void resize(std::size_t size);
    void append(const std::uint8_t* bytes, std::size_t count);
    // Zeroes and forgets the contents.
    void clear();

    // Reads a password from a file descriptor up to its end or up to a zero
    // byte, whichever comes first. Nothing is trimmed: a line feed that was
    // sent is part of the password. Gives false when reading fails.
    static bool readPassword(int fd, SecretBuffer& password);

private:
    void reserve(std::size_t capacity);

    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace quillmere::standin
