#pragma once
// A file descriptor that is closed when it goes out of scope. Move-only: one
// owner at a time.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace quillmere {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Closes what is held (its result ignored) and takes `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now and gives close's result, so that a delayed write error
    // shows; 0 when nothing was open.
    int close() noexcept { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }
    // Gives up ownership without closing.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// The buffer to read the open file `fd` through, in pieces: its size and one
// byte more (which sees the end), up to `limit`. Most files of an export are
// small notes, which then don't each clear a megabyte.
inline std::size_t readBufferSize(int fd, std::size_t limit = std::size_t{1} << 20) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) {
        return limit;
    }
    return std::min(static_cast<std::size_t>(info.st_size) + 1, limit);
}

} // namespace quillmere
