#include "core/NoteWriter.h"

#include "core/ASCIICase.h"
#include "core/FileNames.h"
#include "core/FileSignature.h"
#include "core/ISODate.h"
#include "core/UnicodeText.h"
#include "core/datauri/DataURI.h"
#include "core/html/HTMLToMarkdown.h"
#include "core/html/MarkdownText.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

namespace quillmere::NoteWriter {

namespace {

// How often a name is claimed anew when the file system reports that an entry
// of that name exists although the namer thought it free (its idea of "the
// same name" can be wider, or something was put there in advance).
constexpr int nameAttempts = 10;

// What a missing entry says of an attachment that is not in the export:
// "<display name> (attachment: <reason>)".
constexpr std::string_view couldntSaveReason = "Notes couldn't save it";
constexpr std::string_view emptyFileReason = "its saved file was empty";
constexpr std::string_view outsideReason = "its saved file was outside the work folder";
constexpr std::string_view linkReason = "its saved file was a symbolic link";
constexpr std::string_view hardLinkReason = "its saved file had more than one hard link";
constexpr std::string_view notRegularReason = "its saved file wasn't a regular file";
constexpr std::string_view notFoundReason = "its saved file wasn't there";
constexpr std::string_view usedReason = "its saved file was already used for another attachment";
constexpr std::string_view folderFailedReason = "couldn't create its folder: ";
constexpr std::string_view moveFailedReason = "couldn't move it into the export: ";

std::string missingAttachment(std::string_view display, std::string_view reason) {
    std::string entry(display);
    entry += " (attachment: ";
    entry += reason;
    entry += ')';
    return entry;
}

bool isFileExists(const std::system_error& error) {
    return error.code() == std::errc::file_exists;
}

bool isImageExtension(std::string_view lowerExtension) {
    return std::find(imageExtensions.begin(), imageExtensions.end(), lowerExtension) != imageExtensions.end();
}

std::string lower(std::string_view text) {
    return UnicodeText::toLower(text);
}

// A URL whose scheme is "javascript:" once the white space and control
// characters that browsers skip are taken out.
bool isScriptURL(std::string_view url) {
    std::string stripped;
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte != 0x7F) {
            stripped.push_back(c);
            if (stripped.size() >= 11) {
                break;
            }
        }
    }
    return startsWithIgnoringASCIICase(stripped, "javascript:");
}

// A display name as link text.
std::string linkText(std::string_view name) {
    return MarkdownText::escape(name, std::nullopt, MarkdownText::Context::linkText);
}

// A link destination, in angle brackets as every attachment line has it.
std::string linkDestination(std::string_view url) {
    std::string out;
    MarkdownText::appendDestination(out, url, MarkdownText::Brackets::always);
    return out;
}

// The top of the export and the folder's path below it: the folder's
// directory with its relative path taken off the end. Entries are then
// reached from the top without following links.
struct Anchor {
    std::filesystem::path base;
    std::filesystem::path folder;
};

Anchor anchorFor(const std::filesystem::path& folderDirectory, std::string_view relativePath) {
    std::filesystem::path directory = folderDirectory.lexically_normal();
    if (!directory.has_filename() && directory.has_parent_path() && directory != directory.root_path()) {
        directory = directory.parent_path();
    }
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= relativePath.size();) {
        std::size_t slash = relativePath.find('/', start);
        if (slash == std::string_view::npos) {
            slash = relativePath.size();
        }
        if (slash > start) {
            parts.emplace_back(relativePath.substr(start, slash - start));
        }
        start = slash + 1;
    }
    std::filesystem::path base = directory;
    std::filesystem::path folder;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (*it == "." || *it == ".." || base.filename() != *it) {
            return {directory, {}};
        }
        base = base.parent_path();
    }
    for (const std::string& part : parts) {
        folder /= part;
    }
    return {base, folder};
}

// An embedded image written for this note, to recognise its copy among the
// attachments.
struct WrittenImage {
    std::filesystem::path relative;
    std::uint64_t size = 0;
    bool matched = false;
};

// A file the export script saved, checked for use: a regular file (by lstat)
// with one hard link, whose directory resolves inside the work folder and
// that this run has not used yet.
struct SavedFile {
    std::filesystem::path path; // resolved: the work folder's real path and the file's name
    std::uint64_t size = 0;
};

// A saved path that was looked at and refused: why, and the checked file when
// it may still be removed (it lies in the work folder and is this run's).
struct RefusedFile {
    std::string_view reason;
    std::optional<SavedFile> removable;
};

