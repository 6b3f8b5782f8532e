#include "core/ExportPlan.h"

#include "core/UnicodeText.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

ScanFolder folder(std::string id, std::string name, std::optional<std::string> parentId = std::nullopt,
                  std::vector<std::string> noteIds = {}, std::int64_t otherCount = 0,
                  std::optional<std::string> error = std::nullopt) {
    ScanFolder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.parentId = std::move(parentId);
    for (auto& noteId : noteIds) {
        f.notes.push_back({std::move(noteId), false});
    }
    f.otherCount = otherCount;
    f.error = std::move(error);
    return f;
}

ScanAccount account(std::string id, std::string name, std::vector<ScanFolder> folders) {
    return {std::move(id), std::move(name), std::move(folders)};
}

ScanResult scanOf(std::vector<ScanAccount> accounts) {
    return {std::move(accounts)};
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i > 0 ? std::string(separator) : "") + items[i];
    }
    return text;
}

// One line per planned folder: "path | display path | note ids | child names".
std::vector<std::string> outline(const ExportPlan& plan) {
    std::vector<std::string> lines;
    for (const auto& f : plan.folders) {
        std::vector<std::string> ids;
        for (const auto& note : f.notes) {
            ids.push_back(note.id);
        }
        const std::string notes = ids.empty() ? "" : joined(ids, ",") + " ";
        lines.push_back(joined(f.path, "/") + " | " + f.displayPath + " | " + notes + "| " + joined(f.childNames, ","));
    }
    return lines;
}

using Lines = std::vector<std::string>;

TEST(ExportPlan, RebuildsTheTreeInPreOrderWithPathsDisplayPathsAndChildNames) {
    // Children may come before their parents in Notes' flat list.
    const auto scan = scanOf({account("acct", "iCloud",
                                      {
                                          folder("plans", "Plans", "work", {"n3"}),
                                          folder("notes", "Notes", "acct", {"n1", "n2"}),
                                          folder("work", "Work: 2024", std::nullopt, {}),
                                          folder("q1", "Q1", "plans", {"n4"}),
                                          folder("home", "Home", "work", {}),
                                      }),
                              account("local", "On My Mac", {folder("misc", "Misc", "local", {"n5"})})});
    const ExportPlan plan(scan, false);
    EXPECT_EQ(outline(plan), (Lines{
                                 "iCloud/Notes | iCloud / Notes | n1,n2 | ",
                                 "iCloud/Work- 2024 | iCloud / Work: 2024 | | Plans,Home",
                                 "iCloud/Work- 2024/Plans | iCloud / Work: 2024 / Plans | n3 | Q1",
                                 "iCloud/Work- 2024/Plans/Q1 | iCloud / Work: 2024 / Plans / Q1 | n4 | ",
                                 "iCloud/Work- 2024/Home | iCloud / Work: 2024 / Home | | ",
                                 "On My Mac/Misc | On My Mac / Misc | n5 | ",
                             }));
    EXPECT_EQ(plan.folders[1].id, "work");
    EXPECT_EQ(plan.accountCount, 2);
    EXPECT_TRUE(plan.skipped.empty());
    EXPECT_EQ(plan.skippedNoteCount, 0);
}

TEST(ExportPlan, FoldersThatDoNotFitTheTreeBecomeTopLevel) {
    const auto scan = scanOf({
        account("a1", "iCloud",
                {
                    folder("self", "Self", "self"),
                    folder("orphan", "Orphan", "nowhere"),
                    folder("elsewhere", "Elsewhere", "other-top"),
                    folder("dup", "First", std::nullopt, {"n1"}),
                    folder("dup", "Second", std::nullopt, {"n2"}),
                    folder("child", "Child", "dup"),
                }),
        account("a2", "Gmail", {folder("other-top", "Other")}),
    });
    const ExportPlan plan(scan, false);
    // A second folder with an id already seen is dropped whole (its note too).
    EXPECT_EQ(outline(plan), (Lines{
                                 "iCloud/Self | iCloud / Self | | ",
                                 "iCloud/Orphan | iCloud / Orphan | | ",
                                 "iCloud/Elsewhere | iCloud / Elsewhere | | ",
                                 "iCloud/First | iCloud / First | n1 | Child",
                                 "iCloud/First/Child | iCloud / First / Child | | ",
                                 "Gmail/Other | Gmail / Other | | ",
                             }));
}

