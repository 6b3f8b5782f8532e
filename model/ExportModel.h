#pragma once

#include "core/EarlierExport.h"
#include "core/ExportPlan.h"
#include "core/ExportReport.h"
#include "core/ScanRecords.h"
#include "core/UniqueNamer.h"
#include "model/ExportRun.h"
#include "model/OpenPanel.h"
#include "model/SavePanel.h"
#include "model/TimeLeft.h"
#include "tools/Clock.h"
#include "tools/Secret.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QCoro {
template <typename T> class Task;
}

namespace quillmere {

class NotesService;
class DiskImageService;
class LocationService;
class PlatformServices;
class FileSystem;

// The one model object of the application. It holds everything the screens
// show and offers the operations they call. Lives on the main thread; every
// field is read and written there, and its tasks (location check, scan,
// export run, eject) resume there after each wait for an outside tool.
//
// Every observable field has a getter, a setter and a change signal; a setter
// that changes the value emits the field's signal and then `changed()`.
// `lastDirectory` is a plain field without a signal.
class ExportModel : public QObject {
    Q_OBJECT

public:
    enum class Step { welcome, destination, scan, extract, report };
    Q_ENUM(Step)

    enum class Destination { encryptedImage, folder };
    Q_ENUM(Destination)

    // A password of fewer characters (grapheme clusters) is too short.
    static constexpr int minimumPasswordLength = 8;
    // Most note ids passed to one call of the export script.
    static constexpr std::size_t batchSize = ExportRun::batchSize;
    // Most characters of the disk image's volume name.
    static constexpr std::size_t volumeNameLimit = 60;
    // A volume just written is often refused as busy for a moment (Spotlight
    // indexing it, Finder's previews): its detach is tried this many times
    // in all, this far apart, before the eject counts as failed.
    static constexpr int ejectAttempts = 5;
    static constexpr std::chrono::milliseconds ejectPause{2000};

    static constexpr std::string_view notesBundleIdentifier = "com.apple.Notes";
    static constexpr std::string_view workFolderPrefix = "Quillmere-";
    static constexpr std::string_view imageExtension = "sparseimage";
    static constexpr std::string_view defaultExportNamePrefix = "Notes Export ";

    // Why an earlier export can't be used; each ends by saying what the new
    // export does instead (earlierFullExportText).
    static constexpr std::string_view earlierFullExportText = "The new export will take every note from Notes.";
    static constexpr std::string_view earlierNotAnExportText =
        "That isn't an export Quillmere made, so the new export will take every note from Notes.";
    static constexpr std::string_view earlierNotReadableText =
        "The earlier export's record of notes can't be read, so the new export will take every note from Notes.";
    static constexpr std::string_view earlierWrongKindText =
        "That is neither an export's folder nor a .sparseimage, so the new export will take every note from Notes.";
    // The image is attached elsewhere already (Finder opened it, say).
    static constexpr std::string_view earlierImageBusyText =
        "That disk image is open already: eject it first, or the new export will take every note from Notes.";
    // The new export was chosen inside the earlier export's folder, which it would change.
    static constexpr std::string_view locationInEarlierText =
        "The new export would go inside the earlier export, which Quillmere never changes. Choose another place "
        "for the new export.";
    // The banner when the earlier export's disk image couldn't be ejected, before the reason.
    static constexpr std::string_view earlierEjectFailedText =
        "The earlier export's disk image couldn't be ejected, so eject it in Finder. ";

    static constexpr std::string_view passwordTooShortText = "The password is too short.";
    static constexpr std::string_view passwordsDontMatchText = "The passwords don't match.";
    static constexpr std::string_view creatingImageText = "Creating the encrypted disk image\u2026";
    // What the extract screen says while the run opens the earlier export.
    static constexpr std::string_view openingEarlierText = "Opening the earlier export\u2026";
    static constexpr std::string_view stoppedByUserText = ExportRun::stoppedByUserText;
    static constexpr std::string_view notesQuitText = ExportRun::notesQuitText;
    // The early-stop line of a run that was left by quitting.
    static constexpr std::string_view quitMidRunText = ExportRun::quitMidRunText;
    // The banner after Quit could not eject the disk image first.
    static constexpr std::string_view quitEjectFailedText =
        "The disk image couldn't be ejected, so the exported notes can still be read. Try Eject Disk Image again, "
        "or click Quit once more to quit and leave it open.";

