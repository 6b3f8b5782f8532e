#pragma once

#include "SecretBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmere::standin {

// What went wrong, in the words hdiutil uses after "<verb> failed - ".
struct ToolFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The image file: a fixed header, then the volume's archive encrypted with
// AES-256-GCM in chunks.
//
//   offset size
//   0      8    magic "QMSPIMG1"
//   8      4    format version (1), little-endian like every number here
//   12     4    scrypt log2(N)
//   16     4    scrypt r
//   20     4    scrypt p
//   24     32   scrypt salt
//   56     12   nonce of the wrapped volume key
//   68     32   the volume key, encrypted with the key derived from the password
//   100    16   its GCM tag (additional data: bytes 0..55)
//   116    12   base nonce of the body, fresh each time the image is written
//   128    4    plaintext bytes per chunk
//   132         chunks: ciphertext then 16-byte tag each; every chunk but the
//               last holds exactly one chunk of plaintext
//
// A chunk's nonce is the base nonce with the chunk's index added into its
// last eight bytes; its additional data is the whole header, the index and a
// byte telling whether it is the last chunk, so chunks cannot be reordered,
// dropped or cut off unnoticed. Nothing in the file is readable without
// the password but the scrypt parameters.
struct ImageHeader {
    static constexpr std::size_t size = 132;
    static constexpr std::size_t keyHeaderSize = 56;

    std::uint32_t version = 1;
    std::uint32_t log2N = 15;
    std::uint32_t r = 8;
    std::uint32_t p = 1;
    std::array<std::uint8_t, 32> salt{};
    std::array<std::uint8_t, 12> keyNonce{};
    std::array<std::uint8_t, 32> wrappedKey{};
    std::array<std::uint8_t, 16> keyTag{};
    std::array<std::uint8_t, 12> bodyNonce{};
    std::uint32_t chunkSize = 1u << 20;

    std::array<std::uint8_t, size> encode() const;
    static std::optional<ImageHeader> decode(const std::uint8_t* bytes, std::size_t count);
};

// Fresh random bytes; fails with ToolFailure when the system has none.
void randomBytes(std::uint8_t* out, std::size_t count);

// A new header with fresh salt, a fresh random volume key wrapped under the
// password, and a fresh body nonce. The volume key lands in `volumeKey`.
ImageHeader newHeader(const SecretBuffer& password, SecretBuffer& volumeKey);

// The volume key, if the password opens the header; none when it doesn't.
std::optional<SecretBuffer> unwrapVolumeKey(const ImageHeader& header, const SecretBuffer& password);

// Encrypts a stream of plaintext into chunks written to `fd` right after
// the header. write() may be called any number of times; finish() writes
// the last chunk.
class BodyWriter {
public:
    BodyWriter(int fd, const SecretBuffer& volumeKey, const ImageHeader& header);
    void write(const std::uint8_t* bytes, std::size_t count);
    void finish();

private:
    void flush(bool last);

    int fd_;
    const SecretBuffer& key_;
    std::array<std::uint8_t, ImageHeader::size> header_;
    std::array<std::uint8_t, 12> nonce_;
    std::uint32_t chunkSize_;
    SecretBuffer plain_;
    std::vector<std::uint8_t> sealed_;
    std::uint64_t index_ = 0;
};

// Reads the body back, chunk by chunk, checking each chunk's tag before any
// of its bytes are handed out. Fails with ToolFailure when a chunk doesn't
// authenticate or the body ends early.
class BodyReader {
public:
    BodyReader(int fd, std::uint64_t bodyBytes, const SecretBuffer& volumeKey, const ImageHeader& header);
    // Fills `out` with exactly `count` bytes; fails if the plaintext ends first.
    void read(std::uint8_t* out, std::size_t count);
    // True when every byte has been read.
    bool atEnd();

private:
    void next();

    int fd_;
    std::uint64_t remaining_;
    const SecretBuffer& key_;
    std::array<std::uint8_t, ImageHeader::size> header_;
    std::array<std::uint8_t, 12> nonce_;
    std::uint32_t chunkSize_;
    SecretBuffer plain_;
    std::vector<std::uint8_t> sealed_;
    std::size_t offset_ = 0;
    std::uint64_t index_ = 0;
    bool last_ = false;
};

// Whole reads and writes of a file descriptor; fail with ToolFailure.
void writeAll(int fd, const std::uint8_t* bytes, std::size_t count);
void readAll(int fd, std::uint8_t* bytes, std::size_t count);

} // namespace quillmere::standin
