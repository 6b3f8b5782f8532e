#include "core/UniqueNamer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

TEST(UniqueNamer, NumbersRepeatedNamesFromTwo) {
    UniqueNamer namer;
    EXPECT_EQ(namer.claim("Notes", ""), "Notes");
    EXPECT_EQ(namer.claim("Notes", ""), "Notes 2");
    EXPECT_EQ(namer.claim("Notes", ""), "Notes 3");
    // Case does not count, and the number is put on the stem as passed.
    EXPECT_EQ(namer.claim("notes", ""), "notes 4");
    EXPECT_EQ(namer.claim("NOTES 2", ""), "NOTES 2 2");
}

TEST(UniqueNamer, ComposedAndDecomposedFormsCollide) {
    UniqueNamer namer;
    EXPECT_EQ(namer.claim("Caf\xC3\xA9", ""), "Caf\xC3\xA9");
    EXPECT_EQ(namer.claim("Cafe\xCC\x81", ""), "Cafe\xCC\x81 2");
    EXPECT_EQ(namer.claim("CAF\xC3\x89", ""), "CAF\xC3\x89 3");
    // Full lower-case mapping: the sharp s' capital and a dotted capital I.
    EXPECT_EQ(namer.claim("Stra\xC3\x9F"
                          "e",
                          ""),
              "Stra\xC3\x9F"
              "e");
    EXPECT_EQ(namer.claim("STRA\xE1\xBA\x9E"
                          "E",
                          ""),
              "STRA\xE1\xBA\x9E"
              "E 2");
}

TEST(UniqueNamer, ExtensionsAreSeparateNames) {
    UniqueNamer namer;
    EXPECT_EQ(namer.claim("photo", "jpg"), "photo");
    EXPECT_EQ(namer.claim("photo", "jpg"), "photo 2");
    EXPECT_EQ(namer.claim("photo", "JPG"), "photo 3");
    EXPECT_EQ(namer.claim("photo", "png"), "photo");
    EXPECT_EQ(namer.claim("photo", ""), "photo");
    EXPECT_EQ(namer.claim("photo.jpg", ""), "photo.jpg 2");
}

TEST(UniqueNamer, NotesTakeTheirFileAndFolder) {
    UniqueNamer reserved({"Work"});
    EXPECT_EQ(reserved.claimNote("Work"), "Work 2");
    EXPECT_EQ(reserved.claimNote("work"), "work 3");

    UniqueNamer namer;
    EXPECT_EQ(namer.claimNote("Plan"), "Plan");
    EXPECT_EQ(namer.claimNote("Plan"), "Plan 2");
    EXPECT_EQ(namer.claim("Plan", ""), "Plan 3");
    EXPECT_EQ(namer.claim("Plan", "md"), "Plan 3");

    UniqueNamer folderOnly;
    EXPECT_EQ(folderOnly.claimNote("Plan"), "Plan");
    EXPECT_EQ(folderOnly.claim("Plan", ""), "Plan 2");

    UniqueNamer fileOnly;
    EXPECT_EQ(fileOnly.claim("Trip 2", "md"), "Trip 2");
    EXPECT_EQ(fileOnly.claimNote("Trip"), "Trip");
    EXPECT_EQ(fileOnly.claimNote("Trip"), "Trip 3");

    // Peeking tells what the next claim gives and takes nothing.
    UniqueNamer peeked({"Plan 2"});
    EXPECT_EQ(peeked.peekNote("Plan"), "Plan");
    EXPECT_EQ(peeked.peekNote("Plan"), "Plan");
    EXPECT_EQ(peeked.claimNote("Plan"), "Plan");
    EXPECT_EQ(peeked.peekNote("plan"), "plan 3");
    EXPECT_EQ(peeked.claimNote("plan"), "plan 3");
    EXPECT_EQ(peeked.peekNote("plan"), "plan 4");
}

TEST(UniqueNamer, ReservedNamesAreTaken) {
    UniqueNamer top({"Export Report.md"});
    EXPECT_EQ(top.claim("Export Report.md", ""), "Export Report.md 2");
    EXPECT_EQ(top.claim("Export Report", "md"), "Export Report 2");
    EXPECT_EQ(top.claim("export report", ""), "export report");
    EXPECT_EQ(UniqueNamer(std::vector<std::string>{}).claim("Export Report.md", ""), "Export Report.md");
}

TEST(UniqueNamer, NumbersSkipNamesTakenOtherwise) {
    // The remembered counter must never hide a free name: names taken
    // between two requests, under another stem, push the number on.
    UniqueNamer namer({"a", "a 2"});
    EXPECT_EQ(namer.claim("a", ""), "a 3");
    EXPECT_EQ(namer.claim("a 4", ""), "a 4");
    EXPECT_EQ(namer.claim("a", ""), "a 5");
    EXPECT_EQ(namer.claim("A", ""), "A 6");
    EXPECT_EQ(namer.claimNote("a"), "a 7");
    EXPECT_EQ(namer.claim("a", "md"), "a");
}

TEST(UniqueNamer, ManyEqualTitlesGetConsecutiveNumbers) {
    UniqueNamer namer({"Untitled 5"});
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        names.push_back(namer.claimNote("Untitled"));
    }
    EXPECT_EQ(names[0], "Untitled");
    EXPECT_EQ(names[1], "Untitled 2");
    EXPECT_EQ(names[3], "Untitled 4");
    EXPECT_EQ(names[4], "Untitled 6");
    EXPECT_EQ(names.back(), "Untitled 20001");
    EXPECT_EQ(namer.used.size(), 1 + 2 * 20000u);
}

} // namespace
} // namespace quillmere
