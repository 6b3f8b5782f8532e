#include "ImageFile.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace quillmere::standin {

namespace {

constexpr std::uint8_t magic[8] = {'Q', 'M', 'S', 'P', 'I', 'M', 'G', '1'};
constexpr std::size_t tagSize = 16;

void put32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t get32(const std::uint8_t* in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    }
    return value;
}

struct CipherContext {
    CipherContext() : ctx(EVP_CIPHER_CTX_new()) {
        if (ctx == nullptr) {
            throw ToolFailure("out of memory");
        }
    }
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* ctx;
};

// AES-256-GCM over one message. Gives false when decrypting and the tag
// doesn't match.
bool gcm(bool encrypt, const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* aad, std::size_t aadSize,
         const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::uint8_t* tag) {
    CipherContext c;
    int length = 0;
    if (EVP_CipherInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_CipherInit_ex(c.ctx, nullptr, nullptr, key, nonce, encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(c.ctx, nullptr, &length, aad, static_cast<int>(aadSize)) != 1) {
        throw ToolFailure("the encryption failed");
    }
    if (size > 0 && EVP_CipherUpdate(c.ctx, out, &length, in, static_cast<int>(size)) != 1) {
        throw ToolFailure("the encryption failed");
    }
    if (!encrypt && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tagSize, tag) != 1) {
        throw ToolFailure("the encryption failed");
    }
    std::uint8_t rest[32];
    if (EVP_CipherFinal_ex(c.ctx, rest, &length) != 1) {
        if (encrypt) {
            throw ToolFailure("the encryption failed");
        }
        return false;
    }
    if (encrypt && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tagSize, tag) != 1) {
        throw ToolFailure("the encryption failed");
    }
    return true;
}

// scrypt through OpenSSL's key derivation interface.
SecretBuffer deriveKey(const SecretBuffer& password, const ImageHeader& header) {
    if (header.log2N < 10 || header.log2N > 22 || header.r == 0 || header.r > 32 || header.p == 0 || header.p > 16) {
        throw ToolFailure("image not recognized");
    }
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr), EVP_KDF_free);
    if (!kdf) {
        throw ToolFailure("scrypt is not available");
    }
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!ctx) {
        throw ToolFailure("out of memory");
    }
    std::uint64_t n = std::uint64_t{1} << header.log2N;
    std::uint32_t r = header.r;
    std::uint32_t p = header.p;
    std::uint64_t maxMemory = 128 * n * r * p + (std::uint64_t{64} << 20);
    // OpenSSL wants a non-null pointer even for an empty password
    static std::uint8_t nothing = 0;
    void* passwordBytes = password.empty() ? &nothing : const_cast<std::uint8_t*>(password.data());
    auto salt = header.salt;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, passwordBytes, password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMemory),
        OSSL_PARAM_construct_end(),
    };
    SecretBuffer key(32);
    if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) {
        throw ToolFailure("the key derivation failed");
    }
    return key;
}

void chunkNonce(const std::array<std::uint8_t, 12>& base, std::uint64_t index, std::uint8_t* out) {
    std::memcpy(out, base.data(), 12);
    // add the index into the last eight bytes, big-endian, with carry
    unsigned carry = 0;
    for (int i = 11; i >= 4; --i) {
        unsigned sum = out[i] + static_cast<unsigned>(index & 0xff) + carry;
        out[i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
        index >>= 8;
    }
}

std::vector<std::uint8_t> chunkAad(const std::array<std::uint8_t, ImageHeader::size>& header, std::uint64_t index,
                                   bool last) {
    std::vector<std::uint8_t> aad(header.begin(), header.end());
    for (int i = 7; i >= 0; --i) {
        aad.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
    }
    aad.push_back(last ? 1 : 0);
    return aad;
}

} // namespace

std::array<std::uint8_t, ImageHeader::size> ImageHeader::encode() const {
    std::array<std::uint8_t, size> out{};
    std::memcpy(out.data(), magic, 8);
    put32(out.data() + 8, version);
    put32(out.data() + 12, log2N);
    put32(out.data() + 16, r);
    put32(out.data() + 20, p);
    std::memcpy(out.data() + 24, salt.data(), 32);
    std::memcpy(out.data() + 56, keyNonce.data(), 12);
    std::memcpy(out.data() + 68, wrappedKey.data(), 32);
    std::memcpy(out.data() + 100, keyTag.data(), 16);
    std::memcpy(out.data() + 116, bodyNonce.data(), 12);
    put32(out.data() + 128, chunkSize);
    return out;
}

std::optional<ImageHeader> ImageHeader::decode(const std::uint8_t* bytes, std::size_t count) {
    if (count < size || std::memcmp(bytes, magic, 8) != 0) {
        return std::nullopt;
    }
    ImageHeader h;
    h.version = get32(bytes + 8);
    h.log2N = get32(bytes + 12);
    h.r = get32(bytes + 16);
    h.p = get32(bytes + 20);
    std::memcpy(h.salt.data(), bytes + 24, 32);
    std::memcpy(h.keyNonce.data(), bytes + 56, 12);
    std::memcpy(h.wrappedKey.data(), bytes + 68, 32);
    std::memcpy(h.keyTag.data(), bytes + 100, 16);
    std::memcpy(h.bodyNonce.data(), bytes + 116, 12);
    h.chunkSize = get32(bytes + 128);
    if (h.version != 1 || h.chunkSize == 0 || h.chunkSize > (64u << 20)) {
        return std::nullopt;
    }
    return h;
}

