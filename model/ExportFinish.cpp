// The end of a run and what follows it: the report file, the eject and
// starting over.
#include "model/ExportModel.h"

#include "core/FileSystem.h"
#include "model/ModelTasks.h"
#include "model/WorkFolder.h"
#include "tools/DiskImage.h"
#include "tools/ToolServices.h"

#include <system_error>

namespace quillmere {

void removeWorkFolder(const std::filesystem::path& folder) noexcept {
    WorkFolder::remove(folder);
}

// What every run that got as far as a root ends with: the work folder goes,
// the report is saved at the top of the export and shown.
void ExportModel::finishRun(RunState& run) {
    if (run.workFolder) {
        removeWorkFolder(*run.workFolder);
        run.workFolder.reset();
    }
    activeWorkFolder_.reset();

    const std::string text = run.report->markdown();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::filesystem::path fileName{std::string(ExportReport::fileName)};
    bool saved = false;
    try {
        // What the report calls exported is on the disk before the report is.
        tools_.fileSystem->flush(run.root);
    } catch (...) {
        setErrorMessage("The exported notes couldn't be flushed to the disk: " + errorText(std::current_exception()));
    }
    try {
        // Never replaces a file of that name: the write fails instead.
        tools_.fileSystem->writeFile(run.root, fileName, std::span<const std::uint8_t>(bytes, text.size()), {});
        saved = true;
        tools_.fileSystem->setAttributes(run.root, fileName, FileSystem::fileMode, {});
        // And the report itself, last.
        tools_.fileSystem->flush(run.root);
    } catch (...) {
        setErrorMessage("The report couldn't be saved: " + errorText(std::current_exception()));
    }
    tools_.fileSystem->releaseRoot();
    run.workFolderLock.reset();
    setReportSaved(saved);
    setReport(std::move(*run.report));
    setCurrentFolder({});
    setStep(Step::report);
    setExporting(false);
}

std::optional<std::filesystem::path> ExportModel::reportURL() const {
    // Only a report that was written: otherwise the name could point at
    // nothing, or at someone else's file.
    if (!exportRoot_ || !reportSaved_) {
        return std::nullopt;
    }
    return *exportRoot_ / std::string(ExportReport::fileName);
}

void ExportModel::ejectImage() {
    if (!mountPoint_ || ejecting_) {
        return;
    }
    setEjecting(true);
    detachImage(*mountPoint_);
}

QCoro::Task<void> ExportModel::detachWhenFree(Tools tools, std::filesystem::path mountPoint) {
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        bool busy = false;
        bool nothingThere = false;
        try {
            co_await tools.diskImage->detach(mountPoint.string());
            co_return;
        } catch (const DiskImage::Failure& error) {
            failure = std::current_exception();
            busy = error.busy();
            nothingThere = error.nothingThere();
        } catch (...) {
            failure = std::current_exception();
        }
        // A detach refused as busy may have unmounted the volume and failed
        // only to eject its device; the next one then finds nothing at the
        // mount point. The volume is gone: that is the eject asked for.
        if (attempt > 1 && nothingThere && !tools.fileSystem->linkStatus(mountPoint)) {
            co_return;
        }
        if (!busy || attempt >= ejectAttempts) {
            std::rethrow_exception(failure);
        }
        co_await tools.clock->sleep(ejectPause);
    }
}

QCoro::Task<void> ExportModel::detachImage(std::filesystem::path mountPoint) {
    TaskCounter task(*this);
    std::exception_ptr failure;
    try {
        co_await detachWhenFree(tools_, mountPoint);
    } catch (...) {
        failure = std::current_exception();
    }
    // After Start Over, or once another image is mounted, this answer no
    // longer concerns what the screens show.
    if (!task.alive() || mountPoint_ != mountPoint) {
        co_return;
    }
    setEjecting(false);
    if (failure) {
        showError(failure);
    } else {
        setEjected(true);
    }
}

} // namespace quillmere
