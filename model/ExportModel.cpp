#include "model/ExportModel.h"

#include "core/ErrorReasons.h"
#include "core/PosixFileSystem.h"
#include "core/UnicodeText.h"
#include "model/ModelTasks.h"
#include "model/WorkFolder.h"
#include "tools/NotesBridge.h"
#include "tools/PlatformServices.h"
#include "tools/ToolServices.h"

#include <QCoreApplication>

#include <stdexcept>
#include <system_error>
#include <utility>

namespace quillmere {

namespace {

// Assigns and tells whether the value changed.
template <typename T> bool assignIfChanged(T& field, T value) {
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

} // namespace

ExportModel::ExportModel(Tools tools, std::shared_ptr<SavePanel> savePanel, QObject* parent)
    : QObject(parent), tools_(std::move(tools)), savePanel_(std::move(savePanel)) {
    if (!tools_.fileSystem) {
        tools_.fileSystem = std::make_shared<PosixFileSystem>();
    }
    // What a Quillmere that was killed mid-run left in the temporary directory.
    // A disk image such a run had mounted is still open, readable by anyone:
    // it is ejected, and the welcome screen says so.
    if (tools_.platform) {
        std::vector<std::filesystem::path> stranded;
        WorkFolder::removeStale(tools_.platform->temporaryDirectory(), &stranded);
        std::erase_if(stranded, [](const std::filesystem::path& mount) {
            std::error_code error;
            return !std::filesystem::is_directory(mount, error);
        });
        if (!stranded.empty() && tools_.diskImage) {
            ejectStranded(std::move(stranded));
        }
    }
    // Quitting mid-run must not leave the work folder's plaintext behind.
    if (auto* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &ExportModel::shutDown);
    }
    // The eject that Quit waits for ends as a task.
    connect(this, &ExportModel::taskEnded, this, &ExportModel::quitIfEjected);
}

ExportModel::~ExportModel() {
    // Tasks resumed from here on leave the model alone.
    *alive_ = false;
    shutDown();
}

QCoro::Task<void> ExportModel::ejectStranded(std::vector<std::filesystem::path> mountPoints) {
    TaskCounter task(*this);
    Tools tools = tools_;
    std::string notice;
    for (const auto& mountPoint : mountPoints) {
        std::exception_ptr failure;
        try {
            co_await detachWhenFree(tools, mountPoint);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!task.alive()) {
            co_return;
        }
        if (!notice.empty()) {
            notice += ' ';
        }
        const std::string where = "\u201C" + mountPoint.string() + "\u201D";
        if (failure) {
            notice += "Quillmere ended during an export and left its disk image open at " + where +
                      ", and it couldn't be ejected: " + errorText(failure) + " Eject it in Finder.";
        } else {
            notice += "Quillmere ended during an export and left its disk image open at " + where +
                      ". It is ejected now, so its notes need the password again.";
        }
    }
    strandedImageNotice_ = std::move(notice);
    notify(&ExportModel::strandedImageNoticeChanged);
}

void ExportModel::setSavePanel(std::shared_ptr<SavePanel> savePanel) {
    savePanel_ = std::move(savePanel);
}

void ExportModel::notify(void (ExportModel::*signal)()) {
    (this->*signal)();
    emit changed();
}

// ---- setters ----

void ExportModel::setStep(Step step) {
    if (assignIfChanged(step_, step)) {
        notify(&ExportModel::stepChanged);
    }
}

void ExportModel::setDestination(Destination destination) {
    if (!assignIfChanged(destination_, destination)) {
        return;
    }
    notify(&ExportModel::destinationChanged);
    setLocation(std::nullopt);
    setWarnings({});
}

void ExportModel::setPassword(Secret password) {
    if (password_.view() == password.view()) {
        return;
    }
    password_ = std::move(password);
    notify(&ExportModel::passwordChanged);
}

void ExportModel::setPasswordAgain(Secret passwordAgain) {
    if (passwordAgain_.view() == passwordAgain.view()) {
        return;
    }
    passwordAgain_ = std::move(passwordAgain);
    notify(&ExportModel::passwordAgainChanged);
}

void ExportModel::setIncludeRecentlyDeleted(bool include) {
    if (assignIfChanged(includeRecentlyDeleted_, include)) {
        notify(&ExportModel::includeRecentlyDeletedChanged);
    }
}

void ExportModel::setLocation(std::optional<std::filesystem::path> location) {
    if (assignIfChanged(location_, std::move(location))) {
        // A location check still under way answers for the old location.
        ++locationCheckToken_;
        notify(&ExportModel::locationChanged);
    }
}

void ExportModel::setWarnings(std::vector<std::string> warnings) {
    if (assignIfChanged(warnings_, std::move(warnings))) {
        notify(&ExportModel::warningsChanged);
    }
}

void ExportModel::setScanning(bool scanning) {
    if (assignIfChanged(scanning_, scanning)) {
        notify(&ExportModel::scanningChanged);
    }
}

void ExportModel::setPlan(std::optional<ExportPlan> plan) {
    if (!plan_ && !plan) {
        return;
    }
    plan_ = std::move(plan);
    notify(&ExportModel::planChanged);
}

void ExportModel::setDone(std::int64_t done) {
    if (assignIfChanged(done_, done)) {
        notify(&ExportModel::doneChanged);
    }
}

void ExportModel::setTotal(std::int64_t total) {
    if (assignIfChanged(total_, total)) {
        notify(&ExportModel::totalChanged);
    }
}

void ExportModel::setCurrentFolder(std::string currentFolder) {
    if (assignIfChanged(currentFolder_, std::move(currentFolder))) {
        notify(&ExportModel::currentFolderChanged);
    }
}

void ExportModel::setStopRequested(bool stopRequested) {
    if (assignIfChanged(stopRequested_, stopRequested)) {
        notify(&ExportModel::stopRequestedChanged);
    }
}

void ExportModel::setReport(std::optional<ExportReport> report) {
    if (!report_ && !report) {
        return;
    }
    report_ = std::move(report);
    notify(&ExportModel::reportChanged);
}

void ExportModel::setExportRoot(std::optional<std::filesystem::path> exportRoot) {
    if (assignIfChanged(exportRoot_, std::move(exportRoot))) {
        notify(&ExportModel::exportRootChanged);
    }
}

void ExportModel::setMountPoint(std::optional<std::filesystem::path> mountPoint) {
    if (assignIfChanged(mountPoint_, std::move(mountPoint))) {
        notify(&ExportModel::mountPointChanged);
    }
}

void ExportModel::setEjected(bool ejected) {
    if (assignIfChanged(ejected_, ejected)) {
        notify(&ExportModel::ejectedChanged);
    }
}

void ExportModel::setErrorMessage(std::optional<std::string> errorMessage) {
    if (assignIfChanged(errorMessage_, std::move(errorMessage))) {
        notify(&ExportModel::errorMessageChanged);
    }
}

void ExportModel::setErrorIsPermission(bool errorIsPermission) {
    if (assignIfChanged(errorIsPermission_, errorIsPermission)) {
        notify(&ExportModel::errorIsPermissionChanged);
    }
}

void ExportModel::setEjecting(bool ejecting) {
    if (assignIfChanged(ejecting_, ejecting)) {
        notify(&ExportModel::ejectingChanged);
    }
}

void ExportModel::setExporting(bool exporting) {
    if (assignIfChanged(exporting_, exporting)) {
        // Each run is measured from its own first batch.
        timeLeftEstimate_.reset();
        setTimeLeft(std::nullopt);
        notify(&ExportModel::exportingChanged);
        // However the run ended, a quit that waited for it goes on, once the
        // run's task has returned.
        if (!exporting && leavingRun_) {
            QMetaObject::invokeMethod(
                this, [this] { continueLeaving(); }, Qt::QueuedConnection);
        }
    }
}

void ExportModel::setTimeLeft(std::optional<std::string> timeLeft) {
    if (assignIfChanged(timeLeft_, std::move(timeLeft))) {
        notify(&ExportModel::timeLeftChanged);
    }
}

void ExportModel::setReportSaved(bool saved) {
    reportSaved_ = saved;
}

// ---- derived values ----

std::optional<std::string> ExportModel::passwordProblem() const {
    if (destination_ != Destination::encryptedImage) {
        return std::nullopt;
    }
    if (UnicodeText::characterCount(password_.view()) < static_cast<std::size_t>(minimumPasswordLength)) {
        return std::string(passwordTooShortText);
    }
    if (!canonicallyEqual(password_, passwordAgain_)) {
        return std::string(passwordsDontMatchText);
    }
    return std::nullopt;
}

bool ExportModel::canScan() const {
    return location_.has_value() && !passwordProblem() && !locationInEarlier() && !scanning_;
}

std::chrono::system_clock::time_point ExportModel::now() const {
    return tools_.clock ? tools_.clock->now() : std::chrono::system_clock::now();
}

// ---- operations ----

void ExportModel::back() {
    setErrorMessage(std::nullopt);
    if (step_ == Step::scan) {
        setStep(Step::destination);
    } else if (step_ == Step::destination) {
        setStep(Step::welcome);
    }
}

void ExportModel::showError(const std::exception& error) {
    const auto* failure = dynamic_cast<const NotesBridge::Failure*>(&error);
    setErrorMessage(std::string(error.what()));
    setErrorIsPermission(failure != nullptr && failure->kind() == NotesBridge::Failure::Kind::notAuthorized);
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string(unexpectedErrorText);
    }
}

