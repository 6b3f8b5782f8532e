// The manifest every export writes at its top: the notes it wrote and the
// locked ones, each with its files and their hashes as they are on the disk.
#include "RunFixture.h"

#include "core/ExportManifest.h"
#include "tools/Sha256.h"

#include <gmock/gmock.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace quillmere::testing {
namespace {

using Step = ExportModel::Step;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr std::string_view date = "2024-03-05T14:07:09Z";

ExportPlan planOf(std::vector<ExportPlan::Folder> folders) {
    ExportPlan plan;
    plan.folders = std::move(folders);
    plan.accountCount = 1;
    return plan;
}

std::string contentOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string hashOf(const std::filesystem::path& path) {
    const std::string bytes = contentOf(path);
    return Sha256::hex(Sha256::of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

class Manifest : public RunFixture {
protected:
    // Every note of the answer carries `date` as its creation and modification date.
    void answerWithDates(std::function<std::optional<NoteAnswer>(const std::string& id)> noteFor) {
        notes->exportAnswer = [noteFor](const std::vector<std::string>& arguments) {
            std::vector<NoteAnswer> answer;
            for (std::size_t i = 1; i < arguments.size(); ++i) {
                if (auto note = noteFor(arguments[i])) {
                    answer.push_back(*note);
                }
            }
            return batchJSON(answer, date);
        };
    }

    std::filesystem::path exportRoot() const { return desktop() / "Export"; }

    ExportManifest readManifest() {
        auto decoded = ExportManifest::decode(contentOf(exportRoot() / std::string(ExportManifest::fileName)));
        if (auto* unusable = std::get_if<ExportManifest::Unusable>(&decoded)) {
            ADD_FAILURE() << unusable->reason;
            return {};
        }
        return std::get<ExportManifest>(std::move(decoded));
    }
};

// Written (complete, partial, with an attachment folder) and locked notes
// are listed; a note Notes gave no text for, one that couldn't be written,
// one left out of the answer and one never reached are not.
TEST_F(Manifest, ListsExactlyTheWrittenAndLockedNotesWithTheirFilesAndHashes) {
    const auto folderDir = exportRoot() / "A" / "F";
    faultyFileSystem->failWriteFile = [folderDir](const std::filesystem::path& path) {
        return path == folderDir / "Note unwritable.md" ? ENOSPC : 0;
    };
    answerWithDates([](const std::string& id) -> std::optional<NoteAnswer> {
        if (id == "locked") {
            return NoteAnswer{id, "Secret", true, std::nullopt, std::nullopt};
        }
        if (id == "picture") {
            return NoteAnswer{id, "Picture", false, "<div><img src=\"data:image/png;base64,iVBORw0KGgo=\"></div>", {}};
        }
        if (id == "partial") {
            return NoteAnswer{id, "Partial", false, "<div>Some</div>", "The attachments couldn't be listed."};
        }
        if (id == "noBody") {
            return NoteAnswer{id, "No body", false, std::nullopt, "The body can't be read."};
        }
        if (id == "leftOut") {
            return std::nullopt;
        }
        return plainNote(id);
    });
    ExportPlan::Folder folder = planFolder({"A", "F"}, "A / F", 0, "");
    for (const char* id : {"plain", "picture", "partial", "locked", "noBody", "unwritable", "leftOut"}) {
        folder.notes.push_back({id, std::string(id) == "locked"});
    }
    folder.notes[1].attachments = std::vector<ScanAttachment>{{"attachment-1"}, {"attachment-2"}};
    // Stopped before the second folder: its note is not reached.
    notes->running = [](std::size_t batchesSent) { return batchesSent < 1; };
    runToEnd(planOf({folder, planFolder({"B"}, "B", 1, "b")}));

    ASSERT_EQ(model().step(), Step::report);
    ASSERT_TRUE(model().report()->stoppedEarly);
    EXPECT_FALSE(model().errorMessage());
    const ExportManifest manifest = readManifest();
    EXPECT_TRUE(std::regex_match(manifest.writtenBy, std::regex("Quillmere [0-9]+\\.[0-9]+\\.[0-9]+")))
        << manifest.writtenBy;

    std::vector<std::string> ids;
    for (const auto& note : manifest.notes) {
        ids.push_back(note.id);
    }
    ASSERT_THAT(ids, ElementsAre("plain", "picture", "partial", "locked"));
    for (const auto& note : manifest.notes) {
        SCOPED_TRACE(note.id);
        EXPECT_EQ(note.folder, "A/F");
        EXPECT_EQ(note.created, std::string(date));
        EXPECT_EQ(note.modified, std::string(date));
        for (const auto& file : note.files) {
            EXPECT_EQ(file.sha256, hashOf(exportRoot() / file.path)) << file.path;
        }
    }

    const auto& plain = manifest.notes[0];
    EXPECT_EQ(plain.title, "Note plain");
    EXPECT_FALSE(plain.locked);
    EXPECT_EQ(plain.nameBase, "Note plain");
    EXPECT_EQ(plain.markdownFile, "A/F/Note plain.md");
    EXPECT_FALSE(plain.attachmentFolder);
    EXPECT_TRUE(plain.attachmentIds.empty());
    ASSERT_EQ(plain.files.size(), 1u);
    EXPECT_EQ(plain.files[0].path, "A/F/Note plain.md");

    const auto& picture = manifest.notes[1];
    EXPECT_THAT(picture.attachmentIds, ElementsAre("attachment-1", "attachment-2"));
    EXPECT_EQ(picture.markdownFile, "A/F/Picture.md");
    EXPECT_EQ(picture.attachmentFolder, "A/F/Picture");
    ASSERT_EQ(picture.files.size(), 2u);
    EXPECT_EQ(picture.files[0].path, "A/F/Picture.md");
    EXPECT_THAT(picture.files[1].path, StartsWith("A/F/Picture/"));

    const auto& partial = manifest.notes[2];
    EXPECT_EQ(partial.missing, model().report()->partial.at(0).missing);
    EXPECT_FALSE(partial.missing.empty());

    const auto& locked = manifest.notes[3];
    EXPECT_TRUE(locked.locked);
    EXPECT_EQ(locked.title, "Secret");
    EXPECT_FALSE(locked.markdownFile);
    EXPECT_TRUE(locked.files.empty());
    expectInvariant();
}

// A note whose file can't be read back is exported as usual but left out
// of the manifest, so a later export asks Notes for it again.
TEST_F(Manifest, ANoteWhoseFileCanNotBeHashedIsLeftOut) {
    const auto folderDir = exportRoot() / "F";
    faultyFileSystem->failOpenFile = [folderDir](const std::filesystem::path& path) {
        return path == folderDir / "Note n2.md" ? EACCES : 0;
    };
    runToEnd(planOf({planFolder({"F"}, "F", 3, "n")}));
    EXPECT_EQ(model().report()->complete.size(), 3u);
    const ExportManifest manifest = readManifest();
    ASSERT_EQ(manifest.notes.size(), 2u);
    EXPECT_EQ(manifest.notes[0].id, "n1");
    EXPECT_EQ(manifest.notes[1].id, "n3");
    expectInvariant();
}

// A manifest that can't be written leaves the export and its report as
// they are, and the banner says so; whatever held its name is untouched.
TEST_F(Manifest, AManifestThatCanNotBeWrittenIsSaidAndTheReportIsStillSaved) {
    faultyFileSystem->failWriteFile = [this](const std::filesystem::path& path) {
        return path == exportRoot() / std::string(ExportManifest::fileName) ? ENOSPC : 0;
    };
    runToEnd(planOf({planFolder({"F"}, "F", 2, "n")}));
    ExportModel& m = model();
    EXPECT_EQ(m.step(), Step::report);
    EXPECT_EQ(m.report()->complete.size(), 2u);
    ASSERT_TRUE(m.errorMessage());
    EXPECT_THAT(*m.errorMessage(), StartsWith(std::string(ExportRun::manifestNotSavedText)));
    EXPECT_EQ(m.reportURL(), exportRoot() / "Export Report.md");
    EXPECT_FALSE(std::filesystem::exists(exportRoot() / std::string(ExportManifest::fileName)));
    expectInvariant();
}

} // namespace
} // namespace quillmere::testing
