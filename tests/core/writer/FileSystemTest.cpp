#include "WriterTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace quillmere;
using namespace quillmere::testing;

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::error_code errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::system_error& error) {
        return error.code();
    }
    return {};
}

std::error_code posix(int value) {
    return {value, std::generic_category()};
}

class PosixFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path() / "export";
        outside = temp.path() / "outside";
        fs::create_directory(root);
        fs::create_directory(outside);
    }

    TemporaryDirectory temp;
    fs::path root;
    fs::path outside;
    FailingFileSystem files;
};

TEST_F(PosixFileSystemTest, NewFilesAndDirectoriesGetPrivateModesWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        const mode_t previous = ::umask(mask);
        const std::string folder = "folder" + std::to_string(mask);
        files.createDirectory(root, fs::path(folder) / "inner" / "deepest");
        files.writeFile(root, fs::path(folder) / "inner" / "note.md", bytesOf("hello"), {});
        ::umask(previous);
        EXPECT_EQ(modeOf(root / folder), 0700u) << mask;
        EXPECT_EQ(modeOf(root / folder / "inner"), 0700u) << mask;
        EXPECT_EQ(modeOf(root / folder / "inner" / "deepest"), 0700u) << mask;
        EXPECT_EQ(modeOf(root / folder / "inner" / "note.md"), 0600u) << mask;
        EXPECT_EQ(readFile(root / folder / "inner" / "note.md"), "hello");
    }
}

TEST_F(PosixFileSystemTest, NothingIsReplacedAndNoLinkIsFollowed) {
    writeBytes(root / "taken.md", "old");
    writeBytes(outside / "secret", "outside");
    fs::create_symlink(outside / "secret", root / "link.md");
    fs::create_symlink(outside, root / "linked-folder");
    ::mkfifo((root / "fifo.md").c_str(), 0600);
    fs::create_directory(root / "dir");
    const unsigned secretMode = modeOf(outside / "secret");

    for (const char* name : {"taken.md", "link.md", "fifo.md", "dir"}) {
        EXPECT_EQ(errorOf([&] { files.writeFile(root, name, bytesOf("new"), {}); }), posix(EEXIST)) << name;
        EXPECT_EQ(errorOf([&] { files.createDirectory(root, name); }), posix(EEXIST)) << name;
    }
    // A link in the middle of the path is not walked through.
    EXPECT_NE(errorOf([&] { files.writeFile(root, fs::path("linked-folder") / "x", bytesOf("new"), {}); }),
              std::error_code());
    EXPECT_NE(errorOf([&] { files.createDirectory(root, fs::path("linked-folder") / "x"); }), std::error_code());
    // Nothing climbs out of the top.
    EXPECT_EQ(errorOf([&] { files.writeFile(root, fs::path("..") / "outside" / "x", bytesOf("new"), {}); }),
              posix(EINVAL));
    EXPECT_EQ(errorOf([&] { files.writeFile(root, "", bytesOf("new"), {}); }), posix(EINVAL));

    EXPECT_EQ(readFile(root / "taken.md"), "old");
    EXPECT_EQ(readFile(outside / "secret"), "outside");
    EXPECT_EQ(entriesOf(outside), std::vector<std::string>{"secret"});
    EXPECT_FALSE(files.setAttributes(root, "link.md", 0600, {}));
    EXPECT_EQ(modeOf(outside / "secret"), secretMode);
}

TEST_F(PosixFileSystemTest, WritesGoOutWholeEvenInSmallPieces) {
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31 + 7);
    }
    files.shortWrites = 7;
    files.writeFile(root, "big.bin", bytesOf(big), {});
    EXPECT_EQ(readFile(root / "big.bin"), big);
}

TEST_F(PosixFileSystemTest, FailedWriteLeavesNoPartialFile) {
    for (int error : {ENOSPC, EIO, EDQUOT}) {
        files.bytesWritten = 0;
        files.failAfterBytes = 1000;
        files.writeError = error;
        const std::string name = "partial" + std::to_string(error);
        EXPECT_EQ(errorOf([&] { files.writeFile(root, name, bytesOf(std::string(5000, 'x')), {}); }), posix(error));
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / name)));
    }
    // An empty file needs no write at all.
    files.writeFile(root, "empty", {}, {});
    EXPECT_EQ(fs::file_size(root / "empty"), 0u);
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_ino;
}