// Parents that form a loop are reachable from no top-level folder; each loop
// is cut at its first folder in Notes' order, which becomes top-level.
TEST(ExportPlan, FoldersInAParentLoopAreExportedNotLost) {
    struct Case {
        const char* name;
        std::vector<ScanFolder> folders;
        Lines expected;
        Lines skipped;
    };
    const Case cases[] = {
        {"two folders",
         {folder("top", "Top", std::nullopt, {"n0"}), folder("a", "A", "b", {"n1"}), folder("b", "B", "a", {"n2"})},
         {"iCloud/Top | iCloud / Top | n0 | ", "iCloud/A | iCloud / A | n1 | B", "iCloud/A/B | iCloud / A / B | n2 | "},
         {}},
        {"three folders, a branch hanging off the loop",
         {folder("c", "C", "b"), folder("x", "X", "a", {"n9"}), folder("a", "A", "c"), folder("b", "B", "a")},
         {"iCloud/C | iCloud / C | | A", "iCloud/C/A | iCloud / C / A | | X,B",
          "iCloud/C/A/X | iCloud / C / A / X | n9 | ", "iCloud/C/A/B | iCloud / C / A / B | | "},
         {}},
        {"a branch listed before its loop becomes top-level first",
         {folder("x", "X", "a", {"n9"}), folder("a", "A", "b"), folder("b", "B", "a")},
         {"iCloud/X | iCloud / X | n9 | ", "iCloud/A | iCloud / A | | B", "iCloud/A/B | iCloud / A / B | | "},
         {}},
        {"two loops and a tree in between",
         {folder("a", "A", "b"), folder("b", "B", "a"), folder("t", "T"), folder("c", "C", "c2"),
          folder("c2", "C", "c")},
         {"iCloud/T | iCloud / T | | ", "iCloud/A | iCloud / A | | B", "iCloud/A/B | iCloud / A / B | | ",
          "iCloud/C | iCloud / C | | C", "iCloud/C/C | iCloud / C / C | | "},
         {}},
        {"a skipped Recently Deleted folder keeps what is below it out",
         {folder("rd", "Recently Deleted", "a", {"n1"}), folder("a", "A", "rd", {"n2"}), folder("t", "T")},
         {"iCloud/T | iCloud / T | | "},
         {"iCloud / Recently Deleted (Recently Deleted)"}},
        {"a loop entered through its other folder",
         {folder("a", "A", "rd", {"n2"}), folder("rd", "Recently Deleted", "a", {"n1"})},
         {"iCloud/A | iCloud / A | n2 | "},
         {"iCloud / A / Recently Deleted (Recently Deleted)"}},
    };
    for (const auto& c : cases) {
        const ExportPlan plan(
            scanOf({account("acct", "iCloud", c.folders), account("next", "Next", {folder("n", "N")})}), false);
        Lines expected = c.expected;
        expected.push_back("Next/N | Next / N | | ");
        EXPECT_EQ(outline(plan), expected) << c.name;
        EXPECT_EQ(plan.skipped, c.skipped) << c.name;
    }
}

TEST(ExportPlan, SkipsSmartFoldersButNotFoldersWhoseListingFailed) {
    const auto scan = scanOf({account("acct", "iCloud",
                                      {
                                          folder("smart", "All iCloud", std::nullopt, {}, 3),
                                          folder("parent", "Projects", std::nullopt, {}, 3),
                                          folder("kid", "Kid", "parent", {"n1"}),
                                          folder("empty", "Empty", std::nullopt, {}, 0),
                                          folder("broken", "Broken", std::nullopt, {}, 5, "Notes got an error."),
                                          folder("rd", "Recently Deleted", std::nullopt, {}, 2),
                                      })});
    for (const bool include : {false, true}) {
        const ExportPlan plan(scan, include);
        EXPECT_EQ(outline(plan), (Lines{
                                     "iCloud/Projects | iCloud / Projects | | Kid",
                                     "iCloud/Projects/Kid | iCloud / Projects / Kid | n1 | ",
                                     "iCloud/Empty | iCloud / Empty | | ",
                                     "iCloud/Broken | iCloud / Broken | | ",
                                 }));
        EXPECT_EQ(plan.folders[3].error, "Notes got an error.");
        // An empty Recently Deleted folder that lists other items counts as a smart folder.
        EXPECT_EQ(plan.skipped,
                  (Lines{"iCloud / All iCloud (Smart Folder)", "iCloud / Recently Deleted (Smart Folder)"}));
        EXPECT_EQ(plan.skippedNoteCount, 0);
    }
}