class Writer {
public:
    Writer(const ExportedNote& note, const std::filesystem::path& folderDirectory, std::string_view relativePath,
           std::string_view displayPath, UniqueNamer& folderNamer, FileSystem& fileSystem,
           const std::filesystem::path& workFolder, UsedPaths& usedPaths)
        : note_(note), relativePath_(relativePath), displayPath_(displayPath), folderNamer_(folderNamer),
          fileSystem_(fileSystem), usedPaths_(usedPaths), workFolder_(workFolder),
          anchor_(anchorFor(folderDirectory, relativePath)) {
        if (note.created && !note.created->empty()) {
            dates_.created = ISODate::parse(*note.created);
        }
        if (note.modified && !note.modified->empty()) {
            dates_.modified = ISODate::parse(*note.modified);
        }
    }

    ExportReport::Note run() {
        const std::string_view body = note_.body ? std::string_view(*note_.body) : std::string_view();

        // The title: the note's name, or else the first line of its text.
        std::string title(note_.name ? UnicodeText::trimSpaceAndLineBreaks(*note_.name) : std::string_view());
        if (title.empty()) {
            title = HTMLToMarkdown::titleLineOf(body);
        }
        safeTitle_ = FileNames::safeName(title, "Untitled");
        stem_ = folderNamer_.claimNote(safeTitle_);
        attachmentFolder_ = stem_;
        // A note without a title is called by its stem: the one it ends with,
        // as an entry standing in the way makes it take the next.
        const bool titleIsStem = title.empty();

        MarkdownResult converted = HTMLToMarkdown::convert(
            body, [this](std::string_view source, std::string_view alt) { return saveImage(source, alt); });
        std::string markdown = std::move(converted.markdown);
        missing_ = withImageErrors(std::move(converted.missing));

        if (note_.attachments) {
            for (std::size_t k = 0; k < note_.attachments->size(); ++k) {
                addAttachment((*note_.attachments)[k], k + 1, markdown);
            }
            matchNamelessToImages();
        }

        if (!lines_.empty()) {
            if (!markdown.empty()) {
                markdown += '\n';
            }
            markdown += "## Attachments\n\n";
            for (std::size_t i = 0; i < lines_.size(); ++i) {
                // An image line would join the line before it, an item's
                // text or another image, unless an empty line parts them.
                if (i > 0 && (lines_[i].starts_with("![") || lines_[i - 1].starts_with("!["))) {
                    markdown += '\n';
                }
                markdown += lines_[i];
                markdown += '\n';
            }
        }

        // A folder that was made but holds nothing (its only attachment
        // could not be moved) goes again.
        if (folderCreated_ && images_.empty() && moved_.empty()) {
            fileSystem_.removeEntry(anchor_.base, anchor_.folder / attachmentFolder_);
            folderCreated_ = false;
        }

        try {
            writeMarkdown(markdown);
        } catch (...) {
            // Without its Markdown file nothing links what was put beside
            // it: take it away again, so the failed note leaves nothing.
            removeWritten();
            throw;
        }

        // Written images and the Markdown file got their mode and dates when
        // they were created; moved attachments and the folder get them now.
        for (const auto& moved : moved_) {
            fileSystem_.setAttributes(anchor_.base, moved, FileSystem::fileMode, dates_);
        }
        if (folderCreated_) {
            fileSystem_.setAttributes(anchor_.base, anchor_.folder / attachmentFolder_, FileSystem::directoryMode,
                                      dates_);
        }

        ExportReport::Note entry;
        entry.folder = std::string(displayPath_);
        entry.title = titleIsStem ? stem_ : std::move(title);
        entry.file = relativePath_.empty() ? stem_ + ".md" : std::string(relativePath_) + "/" + stem_ + ".md";
        entry.missing = std::move(missing_);
        return entry;
    }

private:
    // Creates the note's attachment folder once. When an entry of its name is
    // already there, the note takes the next free stem of the folder's namer,
    // so that its file and its folder keep one name.
    void ensureAttachmentFolder() {
        if (folderCreated_) {
            return;
        }
        for (int attempt = 1;; ++attempt) {
            try {
                fileSystem_.createDirectory(anchor_.base, anchor_.folder / attachmentFolder_);
                folderCreated_ = true;
                return;
            } catch (const std::system_error& error) {
                if (!isFileExists(error) || attempt == nameAttempts) {
                    throw;
                }
                stem_ = folderNamer_.claimNote(safeTitle_);
                attachmentFolder_ = stem_;
            }
        }
    }

