#include "tools/ToolServices.h"

#include <utility>

#include "tools/DiskImage.h"
#include "tools/LocationChecks.h"
#include "tools/NotesBridge.h"
#include "tools/PlatformServices.h"
#include "tools/ProcessRunner.h"

namespace quillmere {

RealNotesService::RealNotesService(ToolPaths paths, PlatformServices& platform, Clock& clock)
    : paths_(std::move(paths)), platform_(platform), clock_(clock) {
    // The script host goes on saving attachments for as long as it runs: it
    // must not outlive the application, even one that was killed.
    ProcessRunner::endWithApplication(paths_.scriptHost);
}

QCoro::Task<> RealNotesService::ensureNotesRunning(CancellationToken cancel) {
    return NotesBridge::ensureNotesRunning(platform_, clock_, std::move(cancel));
}

QCoro::Task<ScanResult> RealNotesService::scan() {
    return NotesBridge::scan(NotesBridge::Setup{paths_.scriptHost, paths_.resources});
}

QCoro::Task<ExportBatch> RealNotesService::exportNotes(NotesBridge::ExportRequest request) {
    return NotesBridge::exportNotes(NotesBridge::Setup{paths_.scriptHost, paths_.resources}, std::move(request));
}

bool RealNotesService::isNotesRunning() {
    return platform_.isApplicationRunning(NotesBridge::notesBundleIdentifier);
}

void RealNotesService::stopRunningScripts() {
    ProcessRunner::killRunning(paths_.scriptHost);
}

RealDiskImageService::RealDiskImageService(ToolPaths paths) : paths_(std::move(paths)) {}

QCoro::Task<> RealDiskImageService::create(std::string imagePath, std::string volumeName, Secret password) {
    return DiskImage::create(paths_.diskImageTool, std::move(imagePath), std::move(volumeName), std::move(password));
}

QCoro::Task<std::string> RealDiskImageService::attach(std::string imagePath, Secret password) {
    return DiskImage::attach(paths_.diskImageTool, std::move(imagePath), std::move(password));
}

QCoro::Task<> RealDiskImageService::detach(std::string mountPoint) {
    return DiskImage::detach(paths_.diskImageTool, std::move(mountPoint));
}

RealLocationService::RealLocationService(ToolPaths paths, PlatformServices& platform)
    : paths_(std::move(paths)), platform_(platform) {}

QCoro::Task<std::vector<std::string>> RealLocationService::locationWarnings(std::string location, bool isImage) {
    return quillmere::locationWarnings(std::move(location), isImage, paths_.fileVaultTool, platform_);
}

} // namespace quillmere
