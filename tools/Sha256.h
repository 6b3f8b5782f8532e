#pragma once
// SHA-256 of bytes and of files: the system's own implementation on macOS
// (CommonCrypto, in libSystem), OpenSSL's elsewhere. Both use the processor's
// SHA instructions where it has them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quillmere {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Adds bytes; any length (they are fed to the system in chunks it accepts).
    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything added; the object then starts over.
    Digest finish();

    static Digest of(std::span<const std::uint8_t> bytes);
    // The digest as 64 lower-case hexadecimal digits.
    static std::string hex(const Digest& digest);

    // The digest of the regular file open as `fd`, read from its start to
    // its end; nothing on a read error.
    static std::optional<Digest> ofOpenFile(int fd);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillmere
