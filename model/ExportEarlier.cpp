// The earlier export a new one takes unchanged notes from: choosing it,
// checking it, opening it for the scan and the run (a disk image attached
// read-only, never written), and ejecting its image again.
#include "model/ExportModel.h"

#include "core/ASCIICase.h"
#include "core/FileSystem.h"
#include "model/ModelTasks.h"
#include "tools/DiskImage.h"
#include "tools/PlatformServices.h"
#include "tools/ToolServices.h"

#include <utility>
#include <variant>

namespace quillmere {

namespace {

bool hasImageExtension(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension.size() != ExportModel::imageExtension.size() + 1) {
        return false;
    }
    for (std::size_t i = 0; i < ExportModel::imageExtension.size(); ++i) {
        if (toASCIILower(extension[i + 1]) != ExportModel::imageExtension[i]) {
            return false;
        }
    }
    return true;
}

// A reason of the manifest or the disk-image tool, followed by what the export does instead.
std::string withFullExport(std::string reason) {
    if (!reason.empty() && reason.back() != '.') {
        reason += '.';
    }
    reason += ' ';
    reason += ExportModel::earlierFullExportText;
    return reason;
}

} // namespace

void ExportModel::setOpenPanel(std::shared_ptr<OpenPanel> openPanel) {
    openPanel_ = std::move(openPanel);
}

// ---- fields ----

void ExportModel::setEarlierExport(std::optional<std::filesystem::path> earlierExport) {
    if (earlierExport_ == earlierExport) {
        return;
    }
    earlierExport_ = std::move(earlierExport);
    notify(&ExportModel::earlierExportChanged);
}

void ExportModel::setEarlierPassword(Secret earlierPassword) {
    if (earlierPassword_.view() == earlierPassword.view()) {
        return;
    }
    earlierPassword_ = std::move(earlierPassword);
    notify(&ExportModel::earlierPasswordChanged);
    // What the last scan said of the image was said of the old password.
    if (earlierIsImage() && !earlierPassword_.empty()) {
        setEarlierProblem(std::nullopt);
    }
}

void ExportModel::setEarlierProblem(std::optional<std::string> earlierProblem) {
    if (earlierProblem_ == earlierProblem) {
        return;
    }
    earlierProblem_ = std::move(earlierProblem);
    notify(&ExportModel::earlierProblemChanged);
}

void ExportModel::setEarlierCounts(std::optional<EarlierExport::Counts> earlierCounts) {
    if (earlierCounts_ == earlierCounts) {
        return;
    }
    earlierCounts_ = earlierCounts;
    notify(&ExportModel::earlierCountsChanged);
}

bool ExportModel::earlierIsImage() const {
    if (!earlierExport_ || !hasImageExtension(*earlierExport_)) {
        return false;
    }
    // A folder that happens to end in ".sparseimage" is a folder.
    const std::optional<FileSystem::Status> status = tools_.fileSystem->linkStatus(*earlierExport_);
    return !status || status->type != FileSystem::EntryType::directory;
}

bool ExportModel::locationInEarlier() const {
    if (!location_ || !earlierExport_ || earlierIsImage()) {
        return false;
    }
    // Compared as the file system reaches them: links resolved, so a link
    // to the earlier folder is no way into it either.
    std::error_code error;
    const std::filesystem::path earlier = std::filesystem::weakly_canonical(*earlierExport_, error);
    if (error) {
        return false;
    }
    const std::filesystem::path location = std::filesystem::weakly_canonical(*location_, error);
    if (error) {
        return false;
    }
    auto inner = location.begin();
    for (auto outer = earlier.begin(); outer != earlier.end(); ++outer, ++inner) {
        if (outer->empty()) {
            // A trailing separator ends the earlier path.
            break;
        }
        if (inner == location.end() || *inner != *outer) {
            return false;
        }
    }
    return true;
}

// ---- choosing ----

void ExportModel::chooseEarlierExport(QObject* window) {
    if (!openPanel_) {
        return;
    }
    OpenPanelRequest request;
    request.title = "Choose an Earlier Export";
    request.message = "Choose the folder of an earlier Quillmere export, or its encrypted disk image. Quillmere "
                      "only reads it: the notes that haven't changed since are copied from it.";
    request.prompt = "Choose";
    if (earlierExport_) {
        request.directory = earlierExport_->parent_path();
    } else if (lastDirectory_) {
        request.directory = *lastDirectory_;
    } else if (tools_.platform) {
        request.directory = tools_.platform->desktopDirectory().value_or(tools_.platform->homeDirectory());
    }
    request.fileExtension = std::string(imageExtension);
    request.fileDescription = "Encrypted disk image";

    std::shared_ptr<bool> alive = alive_;
    QPointer<ExportModel> self(this);
    openPanel_->present(request, window, [alive, self](std::optional<std::filesystem::path> chosen) {
        if (*alive && self && chosen) {
            self->useEarlierExport(*chosen);
        }
    });
}

