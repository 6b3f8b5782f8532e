#pragma once
// One export run, from a ready root to its finish: the plan's folder tree
// inside the root, the notes asked of Notes in batches, each handed to the
// note writer, the outcome of every note in the report, and at the end the
// report file. The model makes the root and drives the run; the run tells it
// how far it got and asks it whether to go on, through Progress only, so it
// runs without any screen.
#include "core/Descriptor.h"
#include "core/EarlierExport.h"
#include "core/ExportManifest.h"
#include "core/ExportPlan.h"
#include "core/ExportReport.h"
#include "core/NoteWriter.h"
#include "core/ScanRecords.h"
#include "core/UniqueNamer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace QCoro {
template <typename T> class Task;
}

namespace quillmere {

class NotesService;
class FileSystem;

class ExportRun {
public:
    // Most note ids passed to one call of the export script.
    static constexpr std::size_t batchSize = 20;

    // The early-stop lines of the report.
    static constexpr std::string_view stoppedByUserText =
        "You stopped it. Notes not yet exported are still only in Notes.";
    static constexpr std::string_view notesQuitText =
        "Notes quit. Open Notes and run Quillmere again (into a new export) to export everything.";
    // A run that was left by quitting.
    static constexpr std::string_view quitMidRunText =
        "Quillmere was quit before the export finished. Notes not yet exported are still only in Notes.";

    // What the run tells whoever drives it, and asks of it. Every member is
    // set. After each wait for Notes the run asks mustEndNow first and calls
    // nothing else once it said yes, so its answer alone may outlive the driver.
    struct Progress {
        // The display path of the folder whose notes come next.
        std::function<void(const std::string& displayPath)> folderStarting;
        // This many more notes have their outcome.
        std::function<void(std::int64_t count)> notesDone;
        // Before each call of the export script.
        std::function<void()> batchStarting;
        // Stop was asked for: the run ends before its next call.
        std::function<bool()> stopRequested;
        // The application is being left: a stop says so, and a call that
        // failed meanwhile was ended by the leaving, not by its notes.
        std::function<bool()> leaving;
        // The run must end at once, recording nothing more: its driver is
        // gone or the application is shutting down.
        std::function<bool()> mustEndNow;
    };

    // What the finish did: whether the manifest and the report file were
    // written, and what the banner says about the finish, if anything.
    struct Finished {
        bool manifestSaved = false;
        bool reportSaved = false;
        std::optional<std::string> problem;
    };

    // The banner's sentence when the manifest couldn't be written, before
    // the reason. The export itself is fine; only a later export can't take
    // notes from it.
    static constexpr std::string_view manifestNotSavedText =
        "The export is complete, but the list of its notes for later exports couldn't be saved: ";

    ExportRun(ExportPlan plan, std::shared_ptr<NotesService> notes, std::shared_ptr<FileSystem> fileSystem);
    ~ExportRun();
    ExportRun(const ExportRun&) = delete;
    ExportRun& operator=(const ExportRun&) = delete;

    // Makes the private work folder "<prefix><UUID>" in `temporaryDirectory`
    // that the export script saves attachments into: under a staging name,
    // locked, then renamed into place, and locked until the run ends. Its
    // path, which the script is given also when it could not be made (the
    // script then saves no attachment, but the notes still come).
    std::filesystem::path makeWorkFolder(const std::filesystem::path& temporaryDirectory, std::string_view prefix);
    // The work folder when it was made and is still there.
    const std::optional<std::filesystem::path>& workFolder() const { return workFolder_; }
    // Removes the work folder and lets go of its lock.
    void dropWorkFolder() noexcept;

    // The root is ready (made and held by the file system): the run's report
    // starts, and its notes go below `root`.
    void begin(std::filesystem::path root, ExportReport report);
    const std::filesystem::path& root() const { return root_; }
    const ExportPlan& plan() const { return plan_; }
    // The report under construction; after the finish, the finished one.
    ExportReport& report() { return *report_; }
    // The manifest under construction: an entry for every note written
    // (complete or partial) whose files could all be read back and hashed,
    // and for every locked note.
    const ExportManifest& manifest() const { return manifest_; }