// Written means on the disk: each file that goes into the export is flushed
// before its call returns, however it got there; flush() then flushes every
// directory that gained an entry, and the drive's cache last.
TEST_F(PosixFileSystemTest, EveryEntryIsFlushedAndTheDriveLast) {
    files.createDirectory(root, "A/B");
    files.writeFile(root, "A/B/note.md", bytesOf("note"), {});
    writeBytes(outside / "moved.png", "png");
    files.moveFile(outside / "moved.png", root, "A/B/moved.png");
    writeBytes(outside / "copied.pdf", "pdf");
    files.renameError = EXDEV;
    files.moveFile(outside / "copied.pdf", root, "A/copied.pdf");
    const auto synced = [&](const fs::path& path) {
        return std::count(files.syncs.begin(), files.syncs.end(), std::pair(inodeOf(path), false));
    };
    for (const char* file : {"A/B/note.md", "A/B/moved.png", "A/copied.pdf"}) {
        EXPECT_EQ(synced(root / file), 1) << file;
    }
    // The directories wait for flush, once each however many entries they gained.
    for (const char* directory : {"", "A", "A/B"}) {
        EXPECT_EQ(synced(root / directory), 0) << directory;
    }
    files.flush(root);
    for (const char* directory : {"", "A", "A/B"}) {
        EXPECT_EQ(synced(root / directory), 1) << directory;
    }
    ASSERT_FALSE(files.syncs.empty());
    EXPECT_EQ(files.syncs.back(), std::pair(inodeOf(root), true));
    // Nothing is left to flush but the drive.
    files.syncs.clear();
    files.flush(root);
    EXPECT_EQ(files.syncs, (std::vector<std::pair<ino_t, bool>>{{inodeOf(root), true}}));
}

// A file the disk would not confirm is not written: the caller hears of it,
// and nothing half-kept is left under its name.
TEST_F(PosixFileSystemTest, AFailedFlushFailsTheWrite) {
    files.syncError = EIO;
    EXPECT_EQ(errorOf([&] { files.writeFile(root, "note.md", bytesOf("note"), {}); }), posix(EIO));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "note.md")));
    writeBytes(outside / "doc.pdf", "pdf");
    files.renameError = EXDEV;
    EXPECT_EQ(errorOf([&] { files.moveFile(outside / "doc.pdf", root, "doc.pdf"); }), posix(EIO));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "doc.pdf")));
    EXPECT_TRUE(fs::exists(outside / "doc.pdf"));
    EXPECT_EQ(errorOf([&] { files.flush(root); }), posix(EIO));
}

TEST_F(PosixFileSystemTest, RenameNeverReplaces) {
    writeBytes(outside / "a", "A");
    writeBytes(root / "b", "B");
    EXPECT_EQ(errorOf([&] { files.renameFile(outside / "a", root, "b"); }), posix(EEXIST));
    EXPECT_EQ(readFile(outside / "a"), "A");
    EXPECT_EQ(readFile(root / "b"), "B");

    files.moveFile(outside / "a", root, "c");
    EXPECT_FALSE(fs::exists(outside / "a"));
    EXPECT_EQ(readFile(root / "c"), "A");
}

TEST_F(PosixFileSystemTest, ARenameWhoseNoReplaceFlagIsRefusedStillMovesAndNeverReplaces) {
    // exFAT, FAT and network shares refuse the flag with ENOTSUP or EINVAL,
    // an old kernel the call with ENOSYS.
    for (int refusal : {ENOTSUP, EINVAL, ENOSYS}) {
        SCOPED_TRACE(refusal);
        files.noReplaceError = refusal;
        const std::string name = "moved" + std::to_string(refusal);
        writeBytes(outside / "a", "A");
        files.renameFile(outside / "a", root, name);
        EXPECT_FALSE(fs::exists(outside / "a"));
        EXPECT_EQ(readFile(root / name), "A");

        writeBytes(outside / "a", "new");
        EXPECT_EQ(errorOf([&] { files.renameFile(outside / "a", root, name); }), posix(EEXIST));
        EXPECT_EQ(readFile(outside / "a"), "new");
        EXPECT_EQ(readFile(root / name), "A");
        fs::remove(outside / "a");
    }
    // Any other refusal is the rename's answer.
    files.noReplaceError = EACCES;
    writeBytes(outside / "a", "A");
    EXPECT_EQ(errorOf([&] { files.renameFile(outside / "a", root, "other"); }), posix(EACCES));
    EXPECT_EQ(readFile(outside / "a"), "A");
    EXPECT_FALSE(fs::exists(root / "other"));
}

