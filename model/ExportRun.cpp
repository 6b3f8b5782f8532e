// The export run, from a ready root on: the plan's folder tree, the notes in
// batches, the note writer, the report's rows, and the finish.
#include "model/ExportRun.h"

#include "core/ErrorReasons.h"
#include "core/FileSystem.h"
#include "core/NoteWriter.h"
#include "model/ModelTasks.h"
#include "model/WorkFolder.h"
#include "tools/NotesBridge.h"
#include "tools/Sha256.h"
#include "tools/ToolServices.h"

#include <QUuid>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <unordered_map>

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

} // namespace

ExportRun::ExportRun(ExportPlan plan, std::shared_ptr<NotesService> notes, std::shared_ptr<FileSystem> fileSystem)
    : plan_(std::move(plan)), notes_(std::move(notes)), fileSystem_(std::move(fileSystem)) {}

ExportRun::~ExportRun() = default;

std::filesystem::path ExportRun::makeWorkFolder(const std::filesystem::path& temporaryDirectory,
                                                std::string_view prefix) {
    std::string name = std::string(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    std::filesystem::path workFolder = temporaryDirectory / name;
    workFolderPath_ = workFolder;
    try {
        // Made under a staging name and locked before it takes its own,
        // so a Quillmere started meanwhile never finds it unlocked. The
        // lock is held for the whole run.
        std::filesystem::path staging = workFolder;
        staging += std::string(WorkFolder::stagingSuffix);
        fileSystem_->createDirectory(staging.parent_path(), staging.filename());
        workFolderLock_ = WorkFolder::lockAndPublish(staging, workFolder);
        if (workFolderLock_) {
            workFolder_ = workFolder;
        }
    } catch (...) {
        // Without it the script can save no attachment; the notes still come.
    }
    return workFolder;
}

void ExportRun::dropWorkFolder() noexcept {
    if (workFolder_) {
        removeWorkFolder(*workFolder_);
        workFolder_.reset();
    }
    workFolderLock_.reset();
}

void ExportRun::begin(std::filesystem::path root, ExportReport report) {
    root_ = std::move(root);
    report_ = std::move(report);
    report_->skippedFolders = plan_.skipped;
}

std::optional<std::string> ExportRun::stopReason() const {
    if (progress_.stopRequested()) {
        return std::string(progress_.leaving() ? quitMidRunText : stoppedByUserText);
    }
    if (!notes_->isNotesRunning()) {
        return std::string(notesQuitText);
    }
    return std::nullopt;
}

// Every planned note from the `first`-th of folder `folderIndex` on, for a
// run that stops here: each gets a row, so the report accounts for all.
void ExportRun::stopAt(std::size_t folderIndex, std::size_t first, std::string reason) {
    ExportReport& report = *report_;
    report.stoppedEarly = std::move(reason);
    const auto& folders = plan_.folders;
    for (std::size_t f = folderIndex; f < folders.size(); ++f) {
        const auto& notes = folders[f].notes;
        for (std::size_t n = f == folderIndex ? first : 0; n < notes.size(); ++n) {
            report.notReached.push_back(
                {folders[f].displayPath, titleFor(notes[n]), std::string(ExportReport::notReachedReason)});
        }
    }
}

QCoro::Task<void> ExportRun::exportFolders(Progress progress) {
    progress_ = std::move(progress);
    ExportReport& report = *report_;

    for (std::size_t folderIndex = 0; folderIndex < plan_.folders.size(); ++folderIndex) {
        const ExportPlan::Folder& folder = plan_.folders[folderIndex];
        progress_.folderStarting(folder.displayPath);
        std::filesystem::path directory = root_;
        for (const auto& component : folder.path) {
            directory /= component;
        }
        const std::string relativePath = folder.directory();

        try {
            fileSystem_->createDirectory(root_, relativePath);
        } catch (...) {
            std::string reason = "Couldn't create the folder: " + fileErrorText(std::current_exception());
            report.errors.push_back({folder.displayPath, std::nullopt, reason});
            // Each note counts among those not exported, not only the folder's row.
            for (const ScanNote& note : folder.notes) {
                report.errors.push_back({folder.displayPath, titleFor(note), reason});
            }
            progress_.notesDone(static_cast<std::int64_t>(folder.notes.size()));
            continue;
        }
        if (folder.error) {
            report.errors.push_back(
                {folder.displayPath, std::nullopt, "Notes couldn't list this folder's notes: " + *folder.error});
        }

        FolderWork work{folderIndex, folder, std::move(directory), relativePath, UniqueNamer(folder.childNames)};
        // Notes are named in the plan's order, taken or asked, as a full
        // export names them: a batch asks for the notes up to the next one
        // that may be taken.
        const std::vector<const ExportManifest::Note*> fromEarlier = takeable(work);
        const auto mayTake = [&](std::size_t i) { return i < fromEarlier.size() && fromEarlier[i] != nullptr; };
        std::size_t takenSinceYield = 0;
        for (std::size_t next = 0; next < folder.notes.size();) {
            if (mayTake(next)) {
                // Taking needs no Notes; only Stop ends it.
                if (progress_.stopRequested()) {
                    stopAt(folderIndex, next, *stopReason());
                    co_return;
                }
                if (take(work, *fromEarlier[next])) {
                    progress_.notesDone(1);
                    ++next;
                    // Copying many notes takes a while: let the screens draw and Stop be clicked.
                    if (++takenSinceYield == batchSize) {
                        takenSinceYield = 0;
                        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                        if (progress_.mustEndNow()) {
                            co_return;
                        }
                    }
                    continue;
                }
            }
            if (auto reason = stopReason()) {
                stopAt(folderIndex, next, std::move(*reason));
                co_return;
            }
            progress_.batchStarting();
            const std::size_t first = next;
            std::size_t count = 1;
            while (count < batchSize && first + count < folder.notes.size() && !mayTake(first + count)) {
                ++count;
            }
            next += count;

            const Answer answer = co_await ask(work, first, count);
            if (answer == Answer::endNow || answer == Answer::stopped) {
                co_return;
            }
            if (answer != Answer::readAlone) {
                continue;
            }
            // One note can break a whole batch: each is read again on its
            // own, so that a bad one costs only itself. Each of these is a
            // batch of one, with the same checks before it.
            for (std::size_t i = first; i < first + count; ++i) {
                if (auto reason = stopReason()) {
                    stopAt(folderIndex, i, std::move(*reason));
                    co_return;
                }
                progress_.batchStarting();
                const Answer alone = co_await ask(work, i, 1);
                if (alone == Answer::endNow || alone == Answer::stopped) {
                    co_return;
                }
            }
        }
    }
}

// Asks Notes for the notes [first, first + count) of the folder and records
// the answer, or the failure, in the report. A failure that may be one
// note's, of more than one note, is left for the caller to read note by note.
QCoro::Task<ExportRun::Answer> ExportRun::ask(FolderWork& work, std::size_t first, std::size_t count) {
    NotesBridge::ExportRequest request{workFolderPath_.string(), work.folder.id, {}};
    request.notes.assign(work.folder.notes.begin() + static_cast<std::ptrdiff_t>(first),
                         work.folder.notes.begin() + static_cast<std::ptrdiff_t>(first + count));

    std::exception_ptr failure;
    std::optional<ExportBatch> batch;
    try {
        batch = co_await notes_->exportNotes(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (progress_.mustEndNow()) {
        co_return Answer::endNow;
    }
    if (failure && bridgeKind(failure) == NotesBridge::Failure::Kind::notAuthorized) {
        // These notes were not read either.
        stopAt(work.index, first, errorText(failure));
        co_return Answer::stopped;
    }
    if (failure && progress_.leaving()) {
        // Quit ended the script host's run: these notes were not read.
        stopAt(work.index, first, std::string(quitMidRunText));
        co_return Answer::stopped;
    }
    if (failure && count > 1 && mayBeOneNote(failure)) {
        co_return Answer::readAlone;
    }
    if (failure) {
        failNotes(work, first, count, errorText(failure));
    } else {
        handleBatch(work, first, count, std::move(*batch));
    }
    co_return Answer::handled;
}

void ExportRun::failNotes(const FolderWork& work, std::size_t first, std::size_t count, std::string_view reason) {
    for (std::size_t i = first; i < first + count; ++i) {
        report_->errors.push_back({work.folder.displayPath, titleFor(work.folder.notes[i]), std::string(reason)});
    }
    progress_.notesDone(static_cast<std::int64_t>(count));
}

void ExportRun::handleBatch(FolderWork& work, std::size_t first, std::size_t count, ExportBatch batch) {
    ExportReport& report = *report_;
    const ExportPlan::Folder& folder = work.folder;
    // Only the ids this batch asked for, each once: a note listed twice or one
    // that was not asked for would be written and counted twice.
    struct Asked {
        std::size_t index;
        bool handled = false;
    };
    std::unordered_map<std::string_view, Asked> asked;
    asked.reserve(count);
    for (std::size_t i = first; i < first + count; ++i) {
        asked.emplace(folder.notes[i].id, Asked{i});
    }

    for (ExportedNote& note : batch.notes) {
        auto entry = asked.find(note.id);
        if (entry == asked.end() || entry->second.handled) {
            continue;
        }
        entry->second.handled = true;
        const ScanNote& planned = folder.notes[entry->second.index];
        std::string title = titleOf(note);
        if (note.locked.value_or(false)) {
            ExportManifest::Note listed = manifestEntry(work, planned, note, title);
            listed.locked = true;
            manifest_.notes.push_back(std::move(listed));
            report.locked.push_back({folder.displayPath, title, std::nullopt, {}});
        } else if (note.body) {
            try {
                NoteWriter::WrittenFiles files;
                ExportReport::Note written =
                    NoteWriter::write(note, work.directory, work.relativePath, folder.displayPath, work.namer,
                                      *fileSystem_, workFolder_.value_or(std::filesystem::path()), usedPaths_, &files);
                // Written: its body (megabytes, with a pasted picture) need not wait for the batch.
                std::string().swap(*note.body);
                // The script keeps the body when part of the note could not
                // be read (its attachments could not be listed): the note is
                // then partial, with that error as what is missing.
                if (note.error && !note.error->empty()) {
                    written.missing.push_back(*note.error);
                }
                // A note whose files can't all be read back gets no entry: a
                // later export then asks Notes for it again.
                if (auto hashed = hashFiles(files.files)) {
                    ExportManifest::Note listed = manifestEntry(work, planned, note, title);
                    listed.nameBase = std::move(files.nameBase);
                    listed.listedAs = written.title;
                    listed.markdownFile = written.file;
                    listed.attachmentFolder = std::move(files.attachmentFolder);
                    listed.missing = written.missing;
                    listed.files = std::move(*hashed);
                    manifest_.notes.push_back(std::move(listed));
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
        progress_.notesDone(1);
    }

    // Asked for but not in the answer: not exported, and the report says so.
    for (std::size_t i = first; i < first + count; ++i) {
        auto entry = asked.find(folder.notes[i].id);
        if (entry != asked.end() && !entry->second.handled) {
            entry->second.handled = true;
            report.errors.push_back({folder.displayPath, titleFor(folder.notes[i]), std::string(notReturnedReason)});
            progress_.notesDone(1);
        }
    }
}

// What the manifest says of every note it lists, written or locked.
ExportManifest::Note ExportRun::manifestEntry(const FolderWork& work, const ScanNote& planned, const ExportedNote& note,
                                              std::string title) const {
    ExportManifest::Note listed;
    listed.id = note.id;
    listed.title = std::move(title);
    listed.folder = work.relativePath;
    listed.created = note.created;
    listed.modified = note.modified;
    if (planned.attachments) {
        listed.attachmentIds.reserve(planned.attachments->size());
        for (const ScanAttachment& attachment : *planned.attachments) {
            listed.attachmentIds.push_back(attachment.id);
        }
    }
    return listed;
}

// Each file as it now is below the root, read once; nothing when one of
// them can't be opened (a link is never followed) or read.
std::optional<std::vector<ExportManifest::File>> ExportRun::hashFiles(const std::vector<std::string>& files) const {
    std::vector<ExportManifest::File> hashed;
    hashed.reserve(files.size());
    for (const std::string& path : files) {
        std::optional<Sha256::Digest> digest;
        try {
            Descriptor file = fileSystem_->openFile(root_, path);
            digest = Sha256::ofOpenFile(file.get());
        } catch (...) {
        }
        if (!digest) {
            return std::nullopt;
        }
        hashed.push_back({path, Sha256::hex(*digest)});
    }
    return hashed;
}

void ExportRun::writeTopFile(std::string_view name, const std::string& bytes, bool& written) {
    const std::filesystem::path fileName{std::string(name)};
    // Never replaces a file of that name: the write fails instead.
    fileSystem_->writeFile(
        root_, fileName,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), {});
    written = true;
    fileSystem_->setAttributes(root_, fileName, FileSystem::fileMode, {});
}

ExportRun::Finished ExportRun::finish() {
    dropWorkFolder();
    Finished finished;
    std::vector<std::string> problems;
    try {
        // What the manifest and the report call exported is on the disk before they are.
        fileSystem_->flush(root_);
    } catch (...) {
        problems.push_back("The exported notes couldn't be flushed to the disk: " +
                           errorText(std::current_exception()));
    }
    manifest_.writtenBy = "Quillmere " QUILLMERE_VERSION;
    try {
        writeTopFile(ExportManifest::fileName, manifest_.json(), finished.manifestSaved);
    } catch (...) {
        problems.push_back(std::string(manifestNotSavedText) + errorText(std::current_exception()));
    }
    try {
        writeTopFile(ExportReport::fileName, report_->markdown(), finished.reportSaved);
    } catch (...) {
        problems.push_back("The report couldn't be saved: " + errorText(std::current_exception()));
    }
    if (finished.manifestSaved || finished.reportSaved) {
        try {
            // And the manifest and the report themselves, last.
            fileSystem_->flush(root_);
        } catch (...) {
            problems.push_back("The report couldn't be saved: " + errorText(std::current_exception()));
        }
    }
    if (!problems.empty()) {
        std::string banner;
        for (const std::string& problem : problems) {
            if (!banner.empty()) {
                banner += ' ';
            }
            banner += problem;
        }
        finished.problem = std::move(banner);
    }
    fileSystem_->releaseRoot();
    return finished;
}

} // namespace quillmere
