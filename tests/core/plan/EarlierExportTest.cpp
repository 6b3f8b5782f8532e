#include "core/EarlierExport.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

ExportManifest::Note entry(std::string id, std::string modified) {
    ExportManifest::Note note;
    note.id = std::move(id);
    note.title = "Groceries";
    note.folder = "iCloud/Notes";
    note.modified = std::move(modified);
    note.attachmentIds = {"a1", "a2"};
    note.listedAs = "Groceries";
    note.nameBase = "Groceries";
    note.markdownFile = "iCloud/Notes/Groceries.md";
    note.files = {{"iCloud/Notes/Groceries.md", std::string(64, '0')}};
    return note;
}

TEST(EarlierExport, ANoteIsUnchangedOnlyWhenEverythingItsExportDependsOnIsEqual) {
    const EarlierExport earlier(ExportManifest{"Quillmere 1.0.0", {entry("n1", "2024-03-05T14:07:09Z")}});
    const std::vector<ScanAttachment> attachments = {{"a1"}, {"a2", "Plan.pdf"}};
    const std::vector<ScanAttachment> reordered = {{"a2"}, {"a1"}};
    const std::vector<ScanAttachment> fewer = {{"a1"}};
    const EarlierExport::NoteState same{"n1", "2024-03-05T14:07:09Z", "Groceries", "iCloud/Notes", false, attachments};
    EXPECT_NE(earlier.unchanged(same), nullptr);

    // The same instant written in another zone is the same date.
    auto otherZone = same;
    otherZone.modified = "2024-03-05T15:07:09+01:00";
    EXPECT_NE(earlier.unchanged(otherZone), nullptr);

    const struct {
        const char* what;
        EarlierExport::NoteState state;
    } changed[] = {
        {"another id", {"n2", same.modified, same.title, same.folder, false, attachments}},
        {"a later date", {"n1", "2024-03-05T14:07:10Z", same.title, same.folder, false, attachments}},
        {"an earlier date", {"n1", "2020-01-01T00:00:00Z", same.title, same.folder, false, attachments}},
        {"no date", {"n1", std::nullopt, same.title, same.folder, false, attachments}},
        {"an unreadable date", {"n1", "yesterday", same.title, same.folder, false, attachments}},
        {"another title", {"n1", same.modified, "Groceries!", same.folder, false, attachments}},
        {"another folder", {"n1", same.modified, same.title, "iCloud/Work", false, attachments}},
        {"locked since", {"n1", same.modified, same.title, same.folder, true, attachments}},
        {"attachments reordered", {"n1", same.modified, same.title, same.folder, false, reordered}},
        {"an attachment fewer", {"n1", same.modified, same.title, same.folder, false, fewer}},
        {"attachments unknown", {"n1", same.modified, same.title, same.folder, false, std::nullopt}},
    };
    for (const auto& c : changed) {
        EXPECT_EQ(earlier.unchanged(c.state), nullptr) << c.what;
    }
}

TEST(EarlierExport, NotesWithoutADateOrListedTwiceAreNeverTaken) {
    ExportManifest manifest{"Quillmere 1.0.0",
                            {entry("twice", "2024-03-05T14:07:09Z"), entry("twice", "2024-03-05T14:07:09Z")}};
    ExportManifest::Note undated = entry("undated", "");
    undated.modified.reset();
    manifest.notes.push_back(undated);
    const EarlierExport earlier(manifest);
    const std::vector<ScanAttachment> attachments = {{"a1"}, {"a2"}};
    EXPECT_EQ(earlier.unchanged({"twice", "2024-03-05T14:07:09Z", "Groceries", "iCloud/Notes", false, attachments}),
              nullptr);
    EXPECT_EQ(earlier.unchanged({"undated", std::nullopt, "Groceries", "iCloud/Notes", false, attachments}), nullptr);
}

TEST(EarlierExport, ThePlanCountsWhatWouldBeTakenAndWhatNotesIsAskedFor) {
    ExportManifest manifest{"Quillmere 1.0.0", {}};
    manifest.notes.push_back(entry("same", "2024-03-05T14:07:09Z"));
    ExportManifest::Note untitled = entry("untitled", "2024-03-05T14:07:09Z");
    untitled.title = "Untitled";
    untitled.nameBase = "Untitled";
    untitled.markdownFile = "iCloud/Notes/Untitled.md";
    untitled.attachmentIds.clear();
    manifest.notes.push_back(untitled);
    ExportManifest::Note partial = entry("partial", "2024-03-05T14:07:09Z");
    partial.missing = {"Manual.pdf: Notes couldn't save it."};
    manifest.notes.push_back(partial);
    const EarlierExport earlier(manifest);

    const std::vector<ScanAttachment> attachments = {{"a1"}, {"a2"}};
    auto note = [&](std::string id, std::optional<std::string> name) {
        return ScanNote{std::move(id), false, std::move(name), "2024-03-05T14:07:09Z", attachments};
    };
    ExportPlan plan;
    plan.folders.push_back({"f1", {"iCloud", "Notes"}, "iCloud / Notes", {}, std::nullopt, {}});
    auto& notes = plan.folders.back().notes;
    notes.push_back(note("same", "Groceries"));
    // A note without a title is "Untitled" in the export, as in the earlier one.
    notes.push_back(ScanNote{"untitled", false, std::nullopt, "2024-03-05T14:07:09Z", std::vector<ScanAttachment>{}});
    // Partly exported before: asked again, Notes may give all of it now.
    notes.push_back(note("partial", "Groceries"));
    notes.push_back(note("new", "Groceries"));
    // Moved: another folder of the plan.
    plan.folders.push_back({"f2", {"iCloud", "Work"}, "iCloud / Work", {note("same2", "Groceries")}, std::nullopt, {}});
    manifest.notes.push_back(entry("same2", "2024-03-05T14:07:09Z"));
    const EarlierExport withMoved(manifest);

    EXPECT_EQ(earlier.counts(plan), (EarlierExport::Counts{.changed = 3, .taken = 2}));
    EXPECT_EQ(withMoved.counts(plan), (EarlierExport::Counts{.changed = 3, .taken = 2}));

    // A new note of the same title before an unchanged one takes its name:
    // the unchanged one would be "Groceries 2" now, so it is asked again.
    ExportPlan crowded = plan;
    auto& first = crowded.folders.front().notes;
    first.insert(first.begin(), note("newer", "  Groceries\n"));
    EXPECT_EQ(earlier.counts(crowded), (EarlierExport::Counts{.changed = 5, .taken = 1}));
}

TEST(EarlierExport, NotesGoneFromNotesAreListedInTheEarlierOrder) {
    const EarlierExport earlier(ExportManifest{
        "Quillmere 1.0.0",
        {entry("a", "2024-01-01T00:00:00Z"), entry("b", "2024-01-01T00:00:00Z"), entry("c", "2024-01-01T00:00:00Z")}});
    const auto gone = earlier.gone({"b", "new"});
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0]->id, "a");
    EXPECT_EQ(gone[1]->id, "c");
    EXPECT_TRUE(earlier.gone({"a", "b", "c"}).empty());
}

} // namespace
} // namespace quillmere
