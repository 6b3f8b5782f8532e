#pragma once
#include "model/ExportModel.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeOpenPanel.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeSavePanel.h"
#include "tests/support/FakeToolServices.h"
#include "tests/support/Gate.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <memory>

namespace quillmere::testing {

// A model wired to fresh substitute tools, with a private directory whose
// "Desktop", "home" and "tmp" stand for the user's directories.
// An instant in the local time zone, as the date stamp shows it.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute);

class ModelFixture : public ::testing::Test {
protected:
    ModelFixture();

    // The model, made on first use so a test can set up its tools first.
    ExportModel& model();
    bool hasModel() const { return model_ != nullptr; }
    void destroyModel() { model_.reset(); }

    // Chooses a location named `name` in the Desktop (for the current destination),
    // with valid passwords, and waits for its check.
    void chooseValidLocation(std::string_view name = "Export");

    const std::filesystem::path& root() const { return directory.path(); }
    std::filesystem::path desktop() const { return root() / "Desktop"; }
    std::filesystem::path temporary() const { return root() / "tmp"; }

    TemporaryDirectory directory;
    std::shared_ptr<FakeNotes> notes = std::make_shared<FakeNotes>();
    std::shared_ptr<FakeDiskImage> diskImage = std::make_shared<FakeDiskImage>();
    std::shared_ptr<FakeLocation> location = std::make_shared<FakeLocation>();
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeSavePanel> panel = std::make_shared<FakeSavePanel>();
    std::shared_ptr<FakeOpenPanel> openPanel = std::make_shared<FakeOpenPanel>();
    std::shared_ptr<FileSystem> fileSystem;

private:
    std::unique_ptr<ExportModel> model_;
};

} // namespace quillmere::testing
