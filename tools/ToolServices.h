#pragma once
// The interfaces through which the export model receives its tools, so that
// tests can substitute them, and the real implementations, which forward to
// NotesBridge, DiskImage and the location checks with the tool paths and
// resources of the application.
#include <cstdint>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/ScanRecords.h"
#include "tools/Clock.h"
#include "tools/NotesBridge.h"
#include "tools/Secret.h"
#include "tools/ToolPaths.h"

namespace quillmere {

class PlatformServices;

class NotesService {
public:
    virtual ~NotesService() = default;
    // Returns once Notes is running; throws NotesBridge::Failure or OperationCancelled.
    virtual QCoro::Task<> ensureNotesRunning(CancellationToken cancel = {}) = 0;
    // The decoded scan; throws NotesBridge::Failure or a launch error.
    virtual QCoro::Task<ScanResult> scan() = 0;
    // The export script's decoded answer for one batch; throws NotesBridge::Failure or a launch error.
    virtual QCoro::Task<ExportBatch> exportNotes(NotesBridge::ExportRequest request) = 0;
    // Is Notes running right now (the check before each batch)?
    virtual bool isNotesRunning() = 0;
    // Kills the script host runs in flight (the application is quitting).
    virtual void stopRunningScripts() = 0;
};

class DiskImageService {
public:
    virtual ~DiskImageService() = default;
    // Each throws DiskImage::Failure or a launch error.
    virtual QCoro::Task<> create(std::string imagePath, std::string volumeName, Secret password) = 0;
    // Returns the mount point.
    virtual QCoro::Task<std::string> attach(std::string imagePath, Secret password) = 0;
    virtual QCoro::Task<> detach(std::string mountPoint) = 0;
};

class LocationService {
public:
    virtual ~LocationService() = default;
    // The warnings for a chosen location (never fails).
    virtual QCoro::Task<std::vector<std::string>> locationWarnings(std::string location, bool isImage) = 0;
};

// The real services. platform and clock must outlive them.
class RealNotesService final : public NotesService {
public:
    RealNotesService(ToolPaths paths, PlatformServices& platform, Clock& clock);
    QCoro::Task<> ensureNotesRunning(CancellationToken cancel = {}) override;
    QCoro::Task<ScanResult> scan() override;
    QCoro::Task<ExportBatch> exportNotes(NotesBridge::ExportRequest request) override;
    bool isNotesRunning() override;
    void stopRunningScripts() override;

private:
    ToolPaths paths_;
    PlatformServices& platform_;
    Clock& clock_;
};

class RealDiskImageService final : public DiskImageService {
public:
    explicit RealDiskImageService(ToolPaths paths);
    QCoro::Task<> create(std::string imagePath, std::string volumeName, Secret password) override;
    QCoro::Task<std::string> attach(std::string imagePath, Secret password) override;
    QCoro::Task<> detach(std::string mountPoint) override;

private:
    ToolPaths paths_;
};

class RealLocationService final : public LocationService {
public:
    RealLocationService(ToolPaths paths, PlatformServices& platform);
    QCoro::Task<std::vector<std::string>> locationWarnings(std::string location, bool isImage) override;

private:
    ToolPaths paths_;
    PlatformServices& platform_;
};

} // namespace quillmere
