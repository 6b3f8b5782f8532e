#include "ModelFixture.h"

#include <ctime>

namespace quillmere::testing {

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

ModelFixture::ModelFixture() {
    std::filesystem::create_directories(desktop());
    std::filesystem::create_directories(root() / "home");
    std::filesystem::create_directories(temporary());
    std::filesystem::create_directories(root() / "volumes");
    platform->home = (root() / "home").string();
    platform->desktop = desktop().string();
    platform->temporary = temporary().string();
    diskImage->mountBase = root() / "volumes";
    clock->current = localTime(2024, 3, 7, 9, 15);
    // What these tests' tools answered before any test says otherwise: Notes
    // runs, and the export script returns no notes.
    platform->running = {true};
    notes->exportAnswer = [](const std::vector<std::string>&) { return std::string("{\"notes\":[]}"); };
}

ExportModel& ModelFixture::model() {
    if (!model_) {
        ExportModel::Tools tools{notes, diskImage, location, platform, clock, fileSystem};
        model_ = std::make_unique<ExportModel>(tools, panel);
        model_->setOpenPanel(openPanel);
    }
    return *model_;
}

void ModelFixture::chooseValidLocation(std::string_view name) {
    model().setPassword(Secret("correct horse"));
    model().setPasswordAgain(Secret("correct horse"));
    model().useLocation(desktop() / std::string(name));
    ASSERT_TRUE(waitUntil([&] { return model().idle(); }));
}

} // namespace quillmere::testing