    // The converter's image callback.
    std::optional<std::string> saveImage(std::string_view source, std::string_view alt) {
        auto decoded = DataURI::decode(source);
        if (!decoded) {
            if (startsWithIgnoringASCIICase(source, "http://") || startsWithIgnoringASCIICase(source, "https://")) {
                return std::string(source);
            }
            return std::nullopt;
        }
        const std::string fallback = "Image " + std::to_string(++decodedImages_);
        try {
            ensureAttachmentFolder();
            const std::string base = alt.empty() ? fallback : FileNames::safeName(alt, fallback);
            for (int attempt = 1;; ++attempt) {
                const std::string fileName =
                    noteNamer_.claim(base, decoded->fileExtension) + "." + decoded->fileExtension;
                const std::filesystem::path relative = anchor_.folder / attachmentFolder_ / fileName;
                try {
                    fileSystem_.writeFile(anchor_.base, relative, decoded->data, dates_);
                } catch (const std::system_error& error) {
                    if (!isFileExists(error) || attempt == nameAttempts) {
                        throw;
                    }
                    continue;
                }
                images_.push_back({relative, decoded->data.size(), false});
                return MarkdownText::pathAsURL(attachmentFolder_ + "/" + fileName);
            }
        } catch (const std::system_error& error) {
            imageErrors_.push_back(error.code().message());
            return std::nullopt;
        }
    }

    // The converter lists "an image" for every image left out. Those whose
    // save failed carry the error's description, one entry per image.
    std::vector<std::string> withImageErrors(std::vector<std::string> missing) const {
        std::size_t next = 0;
        for (std::string& entry : missing) {
            if (next < imageErrors_.size() && entry == "an image") {
                entry = "an image (" + imageErrors_[next++] + ")";
            }
        }
        return missing;
    }

    // The work folder's real path, found once and only for notes with saved files.
    const std::optional<std::filesystem::path>& resolvedWorkFolder() {
        if (!workFolderResolved_) {
            workFolderResolved_ = true;
            if (!workFolder_.empty()) {
                resolvedWorkFolder_ = fileSystem_.resolvedPath(workFolder_);
            }
        }
        return resolvedWorkFolder_;
    }

    // The saved file to use, or why there is none: nothing when no path was given.
    using SavedCheck = std::variant<std::monostate, SavedFile, RefusedFile>;

    SavedCheck checkedSavedFile(const std::optional<std::string>& savedPath) {
        if (!savedPath || savedPath->empty()) {
            return std::monostate{};
        }
        const std::filesystem::path path(*savedPath);
        if (!resolvedWorkFolder() || !path.is_absolute() || !path.has_filename()) {
            return RefusedFile{outsideReason, std::nullopt};
        }
        const auto directory = fileSystem_.resolvedPath(path.parent_path());
        if (!directory) {
            return RefusedFile{notFoundReason, std::nullopt};
        }
        const std::string inside = directory->string();
        const std::string work = resolvedWorkFolder_->string();
        if (inside != work && !(inside.size() > work.size() && inside.compare(0, work.size(), work) == 0 &&
                                (work.back() == '/' || inside[work.size()] == '/'))) {
            return RefusedFile{outsideReason, std::nullopt};
        }
        const std::filesystem::path resolved = *directory / path.filename();
        if (usedPaths_.contains(resolved.string())) {
            return RefusedFile{usedReason, std::nullopt};
        }
        const auto status = fileSystem_.linkStatus(path);
        if (!status) {
            return RefusedFile{notFoundReason, std::nullopt};
        }
        if (status->type == FileSystem::EntryType::symbolicLink) {
            return RefusedFile{linkReason, std::nullopt};
        }
        if (status->type != FileSystem::EntryType::regularFile) {
            return RefusedFile{notRegularReason, std::nullopt};
        }
        // A second name elsewhere means the file may be someone else's,
        // linked into the work folder: it is neither taken nor removed.
        if (status->linkCount > 1) {
            return RefusedFile{hardLinkReason, std::nullopt};
        }
        SavedFile saved{resolved, status->size};
        if (saved.size == 0) {
            return RefusedFile{emptyFileReason, saved};
        }
        return saved;
    }

    // The saved file's extension, lower-case; for a file saved without one,
    // the extension its first bytes call for.
    std::string extensionOf(const SavedFile& saved) {
        const std::string extension = saved.path.extension().string();
        if (extension.size() > 1) {
            return lower(std::string_view(extension).substr(1));
        }
        const auto start = fileSystem_.readStart(saved.path, FileSignature::bytesNeeded);
        return start ? std::string(FileSignature::extensionFor(*start)) : std::string();
    }