TEST_F(PosixFileSystemTest, MoveAcrossVolumesCopiesThenRemovesTheSource) {
    std::string content(3 * 1024 * 1024 + 5, 'p');
    writeBytes(outside / "photo.jpg", content);
    ::chmod((outside / "photo.jpg").c_str(), 0644);
    files.renameError = EXDEV;
    files.shortWrites = 100000;
    files.moveFile(outside / "photo.jpg", root, "photo.jpg");
    EXPECT_EQ(files.copies, 1);
    EXPECT_EQ(readFile(root / "photo.jpg"), content);
    EXPECT_EQ(modeOf(root / "photo.jpg"), 0600u);
    EXPECT_FALSE(fs::exists(outside / "photo.jpg"));
}

TEST_F(PosixFileSystemTest, FailedCrossVolumeMoveKeepsTheSourceAndLeavesNoCopy) {
    writeBytes(outside / "doc.pdf", std::string(10000, 'd'));
    files.renameError = EXDEV;
    files.failAfterBytes = 4096;
    EXPECT_EQ(errorOf([&] { files.moveFile(outside / "doc.pdf", root, "doc.pdf"); }), posix(ENOSPC));
    EXPECT_TRUE(fs::exists(outside / "doc.pdf"));
    EXPECT_FALSE(fs::exists(root / "doc.pdf"));

    // Into an existing name: refused before anything is copied.
    files.failAfterBytes.reset();
    writeBytes(root / "taken.pdf", "T");
    EXPECT_EQ(errorOf([&] { files.moveFile(outside / "doc.pdf", root, "taken.pdf"); }), posix(EEXIST));
    EXPECT_EQ(readFile(root / "taken.pdf"), "T");
    EXPECT_TRUE(fs::exists(outside / "doc.pdf"));

    // Other rename errors are passed up without a copy.
    files.renameError = EIO;
    files.copies = 0;
    EXPECT_EQ(errorOf([&] { files.moveFile(outside / "doc.pdf", root, "x.pdf"); }), posix(EIO));
    EXPECT_EQ(files.copies, 0);
    EXPECT_TRUE(fs::exists(outside / "doc.pdf"));
}

TEST_F(PosixFileSystemTest, ReadingAndInspectingDoNotFollowLinks) {
    writeBytes(outside / "file", "content");
    fs::create_symlink(outside / "file", root / "link");
    ::mkfifo((root / "fifo").c_str(), 0600);
    fs::create_directory(root / "dir");

    EXPECT_EQ(files.linkStatus(outside / "file")->type, FileSystem::EntryType::regularFile);
    EXPECT_EQ(files.linkStatus(outside / "file")->size, 7u);
    EXPECT_EQ(files.linkStatus(root / "link")->type, FileSystem::EntryType::symbolicLink);
    EXPECT_EQ(files.linkStatus(root / "dir")->type, FileSystem::EntryType::directory);
    EXPECT_EQ(files.linkStatus(root / "fifo")->type, FileSystem::EntryType::other);
    EXPECT_FALSE(files.linkStatus(root / "absent").has_value());

    EXPECT_EQ(files.readFile(outside / "file"), (std::vector<std::uint8_t>{'c', 'o', 'n', 't', 'e', 'n', 't'}));
    EXPECT_FALSE(files.readFile(root / "link").has_value());
    EXPECT_FALSE(files.readFile(root / "fifo").has_value()); // and does not wait for a writer
    EXPECT_FALSE(files.readFile(root / "dir").has_value());
    EXPECT_EQ(files.resolvedPath(root / "link"), fs::canonical(outside / "file"));

    EXPECT_TRUE(files.removeFile(root / "link"));
    EXPECT_TRUE(fs::exists(outside / "file"));
}

