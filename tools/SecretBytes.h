#pragma once
// A password or other secret held as bytes: move-only, and wiped from memory
// when cleared, moved from or destroyed. It is never logged and never put on
// a command line; the disk-image tool gets it on its standard input only.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillmere {

// Overwrites size bytes at data with zeros in a way the optimiser keeps.
void secureZero(void* data, std::size_t size) noexcept;

// Wipes the whole capacity of the vector, then empties it.
void secureWipe(std::vector<std::uint8_t>& bytes) noexcept;

class SecretBytes {
public:
    SecretBytes() = default;
    // Copies the UTF-8 bytes of text (no terminating zero byte).
    explicit SecretBytes(std::string_view text);
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    std::string_view view() const noexcept;
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    // Wipes and empties.
    void clear() noexcept;
    // Hands the storage itself over (no copy is made); this object is empty afterwards.
    // Whoever takes it is responsible for wiping it (ProcessRunner::run does).
    std::vector<std::uint8_t> takeBytes() && noexcept;

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace quillmere
