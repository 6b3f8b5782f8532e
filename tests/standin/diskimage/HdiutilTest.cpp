// The disk-image stand-in, run for real: create, attach, write, detach,
// attach again, and what an ejected image gives away (nothing).

#include "StandinSupport.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <random>

namespace quillmere::standintest {
namespace {

const std::string noteText = "Dear diary, the spare key is under the third flowerpot.";

class Hdiutil : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = temp.path() / "runtime";
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        image = temp.path() / "Notes Export.sparseimage";
    }

    RunResult tool(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
        return run(binDir() / "hdiutil", args, {{"XDG_RUNTIME_DIR", runtime.string()}}, input);
    }

    RunResult create(const std::string& password, const fs::path& where) {
        return tool({"create", "-size", "500g", "-type", "SPARSE", "-fs", "APFS", "-volname", "Notes Export",
                     "-encryption", "AES-256", "-stdinpass", where.string()},
                    password);
    }

    RunResult attach(const std::string& password, bool owners = true) {
        std::vector<std::string> args{"attach"};
        if (owners) {
            args.insert(args.end(), {"-owners", "on"});
        }
        args.insert(args.end(), {"-stdinpass", "-plist", image.string()});
        return tool(args, password);
    }

    // The mount points of the attach answer, in order, read as XML: within
    // the array under "system-entities", each entity dictionary has a
    // "dev-entry" and may have a "mount-point".
    static std::vector<std::string> mountPoints(const std::string& plistText) {
        std::vector<std::string> found;
        QXmlStreamReader xml(QByteArray::fromStdString(plistText));
        int depth = 0; // of elements: plist 1, top dict 2, array 3, entity 4, its keys and values 5
        int entities = 0;
        int deviceEntries = 0;
        QString lastKey;
        bool inEntities = false;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                ++depth;
                if (depth == 3) {
                    inEntities = lastKey == u"system-entities" && xml.name() == u"array";
                } else if (depth == 4 && inEntities && xml.name() == u"dict") {
                    ++entities;
                }
                if (xml.name() == u"key") {
                    lastKey = xml.readElementText();
                    --depth;
                    if (depth == 4 && inEntities && lastKey == u"dev-entry") {
                        ++deviceEntries;
                    }
                } else if (depth == 5 && inEntities && lastKey == u"mount-point" && xml.name() == u"string") {
                    found.push_back(xml.readElementText().toStdString());
                    --depth;
                }
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
            }
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_EQ(deviceEntries, entities);
        return found;
    }

    fs::path attachOrFail(const std::string& password) {
        auto result = attach(password);
        EXPECT_EQ(result.status, 0) << result.err;
        auto points = mountPoints(result.out);
        EXPECT_EQ(points.size(), 1u) << result.out;
        return points.empty() ? fs::path() : fs::path(points.front());
    }

    std::size_t entriesUnder(const fs::path& dir) {
        std::size_t count = 0;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::end(it); ++it) {
            ++count;
        }
        return count;
    }

    TempDir temp;
    fs::path runtime;
    fs::path image;
};

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

