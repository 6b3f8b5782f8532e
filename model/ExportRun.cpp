// The export run: make the export's root (a folder, or a new encrypted disk
// image that it mounts), recreate the plan's folder tree inside it, ask Notes
// for the notes in batches, hand each to the note writer, and record the
// outcome of every note in the report.
#include "model/ExportModel.h"

#include "core/ErrorReasons.h"
#include "core/NoteWriter.h"
#include "core/UnicodeText.h"
#include "model/ModelTasks.h"
#include "model/WorkFolder.h"
#include "tools/NotesBridge.h"
#include "tools/PlatformServices.h"
#include "tools/ToolServices.h"

#include <QUuid>

#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace quillmere {

namespace {

constexpr std::string_view untitledText = "Untitled";
constexpr std::string_view noTextReason = "Notes didn't return the note's text.";
constexpr std::string_view notReturnedReason = "Notes didn't return this note.";

// A note that never came back is named by its title from the scan, or by
// its id when the scan gave none.
std::string titleFor(const ScanNote& note) {
    if (note.name && !note.name->empty()) {
        return *note.name;
    }
    return "(note " + note.id + ")";
}

std::string titleOf(const ExportedNote& note) {
    if (note.name && !note.name->empty()) {
        return *note.name;
    }
    return std::string(untitledText);
}

std::string joinPath(const std::vector<std::string>& components) {
    std::string joined;
    for (const auto& component : components) {
        if (!joined.empty()) {
            joined += '/';
        }
        joined += component;
    }
    return joined;
}

// The kind of a bridge failure; none for any other error.
std::optional<NotesBridge::Failure::Kind> bridgeKind(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NotesBridge::Failure& failure) {
        return failure.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// A batch that failed this way may have failed for one of its notes: Notes
// answered, and the script or its answer broke. (A refusal, Notes gone, a
// missing script or a host that can't start fail each note alike.)
bool mayBeOneNote(const std::exception_ptr& error) {
    const auto kind = bridgeKind(error);
    return kind == NotesBridge::Failure::Kind::scriptFailed || kind == NotesBridge::Failure::Kind::unreadableOutput;
}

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
    if (step_ != Step::scan || scanning_ || exporting_ || !plan_ || !location_) {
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

    auto run = std::make_shared<RunState>();
    // The work folder the export script saves attachments into. Made before
    // the root, so that it can record where a disk image gets mounted: a
    // start after this run was killed ejects that volume.
    if (tools.platform) {
        std::string name =
            std::string(workFolderPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        std::filesystem::path workFolder = std::filesystem::path(tools.platform->temporaryDirectory()) / name;
        run->workFolderPath = workFolder;
        try {
            // Made under a staging name and locked before it takes its own,
            // so a Quillmere started meanwhile never finds it unlocked. The
            // lock is held for the whole run.
            std::filesystem::path staging = workFolder;
            staging += std::string(WorkFolder::stagingSuffix);
            tools.fileSystem->createDirectory(staging.parent_path(), staging.filename());
            run->workFolderLock = WorkFolder::lockAndPublish(staging, workFolder);
            if (run->workFolderLock) {
                run->workFolder = workFolder;
                activeWorkFolder_ = workFolder;
            }
        } catch (...) {
            // Without it the script can save no attachment; the notes still come.
        }
    }

    // A run that ends before its root is ready leaves no work folder.
    auto dropWorkFolder = [this, run, alive = alive_] {
        if (run->workFolder) {
            removeWorkFolder(*run->workFolder);
            run->workFolder.reset();
        }
        run->workFolderLock.reset();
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
        if (run->workFolder) {
            WorkFolder::recordMount(*run->workFolder, mounted);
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
    run->plan = std::move(plan);
    run->root = root;
    std::string destinationText = isImage ? "an encrypted disk image (" : "a plain folder (";
    destinationText += target.string();
    destinationText += ')';
    run->report.emplace(now(), std::move(destinationText));
    run->report->warnings = warnings_;
    run->report->skippedFolders = run->plan.skipped;

    // 5. The folders.
    co_await exportFolders(run);
    if (!task.alive()) {
        if (run->workFolder) {
            removeWorkFolder(*run->workFolder);
        }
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

QCoro::Task<void> ExportModel::exportFolders(std::shared_ptr<RunState> run) {
    TaskCounter task(*this);
    Tools tools = tools_;
    ExportReport& report = *run->report;

    // Every planned note from the `first`-th of folder `index` on, for a run
    // that stops here: each gets a row, so the report accounts for all.
    auto stopAt = [&](std::size_t index, std::size_t first, std::string reason) {
        report.stoppedEarly = std::move(reason);
        const auto& folders = run->plan.folders;
        for (std::size_t f = index; f < folders.size(); ++f) {
            const auto& notes = folders[f].notes;
            for (std::size_t n = f == index ? first : 0; n < notes.size(); ++n) {
                report.notReached.push_back(
                    {folders[f].displayPath, titleFor(notes[n]), std::string(ExportReport::notReachedReason)});
            }
        }
    };

    for (std::size_t folderIndex = 0; folderIndex < run->plan.folders.size(); ++folderIndex) {
        const ExportPlan::Folder& folder = run->plan.folders[folderIndex];
        setCurrentFolder(folder.displayPath);
        std::filesystem::path directory = run->root;
        for (const auto& component : folder.path) {
            directory /= component;
        }
        const std::string relativePath = joinPath(folder.path);
        const auto noteCount = static_cast<std::int64_t>(folder.notes.size());

        try {
            tools.fileSystem->createDirectory(run->root, relativePath);
        } catch (...) {
            std::string reason = "Couldn't create the folder: " + fileErrorText(std::current_exception());
            report.errors.push_back({folder.displayPath, std::nullopt, reason});
            // Each note counts among those not exported, not only the folder's row.
            for (const ScanNote& note : folder.notes) {
                report.errors.push_back({folder.displayPath, titleFor(note), reason});
            }
            setDone(done_ + noteCount);
            continue;
        }
        if (folder.error) {
            report.errors.push_back(
                {folder.displayPath, std::nullopt, "Notes couldn't list this folder's notes: " + *folder.error});
        }

        UniqueNamer namer(folder.childNames);
        for (std::size_t next = 0; next < folder.notes.size();) {
            if (stopRequested_) {
                stopAt(folderIndex, next, std::string(leavingRun_ ? quitMidRunText : stoppedByUserText));
                co_return;
            }
            if (!tools.notes->isNotesRunning()) {
                stopAt(folderIndex, next, std::string(notesQuitText));
                co_return;
            }
            batchStarting();
            const std::size_t first = next;
            const std::size_t count = std::min(batchSize, folder.notes.size() - first);
            next += count;

            NotesBridge::ExportRequest request{run->workFolderPath.string(), folder.id, {}};
            request.notes.assign(folder.notes.begin() + static_cast<std::ptrdiff_t>(first),
                                 folder.notes.begin() + static_cast<std::ptrdiff_t>(first + count));

            std::exception_ptr failure;
            std::optional<ExportBatch> batch;
            try {
                batch = co_await tools.notes->exportNotes(std::move(request));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!task.alive() || shuttingDown_) {
                co_return;
            }

            if (failure && bridgeKind(failure) == NotesBridge::Failure::Kind::notAuthorized) {
                // This batch's notes were not read either.
                stopAt(folderIndex, first, errorText(failure));
                co_return;
            }
            if (failure && leavingRun_) {
                // Quit ended the script host's run: these notes were not read.
                stopAt(folderIndex, first, std::string(quitMidRunText));
                co_return;
            }
            if (failure && count > 1 && mayBeOneNote(failure)) {
                // One note can break a whole batch: each is read again on its
                // own, so that a bad one costs only itself. Each of these is a
                // batch of one, with the same checks before it.
                for (std::size_t i = first; i < first + count; ++i) {
                    if (stopRequested_) {
                        stopAt(folderIndex, i, std::string(leavingRun_ ? quitMidRunText : stoppedByUserText));
                        co_return;
                    }
                    if (!tools.notes->isNotesRunning()) {
                        stopAt(folderIndex, i, std::string(notesQuitText));
                        co_return;
                    }
                    batchStarting();
                    NotesBridge::ExportRequest one{run->workFolderPath.string(), folder.id, {}};
                    one.notes.push_back(folder.notes[i]);
                    std::exception_ptr alone;
                    std::optional<ExportBatch> single;
                    try {
                        single = co_await tools.notes->exportNotes(std::move(one));
                    } catch (...) {
                        alone = std::current_exception();
                    }
                    if (!task.alive() || shuttingDown_) {
                        co_return;
                    }
                    if (alone && bridgeKind(alone) == NotesBridge::Failure::Kind::notAuthorized) {
                        stopAt(folderIndex, i, errorText(alone));
                        co_return;
                    }
                    if (alone && leavingRun_) {
                        stopAt(folderIndex, i, std::string(quitMidRunText));
                        co_return;
                    }
                    if (alone) {
                        failBatch(*run, folder, i, 1, errorText(alone));
                    } else {
                        handleBatch(*run, folder, directory, relativePath, namer, i, 1, std::move(*single));
                    }
                }
                continue;
            }
            if (failure) {
                failBatch(*run, folder, first, count, errorText(failure));
                continue;
            }
            handleBatch(*run, folder, directory, relativePath, namer, first, count, std::move(*batch));
        }
    }
}

void ExportModel::failBatch(RunState& run, const ExportPlan::Folder& folder, std::size_t first, std::size_t count,
                            std::string_view reason) {
    for (std::size_t i = first; i < first + count; ++i) {
        run.report->errors.push_back({folder.displayPath, titleFor(folder.notes[i]), std::string(reason)});
    }
    setDone(done_ + static_cast<std::int64_t>(count));
}

void ExportModel::handleBatch(RunState& run, const ExportPlan::Folder& folder, const std::filesystem::path& directory,
                              const std::string& relativePath, UniqueNamer& namer, std::size_t first, std::size_t count,
                              ExportBatch batch) {
    ExportReport& report = *run.report;
    // Only the ids this batch asked for, each once: a note listed twice or one
    // that was not asked for would be written and counted twice.
    std::unordered_map<std::string_view, bool> handled;
    handled.reserve(count);
    for (std::size_t i = first; i < first + count; ++i) {
        handled.emplace(folder.notes[i].id, false);
    }

    for (ExportedNote& note : batch.notes) {
        auto entry = handled.find(note.id);
        if (entry == handled.end() || entry->second) {
            continue;
        }
        entry->second = true;
        std::string title = titleOf(note);
        if (note.locked.value_or(false)) {
            report.locked.push_back({folder.displayPath, title, std::nullopt, {}});
        } else if (note.body) {
            try {
                ExportReport::Note written =
                    NoteWriter::write(note, directory, relativePath, folder.displayPath, namer, *tools_.fileSystem,
                                      run.workFolder.value_or(std::filesystem::path()), run.usedPaths);
                // Written: its body (megabytes, with a pasted picture) need not wait for the batch.
                std::string().swap(*note.body);
                // The script keeps the body when part of the note could not
                // be read (its attachments could not be listed): the note is
                // then partial, with that error as what is missing.
                if (note.error && !note.error->empty()) {
                    written.missing.push_back(*note.error);
                }
                (written.missing.empty() ? report.complete : report.partial).push_back(std::move(written));
            } catch (...) {
                report.errors.push_back(
                    {folder.displayPath, title, "Couldn't write the file: " + fileErrorText(std::current_exception())});
            }
        } else {
            report.errors.push_back({folder.displayPath, title,
                                     note.error ? ErrorReasons::forNotesText(*note.error) : std::string(noTextReason)});
        }
        setDone(done_ + 1);
    }

    // Asked for but not in the answer: not exported, and the report says so.
    for (std::size_t i = first; i < first + count; ++i) {
        const std::string& id = folder.notes[i].id;
        auto entry = handled.find(id);
        if (entry != handled.end() && !entry->second) {
            entry->second = true;
            report.errors.push_back({folder.displayPath, titleFor(folder.notes[i]), std::string(notReturnedReason)});
            setDone(done_ + 1);
        }
    }
}

} // namespace quillmere