    // The services the model works through. The application passes the real
    // ones; tests pass substitutes. The model and its running tasks share
    // ownership, so a task that outlives the model still has its tools.
    struct Tools {
        std::shared_ptr<NotesService> notes;
        std::shared_ptr<DiskImageService> diskImage;
        std::shared_ptr<LocationService> location;
        std::shared_ptr<PlatformServices> platform;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<FileSystem> fileSystem;
    };

    explicit ExportModel(Tools tools, std::shared_ptr<SavePanel> savePanel = nullptr, QObject* parent = nullptr);
    // Ends a running tool and removes the run's work folder (see shutDown).
    ~ExportModel() override;

    ExportModel(const ExportModel&) = delete;
    ExportModel& operator=(const ExportModel&) = delete;

    // The save panel that chooseLocation shows.
    void setSavePanel(std::shared_ptr<SavePanel> savePanel);

    // ---- fields, in their documented order ----

    Step step() const { return step_; }
    void setStep(Step step);

    Destination destination() const { return destination_; }
    // Changing to another destination also clears location and warnings;
    // writing the current value changes nothing.
    void setDestination(Destination destination);

    // The earlier export the new one takes unchanged notes from: the top
    // folder of an export, or its ".sparseimage" file; none for a full export.
    const std::optional<std::filesystem::path>& earlierExport() const { return earlierExport_; }
    void setEarlierExport(std::optional<std::filesystem::path> earlierExport);

    // The password of the earlier export's disk image, kept and cleared as
    // the destination's passwords are. Writing it drops an image's
    // earlierProblem, which the next scan finds again if it still holds.
    const Secret& earlierPassword() const { return earlierPassword_; }
    void setEarlierPassword(Secret earlierPassword);

    // Why the earlier export can't be used, one sentence; the export then
    // goes on as a full one. Set when a folder is chosen, and by the scan.
    const std::optional<std::string>& earlierProblem() const { return earlierProblem_; }
    void setEarlierProblem(std::optional<std::string> earlierProblem);

    // How many of the plan's notes changed since the earlier export and how
    // many will be taken from it: set by a scan that could use it.
    const std::optional<EarlierExport::Counts>& earlierCounts() const { return earlierCounts_; }
    void setEarlierCounts(std::optional<EarlierExport::Counts> earlierCounts);

    // The disk image password, first and repeated entry. They arrive, live
    // and leave as Secrets only, from the text field on: buffers that are
    // wiped when replaced or cleared. Never log or display them.
    const Secret& password() const { return password_; }
    void setPassword(Secret password);
    const Secret& passwordAgain() const { return passwordAgain_; }
    void setPasswordAgain(Secret passwordAgain);

    bool includeRecentlyDeleted() const { return includeRecentlyDeleted_; }
    void setIncludeRecentlyDeleted(bool include);

    // The new folder or image file to create.
    const std::optional<std::filesystem::path>& location() const { return location_; }
    void setLocation(std::optional<std::filesystem::path> location);

    const std::vector<std::string>& warnings() const { return warnings_; }
    void setWarnings(std::vector<std::string> warnings);

    bool scanning() const { return scanning_; }
    void setScanning(bool scanning);

    const std::optional<ExportPlan>& plan() const { return plan_; }
    void setPlan(std::optional<ExportPlan> plan);

    std::int64_t done() const { return done_; }
    void setDone(std::int64_t done);

    std::int64_t total() const { return total_; }
    void setTotal(std::int64_t total);

    // The display path of the folder being exported, creatingImageText, or "".
    const std::string& currentFolder() const { return currentFolder_; }
    void setCurrentFolder(std::string currentFolder);