TEST_F(Hdiutil, RoundTripKeepsTheVolumeAndTheEjectedImageRevealsNothing) {
    const std::string password = "correct horse battery staple";
    auto created = create(password, image);
    ASSERT_EQ(created.status, 0) << created.err;
    ASSERT_TRUE(fs::is_regular_file(image));
    EXPECT_EQ(fs::status(image).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    fs::path mount = attachOrFail(password);
    ASSERT_FALSE(mount.empty());
    EXPECT_TRUE(fs::is_directory(mount));
    EXPECT_EQ(mount.filename(), "Notes Export");
    EXPECT_EQ(fs::status(mount).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::canonical(mount).string().rfind(fs::canonical(runtime).string() + "/", 0), 0u) << mount;
    EXPECT_EQ(entriesUnder(mount), 0u);

    // an export: nested folders, a note, an attachment bigger than a chunk
    const std::string attachment = randomBytes(3 * 1024 * 1024 + 17, 7);
    fs::create_directories(mount / "iCloud" / "Recipes" / "Apple pie");
    writeFile(mount / "iCloud" / "Recipes" / "Apple pie.md", noteText + "\n");
    writeFile(mount / "iCloud" / "Recipes" / "Apple pie" / "photo.jpg", attachment);
    writeFile(mount / "Export Report.md", "# Export Report\n");
    fs::permissions(mount / "iCloud" / "Recipes" / "Apple pie.md", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    fs::create_symlink("Recipes/Apple pie.md", mount / "iCloud" / "link.md");
    auto written = fs::last_write_time(mount / "iCloud" / "Recipes" / "Apple pie.md");

    auto detached = tool({"detach", mount.string()});
    ASSERT_EQ(detached.status, 0) << detached.err;
    EXPECT_FALSE(fs::exists(mount));
    EXPECT_FALSE(fs::exists(mount.parent_path()));
    EXPECT_EQ(entriesUnder(runtime / "quillmere-volumes"), 0u) << "plaintext or keys left behind";

    // the image alone is left, and none of the notes can be found in it
    const std::string sealed = readFile(image);
    EXPECT_EQ(sealed.find(noteText), std::string::npos);
    EXPECT_EQ(sealed.find("flowerpot"), std::string::npos);
    EXPECT_EQ(sealed.find(attachment.substr(1000, 64)), std::string::npos);
    EXPECT_EQ(sealed.find("Apple pie"), std::string::npos);
    EXPECT_EQ(sealed.find("Notes Export"), std::string::npos);
    EXPECT_EQ(sealed.find(password), std::string::npos);
    for (const auto& entry : fs::directory_iterator(temp.path())) {
        EXPECT_TRUE(entry.path() == image || entry.path() == runtime) << "stray file " << entry.path();
    }

    fs::path again = attachOrFail(password);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(readFile(again / "iCloud" / "Recipes" / "Apple pie.md"), noteText + "\n");
    EXPECT_EQ(readFile(again / "iCloud" / "Recipes" / "Apple pie" / "photo.jpg"), attachment);
    EXPECT_EQ(readFile(again / "Export Report.md"), "# Export Report\n");
    EXPECT_EQ(fs::read_symlink(again / "iCloud" / "link.md"), "Recipes/Apple pie.md");
    EXPECT_EQ(fs::status(again / "iCloud" / "Recipes" / "Apple pie.md").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::last_write_time(again / "iCloud" / "Recipes" / "Apple pie.md"), written);
    EXPECT_EQ(tool({"detach", again.string()}).status, 0);
}

TEST_F(Hdiutil, TheBusySwitchRefusesDetachesAsAVolumeInUseIsRefused) {
    // The setting, and the detaches that are refused before one succeeds (none: every one is).
    const std::vector<std::pair<std::string, std::optional<int>>> cases{{"2", 2}, {"1", 1}, {"always", std::nullopt}};
    for (const auto& [setting, refusals] : cases) {
        SCOPED_TRACE(setting);
        fs::remove(image);
        ASSERT_EQ(create("pw", image).status, 0);
        const fs::path mount = attachOrFail("pw");
        ASSERT_FALSE(mount.empty());
        writeFile(mount / "a.md", noteText);
        // A copy: clang before 16 can't capture a structured binding.
        const std::string busy = setting;
        const auto detach = [&] {
            return run(binDir() / "hdiutil", {"detach", mount.string()},
                       {{"XDG_RUNTIME_DIR", runtime.string()}, {"QUILLMERE_DETACH_BUSY", busy}});
        };
        const int tries = refusals.value_or(3);
        for (int i = 0; i < tries; ++i) {
            const RunResult refused = detach();
            EXPECT_EQ(refused.status, EBUSY);
            EXPECT_TRUE(refused.err.starts_with("hdiutil: couldn't unmount \"disk")) << refused.err;
            EXPECT_TRUE(refused.err.ends_with("\" - Resource busy\n")) << refused.err;
            // Refused before anything is touched: the volume is as it was.
            EXPECT_EQ(readFile(mount / "a.md"), noteText);
        }
        const RunResult last = refusals ? detach() : tool({"detach", mount.string()});
        EXPECT_EQ(last.status, 0) << last.err;
        EXPECT_FALSE(fs::exists(mount));
        EXPECT_EQ(entriesUnder(runtime / "quillmere-volumes"), 0u) << "plaintext or keys left behind";
    }
}

TEST_F(Hdiutil, EveryWriteOfTheImageIsFreshCiphertext) {
    ASSERT_EQ(create("pw", image).status, 0);
    fs::path mount = attachOrFail("pw");
    writeFile(mount / "a.md", noteText);
    ASSERT_EQ(tool({"detach", mount.string()}).status, 0);
    const std::string first = readFile(image);
    mount = attachOrFail("pw");
    ASSERT_EQ(tool({"detach", mount.string()}).status, 0);
    const std::string second = readFile(image);
    ASSERT_EQ(first.size(), second.size());
    // same volume, same key: the header before the body nonce stays, the body changes
    EXPECT_EQ(first.substr(0, 116), second.substr(0, 116));
    EXPECT_NE(first.substr(116), second.substr(116));
}

TEST_F(Hdiutil, AWrongPasswordIsRefusedAndLeavesNothing) {
    ASSERT_EQ(create("s\u00e9same ouvre-toi", image).status, 0);
    const std::vector<std::string> wrong = {"", "s\u00e9same", "sesame ouvre-toi", "s\u00e9same ouvre-toi\n",
                                            "S\u00e9same ouvre-toi"};
    for (const auto& password : wrong) {
        SCOPED_TRACE(password);
        auto result = attach(password);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.err, "hdiutil: attach failed - Authentication error\n");
        EXPECT_EQ(result.out, "");
    }
    if (fs::exists(runtime / "quillmere-volumes")) {
        EXPECT_EQ(entriesUnder(runtime / "quillmere-volumes"), 0u);
    }
    // the UTF-8 bytes, exactly; with or without "-owners on", in any order
    auto right = attach("s\u00e9same ouvre-toi", false);
    EXPECT_EQ(right.status, 0) << right.err;
    auto points = mountPoints(right.out);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(tool({"detach", points.front()}).status, 0);
    auto reordered = tool({"attach", "-stdinpass", "-plist", "-owners", "on", image.string()}, "s\u00e9same ouvre-toi");
    EXPECT_EQ(reordered.status, 0) << reordered.err;
    points = mountPoints(reordered.out);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(tool({"detach", points.front()}).status, 0);
}

TEST_F(Hdiutil, PasswordsEndAtAZeroByteAndMayBeEmpty) {
    ASSERT_EQ(create("", image).status, 0);
    fs::path mount = attachOrFail("");
    ASSERT_EQ(tool({"detach", mount.string()}).status, 0);

    fs::path other = temp.path() / "other.sparseimage";
    ASSERT_EQ(create(std::string("abc\0def", 7), other).status, 0);
    image = other;
    mount = attachOrFail("abc");
    EXPECT_EQ(tool({"detach", mount.string()}).status, 0);
}

TEST_F(Hdiutil, CreateNeverReplacesAnything) {
    writeFile(image, "precious");
    auto existing = create("pw", image);
    EXPECT_EQ(existing.status, 1);
    EXPECT_EQ(existing.err, "hdiutil: create failed - File exists\n");
    EXPECT_EQ(readFile(image), "precious");

    fs::path dangling = temp.path() / "dangling.sparseimage";
    fs::create_symlink(temp.path() / "nowhere", dangling);
    auto link = create("pw", dangling);
    EXPECT_EQ(link.err, "hdiutil: create failed - File exists\n");
    EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));

    // like hdiutil, the extension is added when it is missing
    auto bare = create("pw", temp.path() / "bare");
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_TRUE(fs::exists(temp.path() / "bare.sparseimage"));
    EXPECT_EQ(create("pw", temp.path() / "bare").err, "hdiutil: create failed - File exists\n");
}

