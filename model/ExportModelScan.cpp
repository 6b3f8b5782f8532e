// The scan: make sure Notes runs, ask it for every account, folder and note
// id, and turn the answer into the plan the scan screen summarises.
#include "model/ExportModel.h"

#include "model/ModelTasks.h"
#include "tools/PlatformServices.h"
#include "tools/ToolServices.h"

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
    setPlan(ExportPlan(*scan, includeRecentlyDeleted_));
    setScanning(false);
}

void ExportModel::openPrivacySettings() {
    if (tools_.platform) {
        tools_.platform->openURL(automationSettingsURL);
    }
}

} // namespace quillmere
