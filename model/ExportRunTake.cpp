// The step of an export run that takes unchanged notes from an earlier
// export: which notes it may take, and taking one (its files copied or
// cloned in, each checked against the hash the earlier export recorded).
#include "model/ExportRun.h"

#include "core/FileSystem.h"
#include "core/ISODate.h"
#include "tools/Sha256.h"

#include <cerrno>
#include <system_error>
#include <unordered_set>

namespace quillmere {

namespace {

// `path` names a file right inside `folder`: the only place a note's
// images and attachments go. The manifest is read from a disk anybody may
// have changed, so nothing it names is used unless it is where this
// export would put it.
bool directlyInside(std::string_view path, std::string_view folder) {
    if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/') {
        return false;
    }
    const std::string_view name = path.substr(folder.size() + 1);
    return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// A file the earlier export recorded is no longer as it was: its content
// has another hash, or something else (a link, a folder) took its place.
struct Edited {
    std::string path;
};

bool replacedByOther(const std::system_error& error) {
    const int code = error.code().value();
    return code == ELOOP || code == EINVAL || code == EMLINK || code == EISDIR;
}

} // namespace

void ExportRun::takeFrom(std::filesystem::path earlierRoot, EarlierExport earlier) {
    earlier_.emplace(Earlier{std::move(earlierRoot), std::move(earlier)});

    // Notes the earlier export holds that no folder of the plan lists. A
    // folder whose listing failed can't tell: its notes aren't called gone.
    std::unordered_set<std::string> current;
    std::unordered_set<std::string> unlisted;
    for (const ExportPlan::Folder& folder : plan_.folders) {
        for (const ScanNote& note : folder.notes) {
            current.insert(note.id);
        }
        if (folder.error) {
            unlisted.insert(folder.directory());
        }
    }
    for (const ExportManifest::Note* gone : earlier_->notes.gone(current)) {
        if (unlisted.contains(gone->folder)) {
            continue;
        }
        report_->goneFromNotes.push_back(
            {gone->folder, gone->listedAs.value_or(gone->title), gone->markdownFile.value_or(std::string())});
    }
}

std::vector<const ExportManifest::Note*> ExportRun::takeable(const FolderWork& work) const {
    std::vector<const ExportManifest::Note*> entries;
    if (!earlier_) {
        return entries;
    }
    entries.reserve(work.folder.notes.size());
    for (const ScanNote& note : work.folder.notes) {
        entries.push_back(earlier_->notes.unchanged(EarlierExport::stateOf(note, work.relativePath)));
    }
    return entries;
}

bool ExportRun::take(FolderWork& work, const ExportManifest::Note& earlier) {
    // Where a fresh export would write the note now: the same name only if
    // the notes named before it in this folder left it free.
    const std::string stem = work.namer.peekNote(earlier.nameBase);
    const std::string prefix = work.relativePath.empty() ? std::string() : work.relativePath + "/";
    const std::string markdownFile = prefix + stem + ".md";
    const std::string attachmentFolder = prefix + stem;
    if (earlier.markdownFile != markdownFile ||
        (earlier.attachmentFolder && *earlier.attachmentFolder != attachmentFolder)) {
        return false;
    }
    if (earlier.files.empty() || earlier.files.front().path != markdownFile) {
        return false;
    }
    for (std::size_t i = 1; i < earlier.files.size(); ++i) {
        if (!earlier.attachmentFolder || !directlyInside(earlier.files[i].path, attachmentFolder)) {
            return false;
        }
    }

    const FileSystem::Dates dates{
        ISODate::parse(earlier.created ? std::optional<std::string_view>(*earlier.created) : std::nullopt),
        ISODate::parse(earlier.modified ? std::optional<std::string_view>(*earlier.modified) : std::nullopt)};
    std::vector<std::string> made;
    bool folderMade = false;
    try {
        if (earlier.attachmentFolder) {
            fileSystem_->createDirectory(root_, attachmentFolder);
            folderMade = true;
        }
        for (const ExportManifest::File& file : earlier.files) {
            Descriptor source;
            try {
                source = fileSystem_->openFile(earlier_->root, file.path);
            } catch (const std::system_error& error) {
                if (replacedByOther(error)) {
                    throw Edited{file.path};
                }
                throw;
            }
            fileSystem_->cloneFile(source.get(), root_, file.path, dates);
            made.push_back(file.path);
            // The copy is checked, not the source: what this export holds is
            // what was hashed, whatever happens to the earlier file meanwhile.
            Descriptor copy = fileSystem_->openFile(root_, file.path);
            const auto digest = Sha256::ofOpenFile(copy.get());
            if (!digest) {
                throw std::system_error(EIO, std::generic_category());
            }
            if (Sha256::hex(*digest) != file.sha256) {
                throw Edited{file.path};
            }
        }
        if (folderMade) {
            // As the note writer does: the folder's dates once its files are in.
            fileSystem_->setAttributes(root_, attachmentFolder, FileSystem::directoryMode, dates);
        }
    } catch (...) {
        // Nothing of a note that isn't taken stays: it is asked of Notes
        // and written fresh under the same name.
        for (auto file = made.rbegin(); file != made.rend(); ++file) {
            fileSystem_->removeEntry(root_, *file);
        }
        if (folderMade) {
            fileSystem_->removeEntry(root_, attachmentFolder);
        }
        try {
            throw;
        } catch (const Edited& edited) {
            report_->editedEarlier.push_back(
                {work.folder.displayPath, earlier.listedAs.value_or(earlier.title), edited.path});
        } catch (...) {
            // Unreadable (the earlier export's disk gone, say) or this
            // export's disk refusing: Notes is asked, as for any changed note.
        }
        return false;
    }

    work.namer.claimNote(earlier.nameBase);
    report_->complete.push_back({work.folder.displayPath, earlier.listedAs.value_or(earlier.title), markdownFile, {}});
    report_->taken += 1;
    manifest_.notes.push_back(earlier);
    return true;
}

} // namespace quillmere
