#include "RunFixture.h"

#include <set>
#include <system_error>

namespace quillmere::testing {

void FaultyFileSystem::createDirectory(const std::filesystem::path& base, const std::filesystem::path& relative) {
    if (int error = failCreateDirectory(base / relative)) {
        throw std::system_error(error, std::generic_category());
    }
    PosixFileSystem::createDirectory(base, relative);
}

void FaultyFileSystem::writeFile(const std::filesystem::path& base, const std::filesystem::path& relative,
                                 std::span<const std::uint8_t> bytes, const Dates& dates) {
    if (int error = failWriteFile(base / relative)) {
        throw std::system_error(error, std::generic_category());
    }
    PosixFileSystem::writeFile(base, relative, bytes, dates);
    events.push_back("write " + relative.string());
}

Descriptor FaultyFileSystem::openFile(const std::filesystem::path& base, const std::filesystem::path& relative) {
    if (int error = failOpenFile(base / relative)) {
        throw std::system_error(error, std::generic_category());
    }
    return PosixFileSystem::openFile(base, relative);
}

bool FaultyFileSystem::cloneFile(int source, const std::filesystem::path& base, const std::filesystem::path& relative,
                                 const Dates& dates) {
    if (int error = failCloneFile(base / relative)) {
        throw std::system_error(error, std::generic_category());
    }
    return PosixFileSystem::cloneFile(source, base, relative, dates);
}

void FaultyFileSystem::flush(const std::filesystem::path& base) {
    PosixFileSystem::flush(base);
    events.push_back("flush");
}

ExportPlan::Folder planFolder(std::vector<std::string> path, std::string displayPath, int count,
                              const std::string& prefix) {
    ExportPlan::Folder folder;
    folder.id = displayPath;
    folder.path = std::move(path);
    folder.displayPath = std::move(displayPath);
    for (int i = 1; i <= count; ++i) {
        folder.notes.push_back({prefix + std::to_string(i), false});
    }
    return folder;
}

RunFixture::RunFixture() {
    fileSystem = faultyFileSystem;
    answerWith([](const std::string& id) { return plainNote(id); });
}

void RunFixture::answerWith(std::function<std::optional<NoteAnswer>(const std::string& id)> noteFor) {
    notes->exportAnswer = [noteFor](const std::vector<std::string>& arguments) {
        std::vector<NoteAnswer> answer;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            if (auto note = noteFor(arguments[i])) {
                answer.push_back(*note);
            }
        }
        return batchJSON(answer);
    };
}

void RunFixture::prepare(ExportPlan plan, std::string_view name) {
    model().setDestination(destination);
    chooseValidLocation(name);
    model().setPlan(std::move(plan));
    model().setStep(ExportModel::Step::scan);
}

void RunFixture::runToEnd(ExportPlan plan) {
    prepare(std::move(plan));
    model().startExtract();
    waitForIdle();
}

std::vector<std::string> RunFixture::requestedIds() const {
    std::vector<std::string> ids;
    for (const auto& call : notes->runCalls) {
        ids.insert(ids.end(), call.begin() + 1, call.end());
    }
    return ids;
}

std::vector<std::string> RunFixture::workFolders() const {
    std::vector<std::string> folders;
    for (const auto& call : notes->runCalls) {
        folders.push_back(call.at(0));
    }
    return folders;
}

namespace {

// The id a test note's report title names: "Note <id>" or "(note <id>)".
std::optional<std::string> idFromTitle(std::string_view title) {
    if (title.starts_with("Note ")) {
        return std::string(title.substr(5));
    }
    if (title.starts_with("(note ") && title.ends_with(")")) {
        return std::string(title.substr(6, title.size() - 7));
    }
    return std::nullopt;
}

} // namespace

void RunFixture::expectInvariant() {
    ExportModel& m = model();
    ASSERT_TRUE(m.report());
    const ExportReport& report = *m.report();
    std::int64_t titledErrors = 0;
    for (const auto& problem : report.errors) {
        titledErrors += problem.title ? 1 : 0;
    }
    const auto notReached = static_cast<std::int64_t>(report.notReached.size());
    if (!report.stoppedEarly) {
        EXPECT_EQ(notReached, 0) << "notes not reached in a run that ran to the end";
    }
    EXPECT_EQ(m.done() + notReached, m.total());
    EXPECT_EQ(static_cast<std::int64_t>(report.complete.size() + report.partial.size() + report.locked.size()) +
                  titledErrors + notReached,
              m.total());
    for (const auto& problem : report.notReached) {
        EXPECT_TRUE(problem.title);
        EXPECT_EQ(problem.reason, "The export stopped before this note.");
    }

    std::multiset<std::string> ids;
    auto add = [&](std::string_view title) {
        if (auto id = idFromTitle(title)) {
            ids.insert(*id);
        }
    };
    for (const auto* list : {&report.complete, &report.partial, &report.locked}) {
        for (const auto& note : *list) {
            add(note.title);
        }
    }
    for (const auto* list : {&report.errors, &report.notReached}) {
        for (const auto& problem : *list) {
            if (problem.title) {
                add(*problem.title);
            }
        }
    }
    for (const auto& id : ids) {
        EXPECT_EQ(ids.count(id), 1u) << id << " is reported more than once";
    }
    // Each run has a work folder of its own: the last run's calls name its.
    if (notes->runCalls.empty()) {
        return;
    }
    const std::string lastRun = notes->runCalls.back().at(0);
    // A note is asked for once in a batch, and at most once more alone (when
    // its batch failed and its notes were read again one by one).
    std::multiset<std::string> inBatches;
    std::multiset<std::string> alone;
    for (const auto& call : notes->runCalls) {
        if (call.at(0) != lastRun) {
            continue;
        }
        auto& requested = call.size() == 2 ? alone : inBatches;
        for (std::size_t i = 1; i < call.size(); ++i) {
            EXPECT_EQ(requested.count(call[i]), 0u) << call[i] << " was requested twice";
            requested.insert(call[i]);
        }
    }
}

void RunFixture::TearDown() {
    if (hasModel() && model().report() && !HasFatalFailure()) {
        SCOPED_TRACE("the accounting of the last run");
        expectInvariant();
    }
}

} // namespace quillmere::testing
