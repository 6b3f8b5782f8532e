#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace quillmere {

// Text built at its end, in a buffer that grows as it must and is never
// zeroed; appends stay inline, where std::string calls out for each. Reads
// as a string_view.
class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    std::string_view view() const { return std::string_view(data_.get(), size_); }
    operator std::string_view() const { return view(); }
    char& operator[](std::size_t i) { return data_[i]; }
    char operator[](std::size_t i) const { return data_[i]; }
    char back() const { return data_[size_ - 1]; }
    bool ends_with(std::string_view text) const { return view().ends_with(text); }

    void reserve(std::size_t bytes) {
        if (bytes > capacity_) {
            grow(bytes - size_);
        }
    }
    void clear() { size_ = 0; }
    // Only ever shortens.
    void resize(std::size_t size) { size_ = std::min(size, size_); }
    void pop_back() { --size_; }

    void append(std::string_view text) {
        if (text.size() > capacity_ - size_) {
            grow(text.size());
        }
        if (!text.empty()) {
            std::memcpy(data_.get() + size_, text.data(), text.size());
            size_ += text.size();
        }
    }
    void appendRepeated(char c, std::size_t count) {
        if (count > capacity_ - size_) {
            grow(count);
        }
        if (count > 0) {
            std::memset(data_.get() + size_, c, count);
            size_ += count;
        }
    }
    void push_back(char c) {
        if (size_ == capacity_) {
            grow(1);
        }
        data_[size_++] = c;
    }
    // Puts `text` before the byte at `at` (at most size()).
    void insert(std::size_t at, std::string_view text) {
        if (text.size() > capacity_ - size_) {
            grow(text.size());
        }
        if (!text.empty()) {
            std::memmove(data_.get() + at + text.size(), data_.get() + at, size_ - at);
            std::memcpy(data_.get() + at, text.data(), text.size());
            size_ += text.size();
        }
    }

private:
    void grow(std::size_t more) {
        const std::size_t capacity = std::max({size_ + more, capacity_ * 2, std::size_t{256}});
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (size_ > 0) {
            std::memcpy(grown.get(), data_.get(), size_);
        }
        data_ = std::move(grown);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace quillmere
