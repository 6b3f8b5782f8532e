// The end of a run and what follows it: the report file, the eject and
// starting over.
#include "model/ExportModel.h"

#include "model/ModelTasks.h"
#include "tools/ToolServices.h"

#include <system_error>

namespace quillmere {

void removeWorkFolder(const std::filesystem::path& folder) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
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

QCoro::Task<void> ExportModel::detachImage(std::filesystem::path mountPoint) {
    TaskCounter task(*this);
    std::shared_ptr<DiskImageService> diskImage = tools_.diskImage;
    std::exception_ptr failure;
    try {
        co_await diskImage->detach(mountPoint.string());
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