    // An embedded image of this note, not matched yet, with the same bytes as
    // the saved file. Files are read only when their sizes agree.
    WrittenImage* matchingImage(const SavedFile& saved) {
        const auto candidate = [&](const WrittenImage& image) { return !image.matched && image.size == saved.size; };
        if (std::none_of(images_.begin(), images_.end(), candidate)) {
            return nullptr;
        }
        const auto bytes = fileSystem_.readFile(saved.path);
        if (!bytes) {
            return nullptr;
        }
        for (WrittenImage& image : images_) {
            if (candidate(image) && fileSystem_.readFile(anchor_.base / image.relative) == bytes) {
                return &image;
            }
        }
        return nullptr;
    }

    void addAttachment(const ExportedAttachment& attachment, std::size_t k, const std::string& markdown) {
        std::string name(attachment.name ? UnicodeText::trimSpaceAndLineBreaks(*attachment.name) : std::string_view());
        if (name == "null" || name == "missing value") {
            name.clear();
        }
        const std::string fallbackName = "Attachment " + std::to_string(k);
        const std::string display = name.empty() ? fallbackName : name;

        const SavedCheck check = checkedSavedFile(attachment.savedPath);
        if (const auto* saved = std::get_if<SavedFile>(&check)) {
            usedPaths_.insert(saved->path.string());
            const std::string savedExtension = extensionOf(*saved);
            if (isImageExtension(savedExtension)) {
                if (WrittenImage* image = matchingImage(*saved)) {
                    // The same picture as an image of the body: keep one copy.
                    fileSystem_.removeFile(saved->path);
                    image->matched = true;
                    return;
                }
            }
            moveAttachment(*saved, name, display, fallbackName, savedExtension);
            return;
        }
        const auto* refused = std::get_if<RefusedFile>(&check);

        // Why the attachment is not in the export, if it comes to that.
        std::string reason(couldntSaveReason);
        if (refused) {
            reason = refused->reason;
        } else if (attachment.error && !attachment.error->empty()) {
            reason += ": ";
            reason += *attachment.error;
        }

        if (attachment.url && !attachment.url->empty() && !attachment.url->starts_with("file:")) {
            const std::string& url = *attachment.url;
            removeSaved(refused);
            if (isScriptURL(url)) {
                // Never written as a link; reported like an attachment that was not saved.
                missing_.push_back(missingAttachment(display, reason));
                return;
            }
            if (markdown.find(url) == std::string::npos) {
                lines_.push_back("- [" + linkText(display) + "](" + linkDestination(url) + ")");
            }
            return;
        }

        // Nothing usable. Notes also lists the images pasted into the body,
        // which arrive as data in the body itself: an attachment with an
        // image's name is taken for one of those while there are embedded
        // images left to match, and so, once the named ones have had their
        // turn, is one without a name.
        removeSaved(refused);
        std::string_view lastComponent = name;
        if (const auto slash = lastComponent.rfind('/'); slash != std::string_view::npos) {
            lastComponent.remove_prefix(slash + 1);
        }
        const auto dot = lastComponent.rfind('.');
        const std::string nameExtension = dot == std::string_view::npos ? "" : lower(lastComponent.substr(dot + 1));
        if (isImageExtension(nameExtension) && takeEmbeddedImage()) {
            return;
        }
        if (name.empty()) {
            nameless_.push_back(missing_.size());
        }
        missing_.push_back(missingAttachment(display, reason));
    }

    // Marks the next embedded image not matched yet as matched; false when none is left.
    bool takeEmbeddedImage() {
        const auto unmatched =
            std::find_if(images_.begin(), images_.end(), [](const WrittenImage& image) { return !image.matched; });
        if (unmatched == images_.end()) {
            return false;
        }
        unmatched->matched = true;
        return true;
    }

    // The nameless attachments with nothing usable, in order, take the
    // embedded images that are left; their missing entries go.
    void matchNamelessToImages() {
        std::vector<bool> taken(missing_.size(), false);
        bool any = false;
        for (const std::size_t index : nameless_) {
            if (!takeEmbeddedImage()) {
                break;
            }
            taken[index] = any = true;
        }
        if (!any) {
            return;
        }
        std::vector<std::string> kept;
        kept.reserve(missing_.size());
        for (std::size_t i = 0; i < missing_.size(); ++i) {
            if (!taken[i]) {
                kept.push_back(std::move(missing_[i]));
            }
        }
        missing_ = std::move(kept);
    }

    // A leftover saved file is removed only when it passed the same checks as
    // a file that is used.
    void removeSaved(const RefusedFile* refused) {
        if (refused && refused->removable) {
            usedPaths_.insert(refused->removable->path.string());
            fileSystem_.removeFile(refused->removable->path);
        }
    }