void randomBytes(std::uint8_t* out, std::size_t count) {
    if (RAND_bytes(out, static_cast<int>(count)) != 1) {
        throw ToolFailure("no random numbers are available");
    }
}

ImageHeader newHeader(const SecretBuffer& password, SecretBuffer& volumeKey) {
    ImageHeader header;
    randomBytes(header.salt.data(), header.salt.size());
    randomBytes(header.keyNonce.data(), header.keyNonce.size());
    randomBytes(header.bodyNonce.data(), header.bodyNonce.size());
    volumeKey.resize(32);
    randomBytes(volumeKey.data(), volumeKey.size());
    SecretBuffer wrappingKey = deriveKey(password, header);
    auto bytes = header.encode();
    gcm(true, wrappingKey.data(), header.keyNonce.data(), bytes.data(), ImageHeader::keyHeaderSize, volumeKey.data(),
        volumeKey.size(), header.wrappedKey.data(), header.keyTag.data());
    return header;
}

std::optional<SecretBuffer> unwrapVolumeKey(const ImageHeader& header, const SecretBuffer& password) {
    SecretBuffer wrappingKey = deriveKey(password, header);
    auto bytes = header.encode();
    SecretBuffer volumeKey(32);
    auto tag = header.keyTag;
    if (!gcm(false, wrappingKey.data(), header.keyNonce.data(), bytes.data(), ImageHeader::keyHeaderSize,
             header.wrappedKey.data(), header.wrappedKey.size(), volumeKey.data(), tag.data())) {
        return std::nullopt;
    }
    return volumeKey;
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t done = ::write(fd, bytes, count);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            throw ToolFailure(std::strerror(done < 0 ? errno : EIO));
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
}

void readAll(int fd, std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t done = ::read(fd, bytes, count);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0) {
            throw ToolFailure(std::strerror(errno));
        }
        if (done == 0) {
            throw ToolFailure("image data is corrupt");
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
}

BodyWriter::BodyWriter(int fd, const SecretBuffer& volumeKey, const ImageHeader& header)
    : fd_(fd), key_(volumeKey), header_(header.encode()), nonce_(header.bodyNonce), chunkSize_(header.chunkSize) {
    plain_.resize(0);
    sealed_.resize(chunkSize_ + tagSize);
}

void BodyWriter::write(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        if (plain_.size() == chunkSize_) {
            // more follows, so the full chunk is not the last one
            flush(false);
        }
        std::size_t room = chunkSize_ - plain_.size();
        std::size_t take = count < room ? count : room;
        plain_.append(bytes, take);
        bytes += take;
        count -= take;
    }
}

void BodyWriter::finish() {
    flush(true);
}

void BodyWriter::flush(bool last) {
    std::uint8_t nonce[12];
    chunkNonce(nonce_, index_, nonce);
    auto aad = chunkAad(header_, index_, last);
    gcm(true, key_.data(), nonce, aad.data(), aad.size(), plain_.data(), plain_.size(), sealed_.data(),
        sealed_.data() + plain_.size());
    writeAll(fd_, sealed_.data(), plain_.size() + tagSize);
    plain_.clear();
    ++index_;
}

BodyReader::BodyReader(int fd, std::uint64_t bodyBytes, const SecretBuffer& volumeKey, const ImageHeader& header)
    : fd_(fd), remaining_(bodyBytes), key_(volumeKey), header_(header.encode()), nonce_(header.bodyNonce),
      chunkSize_(header.chunkSize) {
    sealed_.resize(chunkSize_ + tagSize);
}

void BodyReader::next() {
    if (last_) {
        throw ToolFailure("image data is corrupt");
    }
    std::uint64_t full = std::uint64_t{chunkSize_} + tagSize;
    std::size_t size = 0;
    if (remaining_ > full) {
        size = static_cast<std::size_t>(full);
    } else {
        size = static_cast<std::size_t>(remaining_);
        last_ = true;
    }
    if (size < tagSize) {
        throw ToolFailure("image data is corrupt");
    }
    readAll(fd_, sealed_.data(), size);
    remaining_ -= size;
    std::size_t plainSize = size - tagSize;
    plain_.resize(plainSize);
    std::uint8_t nonce[12];
    chunkNonce(nonce_, index_, nonce);
    auto aad = chunkAad(header_, index_, last_);
    if (!gcm(false, key_.data(), nonce, aad.data(), aad.size(), sealed_.data(), plainSize, plain_.data(),
             sealed_.data() + plainSize)) {
        plain_.clear();
        throw ToolFailure("image data is corrupt");
    }
    offset_ = 0;
    ++index_;
}

void BodyReader::read(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        if (offset_ == plain_.size()) {
            next();
            continue;
        }
        std::size_t available = plain_.size() - offset_;
        std::size_t take = count < available ? count : available;
        std::memcpy(out, plain_.data() + offset_, take);
        offset_ += take;
        out += take;
        count -= take;
    }
}

bool BodyReader::atEnd() {
    while (offset_ == plain_.size() && !last_) {
        next();
    }
    return offset_ == plain_.size() && last_;
}

} // namespace quillmere::standin