TEST(ExportPlan, LeavesOutRecentlyDeletedUnlessAsked) {
    const auto scan = scanOf({account("acct", "iCloud",
                                      {
                                          folder("rd", " Recently Deleted ", std::nullopt, {"n1", "n2"}),
                                          folder("rd-kid", "Inside", "rd", {"n3"}),
                                          folder("archive", "Archive", std::nullopt, {"n4"}),
                                          folder("rd2", "Zuletzt gelöscht", "archive", {"n5"}, 4),
                                      })});
    const ExportPlan without(scan, false);
    EXPECT_EQ(outline(without), (Lines{"iCloud/Archive | iCloud / Archive | n4 | "}));
    EXPECT_EQ(without.skipped, (Lines{"iCloud /  Recently Deleted  (Recently Deleted)",
                                      "iCloud / Archive / Zuletzt gelöscht (Recently Deleted)"}));
    // Their own notes only: the child folder's note is neither counted nor listed.
    EXPECT_EQ(without.skippedNoteCount, 3);
    EXPECT_EQ(without.noteCount(), 1);

    const ExportPlan with(scan, true);
    EXPECT_EQ(outline(with), (Lines{
                                 "iCloud/Recently Deleted | iCloud /  Recently Deleted  | n1,n2 | Inside",
                                 "iCloud/Recently Deleted/Inside | iCloud /  Recently Deleted  / Inside | n3 | ",
                                 "iCloud/Archive | iCloud / Archive | n4 | Zuletzt gelöscht",
                                 "iCloud/Archive/Zuletzt gelöscht | iCloud / Archive / Zuletzt gelöscht | n5 | ",
                             }));
    EXPECT_TRUE(with.skipped.empty());
    EXPECT_EQ(with.skippedNoteCount, 0);
}

