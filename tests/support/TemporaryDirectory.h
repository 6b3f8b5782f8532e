#pragma once
// A private directory for a test, and small file helpers.
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::testing {

// A fresh private directory, removed with everything in it at the end (even
// where a test took its permissions away).
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Creates an empty file (and its missing parents).
void touch(const std::filesystem::path& path);

// The bytes of a file. Throws std::system_error naming the path when it can't
// be read, so a test that reads a file it expected fails there.
std::string readFile(const std::filesystem::path& path);

} // namespace quillmere::testing