TEST_F(Hdiutil, DamagedImagesAndUnknownMountPointsFail) {
    ASSERT_EQ(create("pw", image).status, 0);
    fs::path mount = attachOrFail("pw");
    writeFile(mount / "note.md", noteText);
    ASSERT_EQ(tool({"detach", mount.string()}).status, 0);

    // attached twice at once would let two copies race back into one file
    fs::path first = attachOrFail("pw");
    auto busy = attach("pw");
    EXPECT_NE(busy.status, 0);
    EXPECT_EQ(busy.err, "hdiutil: attach failed - Resource busy\n");
    ASSERT_EQ(tool({"detach", first.string()}).status, 0);

    const std::string intact = readFile(image);
    for (std::size_t at : {std::size_t{140}, intact.size() - 3}) {
        SCOPED_TRACE(at);
        std::string damaged = intact;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
        writeFile(image, damaged);
        auto result = attach("pw");
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.err, "hdiutil: attach failed - image data is corrupt\n");
        EXPECT_EQ(entriesUnder(runtime / "quillmere-volumes"), 0u);
    }
    writeFile(image, intact.substr(0, intact.size() - 20));
    EXPECT_EQ(attach("pw").err, "hdiutil: attach failed - image data is corrupt\n");

    writeFile(image, "not an image at all, just text that is long enough to fill a header of the format......"
                     "..........................................................");
    EXPECT_EQ(attach("pw").err, "hdiutil: attach failed - image not recognized\n");
    fs::remove(image);
    EXPECT_EQ(attach("pw").err, "hdiutil: attach failed - No such file or directory\n");

    auto unknown = tool({"detach", temp.path().string()});
    EXPECT_NE(unknown.status, 0);
    EXPECT_EQ(unknown.err, "hdiutil: detach failed - No such file or directory\n");
}

TEST_F(Hdiutil, ThePasswordIsReadOnlyFromStandardInput) {
    auto result = tool({"create", "-size", "500g", "-type", "SPARSE", "-fs", "APFS", "-volname", "V", "-encryption",
                        "AES-256", image.string()},
                       "pw");
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(fs::exists(image));
}

} // namespace
} // namespace quillmere::standintest
