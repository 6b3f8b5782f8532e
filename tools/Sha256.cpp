#include "tools/Sha256.h"

#include "core/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#ifdef __APPLE__
#include <CommonCrypto/CommonDigest.h>
#else
#include <openssl/evp.h>
#endif

namespace quillmere {

#ifdef __APPLE__
struct Sha256::State {
    CC_SHA256_CTX context;
    State() { CC_SHA256_Init(&context); }
    void update(const std::uint8_t* data, std::size_t size) {
        // CommonCrypto takes 32-bit lengths.
        while (size > 0) {
            const std::size_t chunk = std::min<std::size_t>(size, 1u << 30);
            CC_SHA256_Update(&context, data, static_cast<CC_LONG>(chunk));
            data += chunk;
            size -= chunk;
        }
    }
    void finish(std::uint8_t* out) {
        CC_SHA256_Final(out, &context);
        CC_SHA256_Init(&context);
    }
};
#else
struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    State() {
        if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(context);
            throw std::runtime_error("SHA-256 is not available");
        }
    }
    ~State() { EVP_MD_CTX_free(context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    void update(const std::uint8_t* data, std::size_t size) { EVP_DigestUpdate(context, data, size); }
    void finish(std::uint8_t* out) {
        unsigned length = 0;
        EVP_DigestFinal_ex(context, out, &length);
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    }
};
#endif

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    state_->update(bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    state_->finish(digest.data());
    return digest;
}

Sha256::Digest Sha256::of(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string Sha256::hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::optional<Sha256::Digest> Sha256::ofOpenFile(int fd) {
    Sha256 hash;
    std::vector<std::uint8_t> buffer(readBufferSize(fd));
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return hash.finish();
        }
        hash.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
        offset += got;
    }
}

} // namespace quillmere
