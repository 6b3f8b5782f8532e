#include "core/ExportManifest.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

ExportManifest sample() {
    ExportManifest manifest;
    manifest.writtenBy = "Quillmere 1.0.0";
    ExportManifest::Note full;
    full.id = "x-coredata://A/ICNote/p1";
    full.title = "Caf\xC3\xA9 \"menu\" \\ tab\there\nline";
    full.listedAs = "Caf\xC3\xA9 \"menu\" \\ tab here line";
    full.folder = "iCloud/Notes";
    full.created = "2024-03-05T14:07:09Z";
    full.modified = "2024-03-06T08:00:00.250+01:00";
    full.attachmentIds = {"att-1", "att-2"};
    full.nameBase = "Caf\xC3\xA9";
    full.markdownFile = "iCloud/Notes/Caf\xC3\xA9.md";
    full.attachmentFolder = "iCloud/Notes/Caf\xC3\xA9";
    full.missing = {"Attachment 2 (attachment: Notes couldn't save it)"};
    full.files = {{"iCloud/Notes/Caf\xC3\xA9.md", std::string(64, 'a')},
                  {"iCloud/Notes/Caf\xC3\xA9/photo.png", std::string(64, '0')}};
    ExportManifest::Note locked;
    locked.id = "p2";
    locked.title = "Secret";
    locked.folder = "iCloud/Notes";
    locked.locked = true;
    locked.nameBase = "Secret";
    manifest.notes = {full, locked};
    return manifest;
}

TEST(ExportManifest, ReadsBackWhatItWrote) {
    const ExportManifest manifest = sample();
    const auto decoded = ExportManifest::decode(manifest.json());
    ASSERT_TRUE(std::holds_alternative<ExportManifest>(decoded));
    EXPECT_EQ(std::get<ExportManifest>(decoded), manifest);

    const auto empty = ExportManifest::decode(ExportManifest{"Quillmere 1.0.0", {}}.json());
    ASSERT_TRUE(std::holds_alternative<ExportManifest>(empty));
    EXPECT_TRUE(std::get<ExportManifest>(empty).notes.empty());
}

// Text that is not valid UTF-8 is written repaired, so the document still reads.
TEST(ExportManifest, InvalidTextIsWrittenRepaired) {
    ExportManifest manifest = sample();
    manifest.notes[0].title = "bad \xFF byte";
    const auto decoded = ExportManifest::decode(manifest.json());
    ASSERT_TRUE(std::holds_alternative<ExportManifest>(decoded));
    EXPECT_EQ(std::get<ExportManifest>(decoded).notes[0].title, "bad \xEF\xBF\xBD byte");
}

TEST(ExportManifest, RefusesWhatItCannotUse) {
    const std::string damaged = "The record of notes in this export is damaged, so Quillmere can't take notes from it.";
    std::string good = sample().json();
    std::string badDigest = good;
    badDigest.replace(badDigest.find(std::string(64, 'a')), 64, std::string(64, 'A'));
    std::string noId = good;
    noId.replace(noId.find("\"id\""), 4, "\"ID\"");
    const struct {
        std::string document;
        std::string reason;
    } cases[] = {
        {"", damaged},
        {"[]", damaged},
        {"{\"notes\":[]}", damaged},
        {good.substr(0, good.size() / 2), damaged},
        {badDigest, damaged},
        {noId, damaged},
        {"{\"format\":2,\"writtenBy\":\"Quillmere 1.0.0\",\"notes\":[1]}", damaged},
        {"{\"format\":1,\"writtenBy\":\"Quillmere 0.9\",\"notes\":[]}",
         "This export was made by a version of Quillmere that keeps its record of notes in another form, so this "
         "version can't take notes from it."},
    };
    for (const auto& c : cases) {
        const auto decoded = ExportManifest::decode(c.document);
        ASSERT_TRUE(std::holds_alternative<ExportManifest::Unusable>(decoded)) << c.document;
        EXPECT_EQ(std::get<ExportManifest::Unusable>(decoded).reason, c.reason) << c.document;
    }
}

} // namespace
} // namespace quillmere