    // Moves a saved attachment into the note's folder and lists it. When the
    // folder cannot be made or the move fails, the attachment becomes a
    // missing entry with the system's reason, and the note is still written.
    void moveAttachment(const SavedFile& saved, const std::string& name, const std::string& display,
                        const std::string& fallbackName, const std::string& savedExtension) {
        try {
            ensureAttachmentFolder();
        } catch (const std::system_error& error) {
            missing_.push_back(missingAttachment(display, std::string(folderFailedReason) + error.code().message()));
            return;
        }
        const std::string toClean = name.empty() ? saved.path.filename().string() : name;
        std::string cleaned = FileNames::safeName(toClean, "");
        if (cleaned.empty()) {
            // A name that cleans to nothing (".." or only control characters)
            // must not become a file name as it is.
            cleaned = fallbackName;
        }
        std::string stemPart = cleaned;
        std::string extension = savedExtension;
        if (const auto dot = cleaned.rfind('.'); dot != std::string::npos) {
            const std::string_view after = std::string_view(cleaned).substr(dot + 1);
            const std::size_t characters = UnicodeText::characterCount(after);
            if (characters >= 1 && characters <= 5) {
                stemPart = cleaned.substr(0, dot);
                extension = std::string(after);
            }
        }
        for (int attempt = 1;; ++attempt) {
            const std::string stem = noteNamer_.claim(stemPart, extension);
            const std::string fileName = extension.empty() ? stem : stem + "." + extension;
            const std::filesystem::path relative = anchor_.folder / attachmentFolder_ / fileName;
            try {
                fileSystem_.moveFile(saved.path, anchor_.base, relative);
            } catch (const std::system_error& error) {
                if (isFileExists(error) && attempt < nameAttempts) {
                    continue;
                }
                missing_.push_back(missingAttachment(display, std::string(moveFailedReason) + error.code().message()));
                return;
            }
            moved_.push_back(relative);
            lines_.push_back((isImageExtension(lower(extension)) ? "![" : "- [") + linkText(display) + "](" +
                             linkDestination(MarkdownText::pathAsURL(attachmentFolder_ + "/" + fileName)) + ")");
            return;
        }
    }

    void removeWritten() noexcept {
        for (const WrittenImage& image : images_) {
            fileSystem_.removeEntry(anchor_.base, image.relative);
        }
        for (const auto& moved : moved_) {
            fileSystem_.removeEntry(anchor_.base, moved);
        }
        if (folderCreated_) {
            fileSystem_.removeEntry(anchor_.base, anchor_.folder / attachmentFolder_);
        }
    }

    void writeMarkdown(const std::string& markdown) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(markdown.data()),
                                                  markdown.size());
        for (int attempt = 1;; ++attempt) {
            try {
                fileSystem_.writeFile(anchor_.base, anchor_.folder / (stem_ + ".md"), bytes, dates_);
                return;
            } catch (const std::system_error& error) {
                if (!isFileExists(error) || attempt == nameAttempts) {
                    throw;
                }
                stem_ = folderNamer_.claimNote(safeTitle_);
            }
        }
    }

    const ExportedNote& note_;
    std::string_view relativePath_;
    std::string_view displayPath_;
    UniqueNamer& folderNamer_;
    FileSystem& fileSystem_;
    UsedPaths& usedPaths_;
    const std::filesystem::path& workFolder_;
    Anchor anchor_;
    bool workFolderResolved_ = false;
    std::optional<std::filesystem::path> resolvedWorkFolder_;
    FileSystem::Dates dates_;

    std::string safeTitle_;
    std::string stem_;
    std::string attachmentFolder_;
    bool folderCreated_ = false;
    UniqueNamer noteNamer_;
    std::size_t decodedImages_ = 0;
    std::vector<WrittenImage> images_;
    std::vector<std::string> imageErrors_;
    std::vector<std::filesystem::path> moved_;
    std::vector<std::string> lines_;
    std::vector<std::string> missing_;
    // Positions in missing_ of attachments without a name and with nothing usable.
    std::vector<std::size_t> nameless_;
};

} // namespace

ExportReport::Note write(const ExportedNote& note, const std::filesystem::path& folderDirectory,
                         std::string_view relativePath, std::string_view displayPath, UniqueNamer& folderNamer,
                         FileSystem& fileSystem, const std::filesystem::path& workFolder, UsedPaths& usedPaths) {
    return Writer(note, folderDirectory, relativePath, displayPath, folderNamer, fileSystem, workFolder, usedPaths)
        .run();
}

} // namespace quillmere::NoteWriter