    bool stopRequested() const { return stopRequested_; }
    void setStopRequested(bool stopRequested);

    const std::optional<ExportReport>& report() const { return report_; }
    void setReport(std::optional<ExportReport> report);

    const std::optional<std::filesystem::path>& exportRoot() const { return exportRoot_; }
    void setExportRoot(std::optional<std::filesystem::path> exportRoot);

    const std::optional<std::filesystem::path>& mountPoint() const { return mountPoint_; }
    void setMountPoint(std::optional<std::filesystem::path> mountPoint);

    bool ejected() const { return ejected_; }
    void setEjected(bool ejected);

    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> errorMessage);

    bool errorIsPermission() const { return errorIsPermission_; }
    void setErrorIsPermission(bool errorIsPermission);

    // Directory of the last chosen location; where the next save panel opens.
    const std::optional<std::filesystem::path>& lastDirectory() const { return lastDirectory_; }
    void setLastDirectory(std::optional<std::filesystem::path> lastDirectory) {
        lastDirectory_ = std::move(lastDirectory);
    }

    // ---- further observable state ----

    // The run's estimated time left as the extract screen shows it ("About 12
    // minutes left"), or none: before a few batches are done and outside a run.
    const std::optional<std::string>& timeLeft() const { return timeLeft_; }
    void setTimeLeft(std::optional<std::string> timeLeft);

    // A detach of the disk image is under way; "Eject Disk Image" is disabled
    // meanwhile and ejectImage refuses to start another.
    bool ejecting() const { return ejecting_; }
    // An export run is under way (from startExtract until its finish).
    bool exporting() const { return exporting_; }
    // The earlier export's disk image is attached (read-only) for the scan
    // or the run under way, or is being ejected after it.
    bool earlierImageAttached() const { return earlierMount_.has_value(); }
    // Whether the last run's "Export Report.md" was written.
    bool reportSaved() const { return reportSaved_; }
    // What the welcome screen says about disk images that a Quillmere which
    // ended mid-run (killed, crashed) left open, and that this start ejected
    // (or could not): one sentence for each, naming where it was open.
    const std::optional<std::string>& strandedImageNotice() const { return strandedImageNotice_; }

    // ---- derived values ----

    // passwordTooShortText, passwordsDontMatchText, or none. Always none for
    // the folder destination.
    std::optional<std::string> passwordProblem() const;
    // The earlier export is a disk image (a ".sparseimage" that isn't a
    // folder), which needs its password.
    bool earlierIsImage() const;
    // The chosen location lies inside the earlier export's folder: making
    // the new export there would change the earlier one.
    bool locationInEarlier() const;
    // A location is chosen, the passwords are fine, the location isn't
    // inside the earlier export, and no scan runs.
    bool canScan() const;
    // The report file of the last run, when it was saved; else none.
    std::optional<std::filesystem::path> reportURL() const;
    // "Notes Export " and the date stamp of now; for the disk image followed
    // by ".sparseimage".
    std::string defaultExportName() const;

    // ---- operations ----

    // Shows the save panel for the current destination; on OK, useLocation.
    // `window` is the key window (a QWidget) or null.
    void chooseLocation(QObject* window = nullptr);
    // Adopts a chosen location (made fresh, with ".sparseimage" for the disk
    // image) and starts its location check.
    void useLocation(const std::filesystem::path& url);
    // `url` if nothing exists there (links are not followed), otherwise a new
    // free name beside it.
    std::filesystem::path freshLocation(const std::filesystem::path& url) const;
    // "yyyy-MM-dd HHmm" in the en_US_POSIX locale and the system's time zone.
    static std::string dateStamp(std::chrono::system_clock::time_point date);
    // Shows the open panel for an earlier export; on OK, useEarlierExport.
    // `window` is the key window (a QWidget) or null.
    void chooseEarlierExport(QObject* window = nullptr);
    // Adopts an earlier export and checks it as far as it can now: a folder's
    // manifest is read and decoded (earlierProblem says why it can't be
    // used); an image can only be opened with its password, by the scan.
    void useEarlierExport(const std::filesystem::path& url);
    // Back to a full export: the earlier export, its password, problem and counts go.
    void clearEarlierExport();
    // The open panel that chooseEarlierExport shows.
    void setOpenPanel(std::shared_ptr<OpenPanel> openPanel);
    // One step back from scan or destination; clears the error.
    void back();
    // Shows the error's description in the banner; marks it as a permission
    // problem exactly for the Notes bridge's notAuthorized failure.
    void showError(const std::exception& error);
    void showError(std::exception_ptr error);

