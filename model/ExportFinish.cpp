// The end of a run and what follows it: the report file, the eject and
// starting over.
#include "model/ExportModel.h"

#include "core/FileSystem.h"
#include "model/ExportRun.h"
#include "model/ModelTasks.h"
#include "model/WorkFolder.h"
#include "tools/DiskImage.h"
#include "tools/ToolServices.h"

#include <system_error>

namespace quillmere {

void removeWorkFolder(const std::filesystem::path& folder) noexcept {
    WorkFolder::remove(folder);
}

// What every run that got as far as a root ends with: the run's finish (the
// work folder goes, the report is saved at the top of the export), the
// earlier export's image ejected, and the report is shown.
void ExportModel::finishRun(ExportRun& run) {
    const ExportRun::Finished finished = run.finish();
    activeWorkFolder_.reset();
    // The earlier export's image has done its work.
    ejectEarlier();
    if (finished.problem) {
        setErrorMessage(*finished.problem);
    }
    setReportSaved(finished.reportSaved);
    setReport(std::move(run.report()));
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
