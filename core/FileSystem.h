#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillmere {

// The few file operations the note writer needs, behind an interface so that
// tests can put a failing disk or another volume under it.
//
// Entries of the export are always named by a trusted, existing directory
// (`base`, the top of the export) and a path relative to it. Every component
// of that relative path is reached without following a symbolic link, and
// what is created is created new: nothing is ever replaced. Files get mode
// 0600 and directories 0700 from the moment they exist.
//
// Failures are thrown as std::system_error carrying the errno value; the
// operations marked noexcept report failure by their result instead.
class FileSystem {
public:
    enum class EntryType { regularFile, directory, symbolicLink, other };

    // What lstat tells about a path: its own type (a link is not followed),
    // size and number of hard links.
    struct Status {
        EntryType type = EntryType::other;
        std::uint64_t size = 0;
        std::uint64_t linkCount = 1;
    };

    // Dates to give an entry; an absent date is left as the file system set it.
    struct Dates {
        std::optional<std::chrono::system_clock::time_point> created;
        std::optional<std::chrono::system_clock::time_point> modified;
    };

    static constexpr unsigned fileMode = 0600;
    static constexpr unsigned directoryMode = 0700;

    virtual ~FileSystem() = default;

    // ---- paths outside the export (the files the export script saved) ----

    // The status of `path` itself, without following a final symbolic link;
    // nothing when it cannot be read.
    virtual std::optional<Status> linkStatus(const std::filesystem::path& path) noexcept = 0;

    // `path` with every symbolic link, "." and ".." resolved; nothing when it
    // does not exist or cannot be resolved.
    virtual std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path) noexcept = 0;

    // The whole content of the regular file at `path` (a final symbolic link
    // is not followed); nothing when it cannot be read.
    virtual std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path) noexcept = 0;

    // Removes the file at `path` (a link itself, never its target). False on failure.
    virtual bool removeFile(const std::filesystem::path& path) noexcept = 0;

    // At most the first `size` bytes of the regular file at `path` (a final
    // symbolic link is not followed); nothing when it cannot be read.
    virtual std::optional<std::vector<std::uint8_t>> readStart(const std::filesystem::path& path,
                                                               std::size_t size) noexcept;

    // ---- the top of the export ----

    // Opens the directory `root` once (a symbolic link in its place is
    // refused) and holds it until releaseRoot: every later operation whose
    // `base` is `root` goes through that directory, also if `root` is
    // renamed or replaced by a link meanwhile. Throws std::system_error when
    // it cannot be opened. The default holds nothing.
    virtual void holdRoot(const std::filesystem::path& root);
    virtual void releaseRoot() noexcept {}

    // ---- entries of the export ----

    // Creates the directory `relative` below `base` with mode 0700. Missing
    // intermediate directories are created too; the last one must be new
    // (EEXIST when anything is there).
    virtual void createDirectory(const std::filesystem::path& base, const std::filesystem::path& relative) = 0;

    // Creates the new file `relative` below `base` with mode 0600, writes all
    // of `bytes` and gives it `dates`. EEXIST when anything is there. When the
    // write fails part way, the partial file is removed before the error is thrown.
    virtual void writeFile(const std::filesystem::path& base, const std::filesystem::path& relative,
                           std::span<const std::uint8_t> bytes, const Dates& dates) = 0;

    // Renames the file `from` to `relative` below `base` if both are on the
    // same file system, never replacing an existing entry (EEXIST). EXDEV when
    // they are on different file systems.
    virtual void renameFile(const std::filesystem::path& from, const std::filesystem::path& base,
                            const std::filesystem::path& relative) = 0;

    // Copies the regular file `from` into the new file `relative` below `base`
    // (mode 0600, EEXIST when anything is there). A partial copy is removed
    // before the error is thrown.
    virtual void copyFile(const std::filesystem::path& from, const std::filesystem::path& base,
                          const std::filesystem::path& relative) = 0;

    // Removes the file, or the empty directory, `relative` below `base`
    // (a link itself, never its target). False on failure.
    virtual bool removeEntry(const std::filesystem::path& base, const std::filesystem::path& relative) noexcept;

    // Makes every entry created below `base` since the last flush durable:
    // once it returns, a power cut loses none of them, nor their names in
    // their directories. Files are flushed as they are written; this flushes
    // the directories that gained entries and then the drive's own cache.
    // Throws std::system_error when the disk did not confirm it. The default
    // holds nothing to flush.
    virtual void flush(const std::filesystem::path& base);

    // Sets the permissions and dates of the entry `relative` below `base`.
    // False when any of it failed.
    virtual bool setAttributes(const std::filesystem::path& base, const std::filesystem::path& relative, unsigned mode,
                               const Dates& dates) noexcept = 0;

    // Moves the file `from` to `relative` below `base`, also across file
    // systems: a rename where it can, otherwise a copy into a new file and the
    // removal of `from`. Never replaces an existing entry.
    void moveFile(const std::filesystem::path& from, const std::filesystem::path& base,
                  const std::filesystem::path& relative);
};

} // namespace quillmere
