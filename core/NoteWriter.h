#pragma once

#include "core/ExportReport.h"
#include "core/FileSystem.h"
#include "core/ScanRecords.h"
#include "core/UniqueNamer.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillmere::NoteWriter {

// File extensions, lower-case, that are treated as images.
inline constexpr std::array<std::string_view, 10> imageExtensions = {"png",  "jpg",  "jpeg", "gif",  "heic",
                                                                     "heif", "tiff", "tif",  "webp", "bmp"};

// The files the export script saved that this run has already used, as
// resolved absolute paths. One set per run, shared by all its notes.
using UsedPaths = std::unordered_set<std::string>;

// What the note writer put on disk for one note, for the export's manifest.
struct WrittenFiles {
    // The name the note's file was asked for in its folder, before a number
    // made it unique.
    std::string nameBase;
    // The note's folder of images and attachments, when it made one; relative
    // to the top of the export, "/"-separated.
    std::optional<std::string> attachmentFolder;
    // Every file it wrote or moved into the export, relative to its top,
    // "/"-separated: the Markdown file first.
    std::vector<std::string> files;
};

// Writes one note: "<stem>.md" in the folder's directory, and beside it, when
// the note has embedded images or saved attachments, the folder "<stem>/"
// holding them. Claims the stem in `folderNamer`, converts the body, saves the
// embedded data-URI images, moves the attachment files the export script saved
// into `workFolder`, and gives every written file mode 0600 and the note's
// dates. Returns the note's report entry.
//
// A saved attachment is used only when its path is a regular file with one
// hard link (a link or a directory is not), its directory resolves inside
// `workFolder`, and it is not in `usedPaths` yet; it is then added there.
// Nothing outside `workFolder` is ever moved, read or removed. A file saved
// without an extension gets the one its first bytes call for.
//
// Every attachment that does not reach the export is a `missing` entry that
// says why: Notes couldn't save it, its saved file was refused (and for
// which reason), or it could not be moved (with the system's reason).
//
// Throws std::system_error only when the Markdown file cannot be written;
// whatever the call had already put beside it is removed again first.
// `written`, when given, receives what the note left on disk.
ExportReport::Note write(const ExportedNote& note, const std::filesystem::path& folderDirectory,
                         std::string_view relativePath, std::string_view displayPath, UniqueNamer& folderNamer,
                         FileSystem& fileSystem, const std::filesystem::path& workFolder, UsedPaths& usedPaths,
                         WrittenFiles* written = nullptr);

} // namespace quillmere::NoteWriter