    // Takes unchanged notes from the earlier export whose top is `earlierRoot`
    // (which the run only reads) instead of asking Notes for them, and lists
    // in the report the notes it holds that the plan has no more. After
    // begin, before exportFolders.
    //
    // A note is taken when the earlier export has it unchanged
    // (EarlierExport::unchanged), its file would get the same name here as
    // there, and every one of its files, copied (or cloned) into this export
    // with the dates a fresh export gives it, has the hash recorded for it.
    // Otherwise what was copied goes again and the note is asked of Notes;
    // when a file there no longer has its hash, the report lists the note as
    // edited in the earlier export.
    void takeFrom(std::filesystem::path earlierRoot, EarlierExport earlier);

    // Every folder of the plan, and every note of each: each planned note
    // ends in exactly one of the report's lists, or the run ended at once
    // (Progress::mustEndNow).
    QCoro::Task<void> exportFolders(Progress progress);

    // What a run that got as far as a root ends with: the work folder goes,
    // the notes are flushed, the manifest and then the report are written at
    // the top of the export (never replacing anything) and flushed, and the
    // root is let go. A manifest that can't be written is said in `problem`
    // and changes nothing else.
    Finished finish();

private:
    // The folder whose notes are being exported.
    struct FolderWork {
        std::size_t index;
        const ExportPlan::Folder& folder;
        std::filesystem::path directory;
        // Its directory below the root, "/"-separated.
        std::string relativePath;
        UniqueNamer namer;
    };
    enum class Answer { handled, readAlone, stopped, endNow };

    std::optional<std::string> stopReason() const;
    void stopAt(std::size_t folderIndex, std::size_t first, std::string reason);
    QCoro::Task<Answer> ask(FolderWork& work, std::size_t first, std::size_t count);
    void failNotes(const FolderWork& work, std::size_t first, std::size_t count, std::string_view reason);
    void handleBatch(FolderWork& work, std::size_t first, std::size_t count, ExportBatch batch);
    ExportManifest::Note manifestEntry(const FolderWork& work, const ScanNote& planned, const ExportedNote& note,
                                       std::string title) const;
    std::optional<std::vector<ExportManifest::File>> hashFiles(const std::vector<std::string>& files) const;
    // The earlier export's entry for each note of the folder it may take, or null.
    std::vector<const ExportManifest::Note*> takeable(const FolderWork& work) const;
    // Takes the planned note from the earlier export; false when it is to be asked of Notes.
    bool take(FolderWork& work, const ExportManifest::Note& earlier);
    // Writes `bytes` as `name` at the top of the export, mode 0600, replacing
    // nothing; `written` is set once the file is there.
    void writeTopFile(std::string_view name, const std::string& bytes, bool& written);

    ExportPlan plan_;
    std::shared_ptr<NotesService> notes_;
    std::shared_ptr<FileSystem> fileSystem_;
    Progress progress_;
    // The top of the export: the new folder, or the mounted volume.
    std::filesystem::path root_;
    std::optional<ExportReport> report_;
    ExportManifest manifest_;
    // The private folder the export script saves attachments into, when it could be made.
    std::optional<std::filesystem::path> workFolder_;
    // Its path, given to the export script also when it could not be made.
    std::filesystem::path workFolderPath_;
    // The lock on the work folder, held until the run ends.
    std::optional<Descriptor> workFolderLock_;
    // The earlier export notes are taken from, when there is one.
    struct Earlier {
        std::filesystem::path root;
        EarlierExport notes;
    };
    std::optional<Earlier> earlier_;
    // The saved attachment files the note writer has taken in this run.
    NoteWriter::UsedPaths usedPaths_;
};

} // namespace quillmere