TEST_F(PosixFileSystemTest, TheStartOfAFileAndItsHardLinks) {
    writeBytes(outside / "file", "content");
    fs::create_symlink(outside / "file", root / "link");
    EXPECT_EQ(files.readStart(outside / "file", 3), (std::vector<std::uint8_t>{'c', 'o', 'n'}));
    EXPECT_EQ(files.readStart(outside / "file", 100)->size(), 7u);
    EXPECT_FALSE(files.readStart(root / "link", 3).has_value());

    EXPECT_EQ(files.linkStatus(outside / "file")->linkCount, 1u);
    fs::create_hard_link(outside / "file", root / "second");
    EXPECT_EQ(files.linkStatus(outside / "file")->linkCount, 2u);
    EXPECT_EQ(files.linkStatus(root / "second")->linkCount, 2u);
}

TEST_F(PosixFileSystemTest, RemovingAnEntryBelowTheTopTakesTheLinkNotItsTarget) {
    writeBytes(outside / "file", "content");
    fs::create_directories(root / "a" / "empty");
    fs::create_symlink(outside / "file", root / "a" / "link");
    writeBytes(root / "a" / "file", "x");
    EXPECT_TRUE(files.removeEntry(root, "a/link"));
    EXPECT_TRUE(files.removeEntry(root, "a/file"));
    EXPECT_TRUE(files.removeEntry(root, "a/empty"));
    EXPECT_FALSE(files.removeEntry(root, "a/absent"));
    writeBytes(root / "a" / "kept", "x");
    EXPECT_FALSE(files.removeEntry(root, "a")); // not empty
    EXPECT_EQ(entriesOf(root / "a"), std::vector<std::string>{"kept"});
    EXPECT_EQ(readFile(outside / "file"), "content");

    // A link on the way is not followed.
    fs::create_directory_symlink(outside, root / "via");
    EXPECT_FALSE(files.removeEntry(root, "via/file"));
    EXPECT_EQ(readFile(outside / "file"), "content");
}

// Held, the top of the export is reached through its descriptor: swapping it
// for a link to another place mid-run sends nothing there.
TEST_F(PosixFileSystemTest, AHeldRootCannotBeSwappedForALink) {
    files.holdRoot(root);
    files.createDirectory(root, "iCloud");
    fs::rename(root, temp.path() / "moved");
    fs::create_directory_symlink(outside, root);

    files.createDirectory(root, "iCloud/Notes");
    files.writeFile(root, "iCloud/Notes/note.md", bytesOf("text"), {});
    files.writeFile(root, "Export Report.md", bytesOf("report"), {});
    EXPECT_TRUE(files.setAttributes(root, "Export Report.md", 0600, {}));
    EXPECT_THAT(entriesOf(outside), ::testing::IsEmpty());
    EXPECT_EQ(readFile(temp.path() / "moved" / "iCloud" / "Notes" / "note.md"), "text");
    EXPECT_EQ(readFile(temp.path() / "moved" / "Export Report.md"), "report");

    // A root that is a link by the time it is held is refused.
    files.releaseRoot();
    EXPECT_NE(errorOf([&] { files.holdRoot(root); }), std::error_code());
}

TEST_F(PosixFileSystemTest, DatesAndModesAreSet) {
    const auto modified = std::chrono::sys_days(std::chrono::year(2024) / 1 / 2) + std::chrono::hours(8) +
                          std::chrono::minutes(30) + std::chrono::milliseconds(250);
    files.writeFile(root, "dated.md", bytesOf("x"), {std::nullopt, modified});
    EXPECT_EQ(modificationOf(root / "dated.md"), modified);

    files.createDirectory(root, "folder");
    EXPECT_TRUE(files.setAttributes(root, "folder", 0700, {std::nullopt, modified}));
    EXPECT_EQ(modificationOf(root / "folder"), modified);

    writeBytes(root / "loose", "x");
    ::chmod((root / "loose").c_str(), 0666);
    EXPECT_TRUE(files.setAttributes(root, "loose", 0600, {}));
    EXPECT_EQ(modeOf(root / "loose"), 0600u);
    EXPECT_FALSE(files.setAttributes(root, "absent", 0600, {}));
}

} // namespace