    // Starts the scan when canScan.
    void scanNotes();
    // Opens the Automation pane of the privacy settings.
    void openPrivacySettings();
    // Starts the export run; only on the scan step, with a plan and a
    // location, while no scan and no run is under way.
    void startExtract();
    // Ejects the mounted disk image, unless a detach is already running.
    void ejectImage();
    // Back to welcome with the run and location fields reset.
    void startOver();
    // Every way of quitting: the report screen's Quit, closing the window, the
    // application's Quit, a signal. During a run it stops the run as Stop
    // does, but at once: the script host's run is ended, the notes that did
    // not come through are listed as not reached (quitMidRunText), and the
    // report is saved. Then, while the disk image this run mounted is still
    // attached, it ejects it (or waits for the eject under way) and calls
    // `quitApplication` once it is ejected. If that eject fails, the banner
    // says so (quitEjectFailedText), the application stays open, and the next
    // call quits at once; with `evenIfEjectFails` (the system asked us to
    // end) it quits all the same. Without a mounted image it quits at once.
    void quit(std::function<void()> quitApplication, bool evenIfEjectFails = false);
    // Whether quitting now would eject the image first: on the report step,
    // with the image this run mounted still attached, unless an eject for
    // quitting failed already or the application is shutting down.
    bool ejectsBeforeQuit() const;
    // Whether quitting now has work to do before the application may go: a
    // run to finish, or the image to eject. Not once shutDown has run.
    bool quitWaits() const;
    // For the run, before each batch: estimates timeLeft from the pace of
    // the batches so far, on the model's clock.
    void batchStarting();
    // For the application's quit during a run: ends the running tool and
    // removes the run's work folder at once. Safe to call at any time.
    void shutDown();

    // No task of the model (location check, scan, run, eject) is pending.
    bool idle() const { return pendingTasks_ == 0; }

signals:
    void stepChanged();
    void destinationChanged();
    void passwordChanged();
    void passwordAgainChanged();
    void includeRecentlyDeletedChanged();
    void locationChanged();
    void warningsChanged();
    void scanningChanged();
    void planChanged();
    void doneChanged();
    void totalChanged();
    void currentFolderChanged();
    void stopRequestedChanged();
    void reportChanged();
    void exportRootChanged();
    void mountPointChanged();
    void ejectedChanged();
    void errorMessageChanged();
    void errorIsPermissionChanged();
    void ejectingChanged();
    void exportingChanged();
    void timeLeftChanged();
    void strandedImageNoticeChanged();
    void earlierExportChanged();
    void earlierPasswordChanged();
    void earlierProblemChanged();
    void earlierCountsChanged();
    // After every change of an observable field.
    void changed();
    // A task of the model ended (tests wait on idle()).
    void taskEnded();

private:
    class TaskCounter;

