#include "ModelFixture.h"

namespace quillmere::testing {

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
}

ExportModel& ModelFixture::model() {
    if (!model_) {
        ExportModel::Tools tools{notes, diskImage, location, platform, clock, fileSystem};
        model_ = std::make_unique<ExportModel>(tools, panel);
    }
    return *model_;
}

void ModelFixture::chooseValidLocation(std::string_view name) {
    model().setPassword("correct horse");
    model().setPasswordAgain("correct horse");
    model().useLocation(desktop() / std::string(name));
    ASSERT_TRUE(waitUntil([&] { return model().idle(); }));
}

} // namespace quillmere::testing
