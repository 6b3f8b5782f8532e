#include "support/FakeTools.h"

#include "core/PosixFileSystem.h"

#include <QDir>

namespace quillmere::testing {

FakeTools::FakeTools()
    : notes(std::make_shared<FakeNotes>()), diskImage(std::make_shared<FakeDiskImage>()),
      location(std::make_shared<FakeLocation>()), platform(std::make_shared<FakePlatform>()),
      clock(std::make_shared<FakeClock>()), savePanel(std::make_shared<FakeSavePanel>()),
      openPanel(std::make_shared<FakeOpenPanel>()) {
    QDir(dir.path()).mkpath(QStringLiteral("tmp"));
    QDir(dir.path()).mkpath(QStringLiteral("volumes"));
    // A window shows an answer as soon as it is given, and the clock runs.
    notes->answersAtOnce = true;
    diskImage->answersAtOnce = true;
    location->answersAtOnce = true;
    diskImage->mountBase = home() / "volumes";
    platform->running = {true};
    platform->home = home().string();
    platform->desktop = home().string();
    platform->temporary = (home() / "tmp").string();
    clock->realTime = true;
}

ExportModel::Tools FakeTools::tools() const {
    ExportModel::Tools tools;
    tools.notes = notes;
    tools.diskImage = diskImage;
    tools.location = location;
    tools.platform = platform;
    tools.clock = clock;
    tools.fileSystem = std::make_shared<PosixFileSystem>();
    return tools;
}

std::unique_ptr<ExportModel> FakeTools::makeModel() const {
    auto model = std::make_unique<ExportModel>(tools(), savePanel);
    model->setOpenPanel(openPanel);
    return model;
}

ScanResult makeScan(const std::vector<int>& noteCounts, int locked) {
    ScanResult scan;
    ScanAccount account;
    account.id = "account";
    account.name = "iCloud";
    int next = 1;
    for (std::size_t f = 0; f < noteCounts.size(); ++f) {
        ScanFolder folder;
        folder.id = "folder" + std::to_string(f + 1);
        folder.name = f == 0 ? "Notes" : "Folder " + std::to_string(f + 1);
        for (int n = 0; n < noteCounts[f]; ++n, ++next) {
            folder.notes.push_back({"n" + std::to_string(next), next <= locked});
        }
        account.folders.push_back(std::move(folder));
    }
    scan.accounts.push_back(std::move(account));
    return scan;
}

} // namespace quillmere::testing
