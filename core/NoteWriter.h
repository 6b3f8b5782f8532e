#pragma once

#include "core/ExportReport.h"
#include "core/FileSystem.h"
#include "core/ScanRecords.h"
#include "core/UniqueNamer.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quillmere::NoteWriter {

// File extensions, lower-case, that are treated as images.
inline constexpr std::array<std::string_view, 10> imageExtensions = {"png",  "jpg",  "jpeg", "gif",  "heic",
                                                                     "heif", "tiff", "tif",  "webp", "bmp"};

// The files the export script saved that this run has already used, as
// resolved absolute paths. One set per run, shared by all its notes.
using UsedPaths = std::unordered_set<std::string>;

// Writes one note: "<stem>.md" in the folder's directory, and beside it, when
// the note has embedded images or saved attachments, the folder "<stem>/"
// holding them. Claims the stem in `folderNamer`, converts the body, saves the
// embedded data-URI images, moves the attachment files the export script saved
// into `workFolder`, and gives every written file mode 0600 and the note's
// dates. Returns the note's report entry.
//
// A saved attachment is used only when its path is a regular file (a link or
// a directory is not), its directory resolves inside `workFolder`, and it is
// not in `usedPaths` yet; it is then added there. Nothing outside `workFolder`
// is ever moved, read or removed.
//
// Throws std::system_error when the Markdown file cannot be written, or when a
// saved attachment cannot be moved or its folder cannot be created.
ExportReport::Note write(const ExportedNote& note, const std::filesystem::path& folderDirectory,
                         std::string_view relativePath, std::string_view displayPath, UniqueNamer& folderNamer,
                         FileSystem& fileSystem, const std::filesystem::path& workFolder, UsedPaths& usedPaths);

} // namespace quillmere::NoteWriter
