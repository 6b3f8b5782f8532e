#pragma once
// Helpers for the export run's tests: plans made by hand, the export
// script's answers, a file system that fails where a test says, and the
// invariant every finished run keeps.
#include "ModelFixture.h"

#include "core/PosixFileSystem.h"
#include "tests/support/ExportAnswers.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

// The real file system, except that the operations a test names fail with
// an errno value of its choice.
class FaultyFileSystem final : public PosixFileSystem {
public:
    // Given the full path of the directory or file to create; an errno value to fail with, or 0.
    std::function<int(const std::filesystem::path&)> failCreateDirectory = [](const std::filesystem::path&) {
        return 0;
    };
    std::function<int(const std::filesystem::path&)> failWriteFile = [](const std::filesystem::path&) { return 0; };
    std::function<int(const std::filesystem::path&)> failOpenFile = [](const std::filesystem::path&) { return 0; };
    std::function<int(const std::filesystem::path&)> failCloneFile = [](const std::filesystem::path&) { return 0; };

    void createDirectory(const std::filesystem::path& base, const std::filesystem::path& relative) override;
    void writeFile(const std::filesystem::path& base, const std::filesystem::path& relative,
                   std::span<const std::uint8_t> bytes, const Dates& dates) override;
    void flush(const std::filesystem::path& base) override;
    Descriptor openFile(const std::filesystem::path& base, const std::filesystem::path& relative) override;
    bool cloneFile(int source, const std::filesystem::path& base, const std::filesystem::path& relative,
                   const Dates& dates) override;

    // What went to the disk, in order: "write <relative path>" for each file
    // written, "flush" for each flush.
    std::vector<std::string> events;
};

// A plan folder with `count` notes whose ids are prefix1, prefix2, ...
ExportPlan::Folder planFolder(std::vector<std::string> path, std::string displayPath, int count,
                              const std::string& prefix);

class RunFixture : public ModelFixture {
protected:
    RunFixture();

    // Each requested id gets `noteFor(id)`; nothing means the id is left out of the answer.
    void answerWith(std::function<std::optional<NoteAnswer>(const std::string& id)> noteFor);

    // Puts the model on the scan step with this plan and a chosen location,
    // for the current destination.
    void prepare(ExportPlan plan, std::string_view name = "Export");
    // startExtract, then waits until the run and every other task ended.
    void runToEnd(ExportPlan plan);
    void waitForIdle() {
        ASSERT_TRUE(waitUntil([&] { return model().idle(); }));
    }

    // The ids sent to the export script, in order, over all calls.
    std::vector<std::string> requestedIds() const;
    // The work folders given to the export script.
    std::vector<std::string> workFolders() const;

    // complete + partial + locked + errors with a title + notes not reached
    // equals total, and done + not reached too; notes are not reached only
    // in a run that stopped early; no note id appears twice, and the last run
    // asked for none twice. Checked again after every test that ends with a
    // report.
    void expectInvariant();
    void TearDown() override;

    // The destination prepare chooses.
    ExportModel::Destination destination = ExportModel::Destination::folder;
    std::shared_ptr<FaultyFileSystem> faultyFileSystem = std::make_shared<FaultyFileSystem>();
};

} // namespace quillmere::testing
