// The start of an export run: the run's work folder and its root (a new
// folder, or a new encrypted disk image that it mounts), made here because
// they are what the screens follow (the image being created, its mount point,
// the passwords that are cleared once it is open, a failure back on the scan
// step); then the earlier export, when one is chosen, is opened for the run;
// then the ExportRun goes through the plan and finishes.
#include "model/ExportModel.h"

#include "core/FileSystem.h"
#include "core/UnicodeText.h"
#include "model/ExportRun.h"
#include "model/ModelTasks.h"
#include "model/WorkFolder.h"
#include "tools/PlatformServices.h"
#include "tools/ToolServices.h"

namespace quillmere {

namespace {

// The image file's name without its extension, cut to the volume name limit.
std::string volumeNameFor(const std::filesystem::path& image) {
    std::string name = image.filename().string();
    if (auto dot = name.rfind('.'); dot != std::string::npos) {
        name.erase(dot);
    }
    name.resize(UnicodeText::prefixLengthOfCharacters(name, ExportModel::volumeNameLimit));
    return name;
}

} // namespace

void ExportModel::startExtract() {
    // A doubled click must not start a second run on the same fresh name.
    if (step_ != Step::scan || scanning_ || exporting_ || !plan_ || !location_ || locationInEarlier()) {
        return;
    }
    std::filesystem::path target = freshLocation(*location_);
    setLocation(target);
    setExporting(true);
    setStep(Step::extract);
    setStopRequested(false);
    setErrorMessage(std::nullopt);
    setDone(0);
    setTotal(plan_->noteCount());
    setCurrentFolder({});
    setEjected(false);
    setReportSaved(false);
    runExport(*plan_, std::move(target));
}

QCoro::Task<void> ExportModel::runExport(ExportPlan plan, std::filesystem::path target) {
    TaskCounter task(*this);
    Tools tools = tools_;
    const bool isImage = destination_ == Destination::encryptedImage;

    auto run = std::make_shared<ExportRun>(std::move(plan), tools.notes, tools.fileSystem);
    // The work folder the export script saves attachments into. Made before
    // the root, so that it can record where a disk image gets mounted: a
    // start after this run was killed ejects that volume.
    if (tools.platform) {
        run->makeWorkFolder(tools.platform->temporaryDirectory(), workFolderPrefix);
        activeWorkFolder_ = run->workFolder();
    }

    // A run that ends before its root is ready leaves no work folder.
    auto dropWorkFolder = [this, run, alive = alive_] {
        run->dropWorkFolder();
        if (*alive) {
            activeWorkFolder_.reset();
        }
    };
    auto failRoot = [this, dropWorkFolder](const std::exception_ptr& error) {
        dropWorkFolder();
        showError(error);
        setStep(Step::scan);
        setExporting(false);
    };
    // After a step of the image's root: true when the run ends here, because
    // the model has gone or is shutting down, or because the step failed.
    auto rootStepEnds = [&](const std::exception_ptr& failure) {
        if (!task.alive() || shuttingDown_) {
            dropWorkFolder();
            return true;
        }
        if (failure) {
            failRoot(failure);
            return true;
        }
        return false;
    };

    // 1. The root.
    std::filesystem::path root;
    if (!isImage) {
        try {
            // Only the last component is made: a missing parent is an error.
            tools.fileSystem->createDirectory(target.parent_path(), target.filename());
        } catch (...) {
            failRoot(std::current_exception());
            co_return;
        }
        root = target;
    } else {
        setCurrentFolder(std::string(creatingImageText));
        std::exception_ptr failure;
        try {
            std::string imagePath = target.string();
            std::string volumeName = volumeNameFor(target);
            co_await tools.diskImage->create(imagePath, volumeName, password_.toNFC());
        } catch (...) {
            failure = std::current_exception();
        }
        if (rootStepEnds(failure)) {
            co_return;
        }
        std::string mounted;
        try {
            std::string imagePath = target.string();
            mounted = co_await tools.diskImage->attach(imagePath, password_.toNFC());
        } catch (...) {
            failure = std::current_exception();
        }
        if (rootStepEnds(failure)) {
            co_return;
        }
        setMountPoint(std::filesystem::path(mounted));
        if (run->workFolder()) {
            WorkFolder::recordMount(*run->workFolder(), mounted);
        }
        root = mounted;
    }

    // The root is opened once and held: every entry of the export is made
    // through it, so a root renamed or swapped for a link mid-run cannot
    // send the rest of the export elsewhere.
    try {
        tools.fileSystem->holdRoot(root);
    } catch (...) {
        failRoot(std::current_exception());
        co_return;
    }

    // 2. The root is ready: the passwords have done their work.
    setPassword({});
    setPasswordAgain({});
    setExportRoot(root);

    // 3. The report.
    std::string destinationText = isImage ? "an encrypted disk image (" : "a plain folder (";
    destinationText += target.string();
    destinationText += ')';
    ExportReport report(now(), std::move(destinationText));
    report.warnings = warnings_;
    run->begin(root, std::move(report));

    // 4. The earlier export, when one is chosen, opened again: it may have
    // changed since the scan. Its image is attached read-only and recorded
    // beside the new one, so a start after this run was killed ejects both.
    // What keeps it from being used is said in the report, and the run
    // takes every note from Notes.
    if (std::optional<std::filesystem::path> earlier = earlierExport_) {
        setCurrentFolder(std::string(openingEarlierText));
        EarlierOpening opening = co_await openEarlier(tools, *earlier, earlierPassword_.toNFC());
        if (!task.alive() || shuttingDown_) {
            // shutDown has been and gone: the volume is let go here.
            if (opening.mountPoint) {
                detachWhenFree(tools, *opening.mountPoint);
            }
            if (!task.alive()) {
                run->dropWorkFolder();
            }
            tools.fileSystem->releaseRoot();
            co_return;
        }
        setEarlierPassword({});
        if (opening.mountPoint) {
            earlierMount_ = opening.mountPoint;
            if (run->workFolder()) {
                WorkFolder::recordMount(*run->workFolder(), *opening.mountPoint);
            }
        }
        if (opening.manifest) {
            run->takeFrom(opening.root, EarlierExport(std::move(*opening.manifest)));
        } else if (opening.problem) {
            run->report().warnings.push_back(std::move(*opening.problem));
        }
    }

    // 5. The folders.
    co_await run->exportFolders(runProgress());
    if (!task.alive()) {
        run->dropWorkFolder();
        tools.fileSystem->releaseRoot();
        co_return;
    }
    if (shuttingDown_) {
        // The application is quitting: shutDown has ended the tool and removed the work folder.
        tools.fileSystem->releaseRoot();
        co_return;
    }

    // 6. The finish.
    finishRun(*run);
}

ExportRun::Progress ExportModel::runProgress() {
    return {
        .folderStarting = [this](const std::string& displayPath) { setCurrentFolder(displayPath); },
        .notesDone = [this](std::int64_t count) { setDone(done_ + count); },
        .batchStarting = [this] { batchStarting(); },
        .stopRequested = [this] { return stopRequested_; },
        .leaving = [this] { return leavingRun_; },
        // The model may be gone by the time the run asks.
        .mustEndNow = [this, alive = alive_] { return !*alive || shuttingDown_; },
    };
}

} // namespace quillmere
