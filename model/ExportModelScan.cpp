// The scan: make sure Notes runs, ask it for every account, folder and note
// id, and turn the answer into the plan the scan screen summarises.
#include "model/ExportModel.h"

#include "model/ModelTasks.h"
#include "tools/PlatformServices.h"
#include "tools/ToolServices.h"

#include <functional>
#include <stdexcept>
#include <utility>

namespace quillmere {

namespace {

// Privacy & Security, its Automation section.
constexpr std::string_view automationSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

} // namespace

void ExportModel::scanNotes() {
    if (!canScan()) {
        return;
    }
    setStep(Step::scan);
    setScanning(true);
    setPlan(std::nullopt);
    setErrorMessage(std::nullopt);
    setErrorIsPermission(false);
    // Found again by this scan.
    setEarlierCounts(std::nullopt);
    if (earlierExport_) {
        setEarlierProblem(std::nullopt);
    }
    runScan();
}

QCoro::Task<void> ExportModel::runScan() {
    TaskCounter task(*this);
    std::shared_ptr<NotesService> notes = tools_.notes;
    scanCancel_ = CancellationToken();
    CancellationToken cancel = scanCancel_;

    std::exception_ptr failure;
    std::optional<ScanResult> scan;
    try {
        co_await notes->ensureNotesRunning(cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!task.alive() || shuttingDown_) {
        co_return;
    }
    if (!failure) {
        try {
            scan = co_await notes->scan();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!task.alive() || shuttingDown_) {
            co_return;
        }
    }
    if (failure) {
        showError(failure);
        setScanning(false);
        co_return;
    }
    // The flag as it is now, after the answer arrived: toggling it during the
    // scan takes effect.
    ExportPlan plan(*scan, includeRecentlyDeleted_);
    scan.reset();

    // The earlier export, when one is chosen: how many of the plan's notes
    // it can give. It never stops the scan: what goes wrong is said in
    // earlierProblem, and the export would take every note from Notes.
    if (std::optional<std::filesystem::path> earlier = earlierExport_) {
        Tools tools = tools_;
        EarlierOpening opening = co_await openEarlier(tools, *earlier, earlierPassword_.toNFC());
        if (opening.mountPoint) {
            // Read it and let it go: the run attaches it again. Meanwhile a
            // quit waits for it, and shutting down ejects it.
            if (task.alive()) {
                earlierMount_ = opening.mountPoint;
            }
            std::exception_ptr ejectFailure;
            try {
                co_await detachWhenFree(tools, *opening.mountPoint);
            } catch (...) {
                ejectFailure = std::current_exception();
            }
            if (task.alive()) {
                if (earlierMount_ == opening.mountPoint) {
                    earlierMount_.reset();
                }
                if (ejectFailure && !shuttingDown_) {
                    showError(std::runtime_error(std::string(earlierEjectFailedText) + errorText(ejectFailure)));
                }
                if (std::function<void()> quitApplication = std::exchange(quitAfterEarlier_, nullptr)) {
                    quit(std::move(quitApplication));
                }
            }
        }
        if (!task.alive() || shuttingDown_) {
            co_return;
        }
        // Chosen again, or cleared, meanwhile: the answer is not about it.
        if (earlierExport_ == earlier) {
            if (opening.manifest) {
                setEarlierCounts(EarlierExport(std::move(*opening.manifest)).counts(plan));
            } else {
                setEarlierProblem(std::move(opening.problem));
            }
        }
    }
    setPlan(std::move(plan));
    setScanning(false);
}

void ExportModel::openPrivacySettings() {
    if (tools_.platform) {
        tools_.platform->openURL(automationSettingsURL);
    }
}

} // namespace quillmere
