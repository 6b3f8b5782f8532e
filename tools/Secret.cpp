// memset_s is declared only when this is set before the first <string.h>.
#if defined(__APPLE__)
#define __STDC_WANT_LIB_EXT1__ 1
#endif
#include <string.h>

#include "tools/Secret.h"

#include <cstring>
#include <memory>
#include <utility>

#include "core/UnicodeText.h"

namespace quillmere {

void wipeMemory(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) {
        return;
    }
#if defined(__APPLE__)
    memset_s(data, size, 0, size);
#else
    explicit_bzero(data, size);
#endif
}

namespace {

// Scratch memory of one operation, wiped over its whole size before it is freed.
template <typename Unit> class WipedScratch {
public:
    explicit WipedScratch(std::size_t count) : units_(std::make_unique<Unit[]>(count)), count_(count) {}
    WipedScratch(const WipedScratch&) = delete;
    WipedScratch& operator=(const WipedScratch&) = delete;
    ~WipedScratch() { wipeMemory(units_.get(), count_ * sizeof(Unit)); }
    Unit* data() noexcept { return units_.get(); }
    std::size_t size() const noexcept { return count_; }

private:
    std::unique_ptr<Unit[]> units_;
    std::size_t count_;
};

} // namespace

Secret::Secret(std::string_view text) {
    assign(text);
}

Secret Secret::fromUTF16(std::u16string_view text) {
    Secret secret;
    // At most three bytes for each unit (a pair of units takes four).
    secret.reserve(3 * text.size());
    char* out = secret.data_;
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out[at++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[at++] = static_cast<char>(0xC0 | (c >> 6));
            out[at++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[at++] = static_cast<char>(0xE0 | (c >> 12));
            out[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[at++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[at++] = static_cast<char>(0xF0 | (c >> 18));
            out[at++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[at++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    secret.size_ = at;
    return secret;
}

Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Secret::~Secret() {
    clear();
}

void Secret::assign(std::string_view text) {
    if (text.size() > capacity_) {
        // Fresh storage first: text may lie in the old one.
        Secret fresh;
        fresh.reserve(text.size());
        std::memcpy(fresh.data_, text.data(), text.size());
        fresh.size_ = text.size();
        *this = std::move(fresh);
        return;
    }
    if (!text.empty()) {
        std::memmove(data_, text.data(), text.size());
    }
    if (size_ > text.size()) {
        wipeMemory(data_ + text.size(), size_ - text.size());
    }
    size_ = text.size();
}

void Secret::append(char byte) {
    if (size_ == capacity_) {
        reserve(capacity_ + 1);
    }
    data_[size_++] = byte;
}

void Secret::clear() noexcept {
    if (data_ != nullptr) {
        wipeMemory(data_, capacity_);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void Secret::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    char* fresh = new char[capacity];
    if (size_ > 0) {
        std::memcpy(fresh, data_, size_);
    }
    const std::size_t size = size_;
    clear();
    data_ = fresh;
    size_ = size;
    capacity_ = capacity;
}

Secret Secret::toNFC() const {
    Secret normal;
    if (empty()) {
        return normal;
    }
    WipedScratch<char16_t> scratch(UnicodeText::nfcScratchUnits(size_));
    normal.reserve(UnicodeText::nfcOutputBytes(size_));
    const auto written = UnicodeText::toNFC(view(), {scratch.data(), scratch.size()}, {normal.data_, normal.capacity_});
    if (written) {
        normal.size_ = *written;
    } else {
        // ICU can't normalise here: the bytes as they are.
        normal.assign(view());
    }
    return normal;
}

bool canonicallyEqual(const Secret& a, const Secret& b) {
    if (a.view() == b.view()) {
        return true;
    }
    return a.toNFC().view() == b.toNFC().view();
}

} // namespace quillmere