std::string fileErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return ErrorReasons::forFileError(e.code());
    } catch (...) {
        return errorText(error);
    }
}

void ExportModel::showError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        showError(e);
    } catch (...) {
        showError(std::runtime_error(std::string(unexpectedErrorText)));
    }
}

void ExportModel::startOver() {
    setStep(Step::welcome);
    setLocation(std::nullopt);
    // A check of the location before is dropped even if none was chosen.
    ++locationCheckToken_;
    setWarnings({});
    setPassword({});
    setPasswordAgain({});
    clearEarlierExport();
    setPlan(std::nullopt);
    setReport(std::nullopt);
    setExportRoot(std::nullopt);
    setMountPoint(std::nullopt);
    setEjected(false);
    setDone(0);
    setTotal(0);
    setCurrentFolder({});
    setTimeLeft(std::nullopt);
    setStopRequested(false);
    setErrorMessage(std::nullopt);
    setErrorIsPermission(false);
    // An eject still running belongs to the old image: its answer is dropped
    // because the mount point no longer matches.
    setEjecting(false);
    setReportSaved(false);
    // Quit waits for no eject of the old image any more.
    quitAfterEject_ = nullptr;
    quitEjectFailed_ = false;
}

bool ExportModel::ejectsBeforeQuit() const {
    return step_ == Step::report && mountPoint_ && !ejected_ && !quitEjectFailed_ && !shuttingDown_;
}

