#pragma once
// What the model's units share internally: the bookkeeping of a running task,
// and small helpers of the run.
#include "core/Descriptor.h"
#include "core/NoteWriter.h"
#include "model/ExportModel.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere {

// Shown for an error that carries no description of its own.
inline constexpr std::string_view unexpectedErrorText = "Something unexpected went wrong.";

// What a failure says to the user: its description, or unexpectedErrorText
// for anything thrown that is not a std::exception.
std::string errorText(const std::exception_ptr& error);

// The same for a failure of the export's folders and files: a file-system
// error says what happened and what to do (ErrorReasons).
std::string fileErrorText(const std::exception_ptr& error);

// Held by each of the model's tasks for its whole life: counts the task as
// pending, and tells it whether the model still exists. After every wait a
// task checks alive() before it touches the model again.
class ExportModel::TaskCounter {
public:
    explicit TaskCounter(ExportModel& model) : model_(&model), alive_(model.alive_) { ++model.pendingTasks_; }
    TaskCounter(const TaskCounter&) = delete;
    TaskCounter& operator=(const TaskCounter&) = delete;
    ~TaskCounter() {
        if (*alive_) {
            --model_->pendingTasks_;
            emit model_->taskEnded();
        }
    }

    bool alive() const { return *alive_; }

private:
    ExportModel* model_;
    std::shared_ptr<bool> alive_;
};

// What one export run owns while it goes.
struct ExportModel::RunState {
    // The plan, as it was when the run started.
    ExportPlan plan;
    // The top of the export: the new folder, or the mounted volume.
    std::filesystem::path root;
    // The report under construction.
    std::optional<ExportReport> report;
    // The private folder the export script saves attachments into, when it could be made.
    std::optional<std::filesystem::path> workFolder;
    // Its path, given to the export script also when it could not be made:
    // the script then saves no attachment, but the notes still come.
    std::filesystem::path workFolderPath;
    // The lock on the work folder, held until the run ends.
    std::optional<Descriptor> workFolderLock;
    // The saved attachment files the note writer has taken in this run.
    NoteWriter::UsedPaths usedPaths;
};

// Removes the run's work folder and everything in it; links inside are
// removed, never followed. Failures are ignored.
void removeWorkFolder(const std::filesystem::path& folder) noexcept;

} // namespace quillmere