ExportModel::EarlierOpening ExportModel::readEarlierFolder(FileSystem& fileSystem,
                                                           const std::filesystem::path& folder) {
    EarlierOpening opening;
    opening.root = folder;
    const std::filesystem::path manifestPath = folder / std::string(ExportManifest::fileName);
    const std::optional<std::vector<std::uint8_t>> bytes = fileSystem.readFile(manifestPath);
    if (!bytes) {
        // Nothing there: not an export, or one of a version that kept no record.
        opening.problem =
            std::string(fileSystem.linkStatus(manifestPath) ? earlierNotReadableText : earlierNotAnExportText);
        return opening;
    }
    auto decoded =
        ExportManifest::decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (auto* unusable = std::get_if<ExportManifest::Unusable>(&decoded)) {
        opening.problem = withFullExport(std::move(unusable->reason));
        return opening;
    }
    opening.manifest = std::get<ExportManifest>(std::move(decoded));
    return opening;
}

void ExportModel::useEarlierExport(const std::filesystem::path& url) {
    // The system's panel resolves links; a link typed into Qt's is taken to what it names.
    std::filesystem::path chosen = url;
    std::optional<FileSystem::Status> status = tools_.fileSystem->linkStatus(chosen);
    if (status && status->type == FileSystem::EntryType::symbolicLink) {
        chosen = tools_.fileSystem->resolvedPath(url).value_or(url);
        status = tools_.fileSystem->linkStatus(chosen);
    }
    setEarlierExport(chosen);
    setEarlierPassword({});
    setEarlierCounts(std::nullopt);
    if (status && status->type == FileSystem::EntryType::directory) {
        setEarlierProblem(readEarlierFolder(*tools_.fileSystem, chosen).problem);
    } else if (status && status->type == FileSystem::EntryType::regularFile && hasImageExtension(chosen)) {
        // Only its password opens it: the scan checks it.
        setEarlierProblem(std::nullopt);
    } else {
        setEarlierProblem(std::string(earlierWrongKindText));
    }
}

void ExportModel::clearEarlierExport() {
    setEarlierExport(std::nullopt);
    setEarlierPassword({});
    setEarlierProblem(std::nullopt);
    setEarlierCounts(std::nullopt);
}

// ---- opening and ejecting ----

QCoro::Task<ExportModel::EarlierOpening> ExportModel::openEarlier(Tools tools, std::filesystem::path earlier,
                                                                  Secret password) {
    const std::optional<FileSystem::Status> status = tools.fileSystem->linkStatus(earlier);
    if (status && status->type == FileSystem::EntryType::directory) {
        co_return readEarlierFolder(*tools.fileSystem, earlier);
    }
    if (!status || status->type != FileSystem::EntryType::regularFile || !hasImageExtension(earlier)) {
        EarlierOpening opening;
        opening.problem = std::string(earlierWrongKindText);
        co_return opening;
    }
    std::optional<std::string> problem;
    std::string mounted;
    try {
        std::string imagePath = earlier.string();
        // Read-only: the volume refuses every write, so the earlier export stays as it is.
        mounted = co_await tools.diskImage->attachReadOnly(imagePath, std::move(password));
    } catch (const DiskImage::Failure& failure) {
        // Attached elsewhere already (by Finder, say): the tool refuses it as busy.
        problem = failure.busy() ? std::string(earlierImageBusyText) : withFullExport(failure.what());
    } catch (...) {
        problem = withFullExport(errorText(std::current_exception()));
    }
    if (problem) {
        EarlierOpening opening;
        opening.problem = std::move(problem);
        co_return opening;
    }
    EarlierOpening opening = readEarlierFolder(*tools.fileSystem, mounted);
    opening.mountPoint = std::filesystem::path(mounted);
    co_return opening;
}

void ExportModel::ejectEarlier() {
    if (earlierMount_) {
        detachEarlier(*earlierMount_);
    }
}

QCoro::Task<void> ExportModel::detachEarlier(std::filesystem::path mountPoint) {
    TaskCounter task(*this);
    std::exception_ptr failure;
    try {
        co_await detachWhenFree(tools_, mountPoint);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!task.alive()) {
        co_return;
    }
    if (earlierMount_ == mountPoint) {
        earlierMount_.reset();
    }
    if (failure) {
        showError(std::runtime_error(std::string(earlierEjectFailedText) + errorText(failure)));
    }
    // A quit that waited for this eject goes on.
    if (std::function<void()> quitApplication = std::exchange(quitAfterEarlier_, nullptr)) {
        quit(std::move(quitApplication));
    }
}

} // namespace quillmere