bool ExportModel::quitWaits() const {
    return !shuttingDown_ && (exporting_ || earlierMount_ || ejectsBeforeQuit());
}

void ExportModel::quit(std::function<void()> quitApplication, bool evenIfEjectFails) {
    quitEvenIfEjectFails_ = quitEvenIfEjectFails_ || evenIfEjectFails;
    if (exporting_ && !shuttingDown_) {
        // The first way of leaving is the one that quits in the end.
        if (!leavingRun_) {
            leavingRun_ = true;
            quitAfterEject_ = std::move(quitApplication);
        }
        // As Stop, but without waiting for the batch under way: the script
        // host's run ends now, and its notes are listed as not reached.
        setStopRequested(true);
        if (tools_.notes) {
            tools_.notes->stopRunningScripts();
        }
        return;
    }
    // The earlier export's image is being ejected after the run: the quit
    // goes on once it is (or couldn't be).
    if (earlierMount_ && !shuttingDown_) {
        if (!quitAfterEarlier_) {
            quitAfterEarlier_ = std::move(quitApplication);
        }
        return;
    }
    if (!ejectsBeforeQuit()) {
        quitAfterEject_ = nullptr;
        quitApplication();
        return;
    }
    // A second click while the eject runs changes nothing.
    quitAfterEject_ = std::move(quitApplication);
    if (!ejecting_) {
        ejectImage();
    }
}

void ExportModel::continueLeaving() {
    if (!leavingRun_ || exporting_) {
        return;
    }
    leavingRun_ = false;
    if (std::function<void()> quitApplication = std::exchange(quitAfterEject_, nullptr)) {
        quit(std::move(quitApplication));
    }
}

void ExportModel::quitIfEjected() {
    if (!quitAfterEject_ || ejecting_ || leavingRun_) {
        return;
    }
    std::function<void()> quitApplication = std::exchange(quitAfterEject_, nullptr);
    if (ejected_ || quitEvenIfEjectFails_) {
        quitApplication();
        return;
    }
    // The eject failed, and the plaintext is still mounted: say so and stay.
    quitEjectFailed_ = true;
    showError(std::runtime_error(std::string(quitEjectFailedText)));
}

void ExportModel::batchStarting() {
    setTimeLeft(timeLeftEstimate_.batchStarting(now(), done_, total_));
}

void ExportModel::shutDown() {
    shuttingDown_ = true;
    scanCancel_.cancel();
    if (exporting_ && tools_.notes) {
        tools_.notes->stopRunningScripts();
    }
    if (activeWorkFolder_) {
        removeWorkFolder(*activeWorkFolder_);
        activeWorkFolder_.reset();
    }
    // The earlier export's image, attached for the run: its detach is
    // started now (a model being destroyed no longer hears how it went).
    quitAfterEarlier_ = nullptr;
    if (std::optional<std::filesystem::path> earlier = std::exchange(earlierMount_, std::nullopt)) {
        if (tools_.diskImage) {
            detachEarlier(*earlier);
        }
    }
}

} // namespace quillmere