TEST(ExportPlan, RecognisesRecentlyDeletedInEveryLanguageAndForm) {
    struct Case {
        const char* name;
        bool expected;
    };
    const Case cases[] = {
        {"Recently Deleted", true},
        {" recently deleted ", true},
        {"\tRecently Deleted\t", true},
        {"\u00a0Recently Deleted\u3000", true},
        {"RECENTLY DELETED", true},
        {"ZULETZT GELÖSCHT", true},
        {"zuletzt gelo\u0308scht", true},
        {"Supprime\u0301s re\u0301cemment", true},
        {"SUPPRIMÉS RÉCEMMENT", true},
        {"Excluídos Recentemente", true},
        {"Äskettäin poistetut", true},
        {"Ostatnio usunięte", true},
        {"Недавно удаленные", true},
        {"НЕДАВНО УДАЛЁННЫЕ", true},
        {"Недавно удале\u0308нные", true},
        {"最近删除", true},
        {"最近刪除", true},
        {"最近削除した項目", true},
        {"최근 삭제된 항목", true},
        {"Nylig slettet", true},
        {"Recently Deleted 2", false},
        {"Recently\nDeleted", false},
        {"\nRecently Deleted", false},
        {"Recently Deleted\u2028", false},
        {"Recently  Deleted", false},
        {"Recently Deleted.", false},
        {"Deleted", false},
        {"", false},
        {"\xff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExportPlan::isRecentlyDeleted(c.name), c.expected) << c.name;
    }
}

TEST(ExportPlan, DirectoryNamesAreCleanedAndUniqueWhileDisplayPathsStayAsInNotes) {
    const auto scan = scanOf({
        account("a1", "iCloud",
                {folder("w1", "Work"), folder("w2", "work"), folder("w3", "WORK 2"), folder("c1", "Caf\u00e9"),
                 folder("c2", "Cafe\u0301"), folder("blank", "  "), folder("dots", "..")}),
        account("a2", "iCloud", {folder("x", "Work")}),
        account("a3", "Export Report.md", {}),
        account("a4", "  ", {folder("y", "Y")}),
        account("a5", "Account", {folder("z", "Z")}),
    });
    const ExportPlan plan(scan, false);
    EXPECT_EQ(outline(plan), (Lines{
                                 // Two accounts named "iCloud": each is shown by its directory.
                                 "iCloud/Work | iCloud / Work | | ",
                                 "iCloud/work 2 | iCloud / work | | ",
                                 "iCloud/WORK 2 2 | iCloud / WORK 2 | | ",
                                 // Names that look the same are shown by their directories.
                                 "iCloud/Caf\u00e9 | iCloud / Caf\u00e9 | | ",
                                 "iCloud/Cafe\u0301 2 | iCloud / Cafe\u0301 2 | | ",
                                 "iCloud/Untitled Folder | iCloud /    | | ",
                                 "iCloud/Untitled Folder 2 | iCloud / .. | | ",
                                 "iCloud 2/Work | iCloud 2 / Work | | ",
                                 "Account/Y |    / Y | | ",
                                 "Account 2/Z | Account / Z | | ",
                             }));
    EXPECT_EQ(plan.accountCount, 5);
}

TEST(ExportPlan, AnAccountWithoutFoldersStillTakesItsNameAndTheReportsNameIsTaken) {
    const ExportPlan plan(
        scanOf({account("a", "Export Report.md", {}), account("b", "export report.md", {folder("f", "F")}),
                account("c", "Gmail", {}), account("d", "Gmail", {folder("g", "G")})}),
        false);
    EXPECT_EQ(outline(plan),
              (Lines{"export report.md 3/F | export report.md / F | | ", "Gmail 2/G | Gmail 2 / G | | "}));
    EXPECT_EQ(plan.accountCount, 4);
    EXPECT_EQ(plan.folderCount(), 2);
}

// Accounts whose names are the same (in Notes' eyes: the same text once
// composed) are shown by the directory each got, in every display path and
// skipped line; an account whose name is its own keeps it.
TEST(ExportPlan, AccountsThatShareANameAreShownByTheirDirectory) {
    const auto scan = scanOf({
        account("a1", "Caf\u00e9", {folder("n1", "Notes"), folder("s1", "All", std::nullopt, {}, 4)}),
        account("a2", "Cafe\u0301", {folder("n2", "Notes"), folder("r2", "Recently Deleted")}),
        account("a3", "caf\u00e9", {folder("n3", "Notes")}),
        account("a4", "Work/Home", {folder("n4", "Notes")}),
        account("a5", "Work/Home", {folder("n5", "Notes")}),
    });
    const ExportPlan plan(scan, false);
    EXPECT_EQ(outline(plan), (Lines{
                                 "Caf\u00e9/Notes | Caf\u00e9 / Notes | | ",
                                 "Cafe\u0301 2/Notes | Cafe\u0301 2 / Notes | | ",
                                 "caf\u00e9 3/Notes | caf\u00e9 / Notes | | ",
                                 "Work-Home/Notes | Work-Home / Notes | | ",
                                 "Work-Home 2/Notes | Work-Home 2 / Notes | | ",
                             }));
    EXPECT_EQ(plan.skipped,
              (Lines{"Caf\u00e9 / All (Smart Folder)", "Cafe\u0301 2 / Recently Deleted (Recently Deleted)"}));
}

// Sibling folders whose names look the same (the same text once composed)
// are shown by the directory each got, in their display paths, their
// children's and the skipped lines below them; names that differ only in
// case, and look-alikes that are not siblings, stay as Notes shows them.
TEST(ExportPlan, SiblingFoldersThatLookTheSameAreShownByTheirDirectory) {
    const auto scan = scanOf({account(
        "a", "iCloud",
        {folder("nfc", "Caf\u00e9", std::nullopt, {"n1"}), folder("nfd", "Cafe\u0301", std::nullopt, {"n2"}),
         folder("kid", "Menu", "nfd", {"n3"}), folder("rd", "Recently Deleted", "nfd"), folder("same1", "Trip: Porto"),
         folder("same2", "Trip: Porto"), folder("case", "caf\u00e9"), folder("deep", "Caf\u00e9", "same1")})});
    const ExportPlan plan(scan, false);
    EXPECT_EQ(outline(plan), (Lines{
                                 "iCloud/Caf\u00e9 | iCloud / Caf\u00e9 | n1 | ",
                                 "iCloud/Cafe\u0301 2 | iCloud / Cafe\u0301 2 | n2 | Menu",
                                 "iCloud/Cafe\u0301 2/Menu | iCloud / Cafe\u0301 2 / Menu | n3 | ",
                                 "iCloud/Trip- Porto | iCloud / Trip- Porto | | Caf\u00e9",
                                 "iCloud/Trip- Porto/Caf\u00e9 | iCloud / Trip- Porto / Caf\u00e9 | | ",
                                 "iCloud/Trip- Porto 2 | iCloud / Trip- Porto 2 | | ",
                                 "iCloud/caf\u00e9 3 | iCloud / caf\u00e9 | | ",
                             }));
    EXPECT_EQ(plan.skipped, (Lines{"iCloud / Cafe\u0301 2 / Recently Deleted (Recently Deleted)"}));
    // No two folders of the plan share a display path.
    std::set<std::string> shown;
    for (const auto& f : plan.folders) {
        EXPECT_TRUE(shown.insert(UnicodeText::toNFC(f.displayPath)).second) << f.displayPath;
    }
}

// A folder whose parent is in another account comes in both accounts' lists
// (as the parent's child there, and in its own account's list of every
// folder): it is planned once, where it comes first, with its notes, and its
// children with it.
TEST(ExportPlan, AFolderListedInTwoAccountsIsPlannedOnce) {
    const auto scan = scanOf({
        account("one", "iCloud",
                {folder("p", "Parent", std::nullopt, {"n1"}), folder("x", "Cross parent", "p", {"n2", "n3"}),
                 folder("y", "Below it", "x", {"n4"})}),
        account("two", "iCloud",
                {folder("x", "Cross parent", std::nullopt, {"n2", "n3"}), folder("y", "Below it", "x", {"n4"}),
                 folder("own", "Own", std::nullopt, {"n5"})}),
    });
    const ExportPlan plan(scan, false);
    EXPECT_EQ(outline(plan), (Lines{
                                 "iCloud/Parent | iCloud / Parent | n1 | Cross parent",
                                 "iCloud/Parent/Cross parent | iCloud / Parent / Cross parent | n2,n3 | Below it",
                                 "iCloud/Parent/Cross parent/Below it | iCloud / Parent / Cross parent / Below it | "
                                 "n4 | ",
                                 "iCloud 2/Own | iCloud 2 / Own | n5 | ",
                             }));
    EXPECT_EQ(plan.folderCount(), 4);
    EXPECT_EQ(plan.noteCount(), 5);
}

TEST(ExportPlan, PlacesEachNoteOnceInTheFirstFolderInPlanOrder) {
    // Plan order is pre-order: A, A's child C, then B, though B comes before C in Notes.
    const auto scan =
        scanOf({account("one", "iCloud",
                        {folder("a", "A", std::nullopt, {"n1", "n2", "n1"}),
                         folder("b", "B", std::nullopt, {"n2", "n3", "n4"}), folder("c", "C", "a", {"n3", "n5"})}),
                account("two", "Gmail", {folder("d", "D", std::nullopt, {"n4", "n5", "n6"})})});
    const ExportPlan plan(scan, false);
    EXPECT_EQ(outline(plan), (Lines{"iCloud/A | iCloud / A | n1,n2 | C", "iCloud/A/C | iCloud / A / C | n3,n5 | ",
                                    "iCloud/B | iCloud / B | n4 | ", "Gmail/D | Gmail / D | n6 | "}));
    EXPECT_EQ(plan.noteCount(), 6);
}

TEST(ExportPlan, CountsFoldersNotesAndLockedNotes) {
    ScanFolder locked = folder("f", "F", std::nullopt, {"n1", "n2", "n3"});
    locked.notes[1].locked = true;
    const ExportPlan plan(scanOf({account("a", "iCloud", {locked}), account("b", "Empty", {})}), false);
    EXPECT_EQ(plan.noteCount(), 3);
    EXPECT_EQ(plan.lockedCount(), 1);
    EXPECT_EQ(plan.folderCount(), 1);
    EXPECT_EQ(plan.accountCount, 2);
    EXPECT_TRUE(plan.folders[0].notes[1].locked);

    const ExportPlan noFolders(scanOf({account("a", "iCloud", {}), account("b", "Gmail", {})}), false);
    EXPECT_EQ(noFolders.folderCount(), 0);
    EXPECT_EQ(noFolders.noteCount(), 0);
    EXPECT_EQ(noFolders.accountCount, 2);

    const ExportPlan empty(ScanResult{}, true);
    EXPECT_EQ(empty, ExportPlan());
    EXPECT_EQ(empty.accountCount, 0);
}

// "f" + std::to_string(i), written so that GCC 12's -Wrestrict at -O3 has nothing to misread.
std::string numbered(std::string_view prefix, int number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

TEST(ExportPlan, WalksADeepChainOfFolders) {
    constexpr int depth = 2000;
    std::vector<ScanFolder> folders;
    for (int i = 0; i < depth; ++i) {
        folders.push_back(folder(numbered("f", i), "F", i > 0 ? std::optional(numbered("f", i - 1)) : std::nullopt,
                                 {numbered("n", i)}));
    }
    const ExportPlan plan(scanOf({account("a", "iCloud", std::move(folders))}), false);
    ASSERT_EQ(plan.folderCount(), depth);
    const auto& last = plan.folders.back();
    EXPECT_EQ(last.path.size(), static_cast<std::size_t>(depth) + 1);
    EXPECT_EQ(last.displayPath.size(), std::string("iCloud").size() + depth * std::string(" / F").size());
    EXPECT_EQ(last.id, numbered("f", depth - 1));
    EXPECT_TRUE(last.childNames.empty());
    EXPECT_EQ(plan.folders.front().childNames, Lines{"F"});
}

// The size of a large library: 5,000 folders and 200,000 notes, some listed in two folders.
TEST(ExportPlan, BuildsALargeLibrary) {
    ScanResult scan;
    for (int a = 0; a < 2; ++a) {
        auto& acct = scan.accounts.emplace_back();
        acct.id = "acct" + std::to_string(a);
        acct.name = a == 0 ? "iCloud" : "On My Mac";
        for (int f = 0; f < 2500; ++f) {
            ScanFolder& sf = acct.folders.emplace_back();
            sf.id = acct.id + "-f" + std::to_string(f);
            sf.name = "Folder " + std::to_string(f % 500);
            if (f % 10 != 0) {
                sf.parentId = acct.id + "-f" + std::to_string(f - f % 10);
            }
            for (int n = 0; n < 40; ++n) {
                const int id = (a * 2500 + f) * 40 + n;
                sf.notes.push_back({"note" + std::to_string(id), n % 7 == 0});
            }
            // Every fifth folder also lists ten notes of the folder before it.
            if (f % 5 == 4) {
                for (int n = 0; n < 10; ++n) {
                    sf.notes.push_back({"note" + std::to_string((a * 2500 + f - 1) * 40 + n), false});
                }
            }
        }
    }
    const ExportPlan plan(scan, false);
    EXPECT_EQ(plan.folderCount(), 5000);
    EXPECT_EQ(plan.noteCount(), 200000);
    EXPECT_EQ(plan.lockedCount(), 5000 * 6);
    EXPECT_EQ(plan.folders[1].displayPath, "iCloud / Folder 0 / Folder 1");
    EXPECT_EQ(plan.folders[10].path, (Lines{"iCloud", "Folder 10"}));
    // "Folder 0" is the name of five top-level folders of each account.
    EXPECT_EQ(plan.folders[500].path, (Lines{"iCloud", "Folder 0 2"}));
}

} // namespace
} // namespace quillmere
