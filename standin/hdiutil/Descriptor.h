#pragma once

#include <unistd.h>

namespace quillmere::standin {

// A file descriptor closed when it goes out of scope.
struct Descriptor {
    explicit Descriptor(int value = -1) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

} // namespace quillmere::standin
