#pragma once

// The substitute tools of the window tests: Notes, the disk-image tool, the
// location checks, the platform services and the clock, each answering at
// once from what the test sets, or holding its answer back until the test
// opens its gate, so a screen can be looked at while an operation runs.

#include "core/ScanRecords.h"
#include "model/ExportModel.h"
#include "tests/support/FakeOpenPanel.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeSavePanel.h"
#include "tests/support/FakeToolServices.h"

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <vector>

namespace quillmere::testing {

// Everything a model needs, in a temporary home directory of its own.
struct FakeTools {
    FakeTools();

    ExportModel::Tools tools() const;
    std::unique_ptr<ExportModel> makeModel() const;

    std::filesystem::path home() const { return std::filesystem::path(dir.path().toStdString()); }

    QTemporaryDir dir;
    std::shared_ptr<FakeNotes> notes;
    std::shared_ptr<FakeDiskImage> diskImage;
    std::shared_ptr<FakeLocation> location;
    std::shared_ptr<FakePlatform> platform;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<FakeSavePanel> savePanel;
    std::shared_ptr<FakeOpenPanel> openPanel;
};

// A scan of one account with one folder per entry of noteCounts, each
// holding that many notes ("n1", "n2", …); the first `locked` notes are locked.
ScanResult makeScan(const std::vector<int>& noteCounts, int locked = 0);

} // namespace quillmere::testing