    QCoro::Task<void> checkLocation(std::filesystem::path location, bool isImage, std::uint64_t token);
    QCoro::Task<void> runScan();
    QCoro::Task<void> runExport(ExportPlan plan, std::filesystem::path target);
    QCoro::Task<void> detachImage(std::filesystem::path mountPoint);
    QCoro::Task<void> ejectStranded(std::vector<std::filesystem::path> mountPoints);
    // What opening the earlier export found: its manifest, or why it can't
    // be used; and where its disk image is mounted when one was attached.
    struct EarlierOpening {
        std::optional<ExportManifest> manifest;
        std::optional<std::string> problem;
        // The top of the earlier export: the folder, or the image's volume.
        std::filesystem::path root;
        std::optional<std::filesystem::path> mountPoint;
    };
    // Reads and decodes the manifest at the top of `earlier`, a folder, or
    // of its volume once the image is attached read-only with `password`.
    // Never throws; works on the tools it is given only.
    static QCoro::Task<EarlierOpening> openEarlier(Tools tools, std::filesystem::path earlier, Secret password);
    // The folder's manifest, or why it can't be used.
    static EarlierOpening readEarlierFolder(FileSystem& fileSystem, const std::filesystem::path& folder);
    // Ejects the earlier export's image attached for the run, when there is
    // one; a failure is said in the banner.
    void ejectEarlier();
    QCoro::Task<void> detachEarlier(std::filesystem::path mountPoint);
    // Detaches the image mounted at mountPoint, again after ejectPause (on
    // the tools' clock) while the tool answers busy, ejectAttempts times at
    // most; throws the last failure. Every eject goes through here, whoever
    // asks for it. It works on the tools it is given and never on the
    // model, so it may go on after the model is gone.
    static QCoro::Task<void> detachWhenFree(Tools tools, std::filesystem::path mountPoint);
    // The screens' side of the run under way: its progress, Stop, leaving.
    ExportRun::Progress runProgress();
    void finishRun(ExportRun& run);
    std::chrono::system_clock::time_point now() const;
    void setEjecting(bool ejecting);
    void setExporting(bool exporting);
    void setReportSaved(bool saved);
    void notify(void (ExportModel::*signal)());
    void quitIfEjected();
    void continueLeaving();

    Tools tools_;
    std::shared_ptr<SavePanel> savePanel_;
    std::shared_ptr<OpenPanel> openPanel_;

    Step step_ = Step::welcome;
    Destination destination_ = Destination::encryptedImage;
    Secret password_;
    Secret passwordAgain_;
    bool includeRecentlyDeleted_ = false;
    std::optional<std::filesystem::path> location_;
    std::vector<std::string> warnings_;
    bool scanning_ = false;
    std::optional<ExportPlan> plan_;
    std::int64_t done_ = 0;
    std::int64_t total_ = 0;
    std::string currentFolder_;
    bool stopRequested_ = false;
    std::optional<ExportReport> report_;
    std::optional<std::filesystem::path> exportRoot_;
    std::optional<std::filesystem::path> mountPoint_;
    bool ejected_ = false;
    std::optional<std::string> errorMessage_;
    bool errorIsPermission_ = false;
    std::optional<std::filesystem::path> lastDirectory_;
    std::optional<std::filesystem::path> earlierExport_;
    Secret earlierPassword_;
    std::optional<std::string> earlierProblem_;
    std::optional<EarlierExport::Counts> earlierCounts_;
    // Where the earlier export's image is attached for the scan or the run, until it is ejected.
    std::optional<std::filesystem::path> earlierMount_;
    // What quits the application once the earlier export's image is ejected.
    std::function<void()> quitAfterEarlier_;

    std::optional<std::string> timeLeft_;
    std::optional<std::string> strandedImageNotice_;
    TimeLeft timeLeftEstimate_;
    bool ejecting_ = false;
    bool exporting_ = false;
    bool reportSaved_ = false;
    bool shuttingDown_ = false;
    // What quits the application once the eject that Quit started has ended.
    std::function<void()> quitAfterEject_;
    // The eject that Quit started failed: the next Quit quits.
    bool quitEjectFailed_ = false;
    // Quit came during a run: once the run has finished, the quit goes on.
    bool leavingRun_ = false;
    // The quit under way ends the application even if the eject fails.
    bool quitEvenIfEjectFails_ = false;
    // Cancels the scan's wait for Notes to start when the model goes away.
    CancellationToken scanCancel_;
    std::uint64_t locationCheckToken_ = 0;
    int pendingTasks_ = 0;
    // Cleared when the model is being destroyed; tasks hold a copy and stop
    // touching the model once it is false.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The work folder of the run under way, for shutDown.
    std::optional<std::filesystem::path> activeWorkFolder_;
};

} // namespace quillmere
