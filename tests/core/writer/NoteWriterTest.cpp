#include "WriterTestSupport.h"

#include "core/FileNames.h"
#include "core/NoteWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillmere;
using namespace quillmere::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The eight bytes of the PNG signature, and another small picture.
const std::string pngBytes = "\x89PNG\r\n\x1a\n";
const std::string pngURI = "data:image/png;base64,iVBORw0KGgo=";
const std::string gifBytes = "GIF89a";
const std::string gifURI = "data:image/gif;base64,R0lGODlh";

std::string img(const std::string& source, const std::string& alt = "") {
    return "<div><img src=\"" + source + "\"" + (alt.empty() ? "" : " alt=\"" + alt + "\"") + "></div>";
}

ExportedNote makeNote(std::optional<std::string> name, std::optional<std::string> body,
                      std::vector<ExportedAttachment> attachments = {}) {
    ExportedNote note;
    note.id = "x-coredata://note/1";
    note.name = std::move(name);
    note.body = std::move(body);
    if (!attachments.empty()) {
        note.attachments = std::move(attachments);
    }
    return note;
}

ExportedAttachment attachment(std::optional<std::string> name, std::optional<std::string> savedPath,
                              std::optional<std::string> url = std::nullopt) {
    return {std::move(name), std::move(savedPath), std::move(url), std::nullopt};
}

const std::string couldnt = " (attachment: Notes couldn't save it)";

class NoteWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path() / "export";
        folder = root / "iCloud" / "Travel";
        work = temp.path() / "Quillmere-0F6B2C1E";
        outside = temp.path() / "outside";
        fs::create_directories(folder);
        fs::create_directory(work);
        fs::create_directory(outside);
    }

    ExportReport::Note write(const ExportedNote& note) {
        return NoteWriter::write(note, folder, "iCloud/Travel", "iCloud \u203A Travel", namer, files, work, used);
    }

    // A file the export script saved in the work folder.
    std::string saved(const std::string& name, const std::string& bytes) {
        const fs::path path = work / name;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        return path.string();
    }

    std::string markdown(const std::string& stem) {
        const fs::path file = folder / (stem + ".md");
        return fs::exists(file) ? readFile(file) : "<absent>";
    }

    TemporaryDirectory temp;
    fs::path root;
    fs::path folder;
    fs::path work;
    fs::path outside;
    UniqueNamer namer;
    NoteWriter::UsedPaths used;
    FailingFileSystem files;
};

TEST_F(NoteWriterTest, TitlesAndStems) {
    struct Case {
        std::optional<std::string> name;
        std::string body;
        std::string file;
        std::string title;
    };
    const Case cases[] = {
        {"  Groceries ", "<div>milk</div>", "iCloud/Travel/Groceries.md", "Groceries"},
        {"Groceries", "", "iCloud/Travel/Groceries 2.md", "Groceries"},
        {std::nullopt, "<div><h1>Trip plan</h1></div><div>Day one</div>", "iCloud/Travel/Trip plan.md", "Trip plan"},
        {"", "", "iCloud/Travel/Untitled.md", "Untitled"},
        {"\n\t \u3000", "<div><br></div>", "iCloud/Travel/Untitled 2.md", "Untitled 2"},
        // The title line is found without saving the image in front of it.
        {std::nullopt, img(pngURI) + "<div>After</div>", "iCloud/Travel/After.md", "After"},
    };
    for (const Case& c : cases) {
        const auto entry = write(makeNote(c.name, c.body));
        EXPECT_EQ(entry.file, c.file);
        EXPECT_EQ(entry.title, c.title);
        EXPECT_EQ(entry.folder, "iCloud \u203A Travel");
    }
    EXPECT_EQ(markdown("Groceries"), "milk\n");
    // No note above saved a file, so there is no attachment folder at all
    // (the one with an image writes it, but only in its own pass).
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"After", "After.md", "Groceries 2.md", "Groceries.md",
                                                           "Trip plan.md", "Untitled 2.md", "Untitled.md"}));
}

TEST_F(NoteWriterTest, EmptyBodyGivesAnEmptyFileAndNoFolder) {
    const auto entry = NoteWriter::write(makeNote("Loose", ""), root, "", "Notes", namer, files, work, used);
    EXPECT_EQ(entry.file, "Loose.md");
    EXPECT_THAT(entry.missing, IsEmpty());
    EXPECT_EQ(readFile(root / "Loose.md"), "");
    EXPECT_FALSE(fs::exists(root / "Loose"));
    EXPECT_EQ(modeOf(root / "Loose.md"), 0600u);
}

TEST_F(NoteWriterTest, EmbeddedImagesAreSavedBesideTheNote) {
    auto entry = write(makeNote("Trip", img(pngURI) + img(gifURI)));
    EXPECT_THAT(entry.missing, IsEmpty());
    EXPECT_EQ(entriesOf(folder / "Trip"), (std::vector<std::string>{"Image 1.png", "Image 2.gif"}));
    EXPECT_EQ(readFile(folder / "Trip" / "Image 1.png"), pngBytes);
    EXPECT_EQ(readFile(folder / "Trip" / "Image 2.gif"), gifBytes);
    EXPECT_EQ(markdown("Trip"), "![](<Trip/Image 1.png>)\n![](<Trip/Image 2.gif>)\n");

    entry = write(makeNote("Map", img(pngURI, "map") + img(pngURI) + img(pngURI, "map")));
    EXPECT_EQ(entriesOf(folder / "Map"), (std::vector<std::string>{"Image 2.png", "map 2.png", "map.png"}));
    EXPECT_THAT(markdown("Map"), HasSubstr("](Map/map.png)"));
}

TEST_F(NoteWriterTest, RemoteAndUnexportableImages) {
    const auto entry = write(makeNote("Web", img("https://example.com/a.png") + img("HTTP://example.com/b.png") +
                                                 img("file:///Users/me/c.png") + img("relative/d.png") + "<img>"));
    EXPECT_EQ(entry.missing, (std::vector<std::string>{"an image", "an image", "an image"}));
    const std::string text = markdown("Web");
    EXPECT_THAT(text, HasSubstr("https://example.com/a.png"));
    EXPECT_THAT(text, HasSubstr("HTTP://example.com/b.png"));
    EXPECT_THAT(text, HasSubstr("*(image not exported)*"));
    EXPECT_FALSE(fs::exists(folder / "Web"));
}

TEST_F(NoteWriterTest, FailedImageSavesKeepOneEntryPerImageWithTheError) {
    files.createDirectoryError = EACCES;
    auto entry = write(makeNote("Denied", img(pngURI) + img(gifURI) + img("file:///x.png")));
    EXPECT_EQ(entry.missing,
              (std::vector<std::string>{"an image (Permission denied)", "an image (Permission denied)", "an image"}));
    EXPECT_EQ(markdown("Denied"), "*(image not exported)*\n*(image not exported)*\n*(image not exported)*\n");

    // A disk that fills up in the middle of an image: the partial image goes,
    // the note is still written.
    files.createDirectoryError.reset();
    files.failAfterBytes = 3;
    files.failWriteOf = [](const fs::path& relative) { return relative.extension() == ".png"; };
    entry = write(makeNote("Full", img(pngURI) + img(gifURI)));
    EXPECT_EQ(entry.missing, (std::vector<std::string>{"an image (No space left on device)"}));
    EXPECT_EQ(entriesOf(folder / "Full"), std::vector<std::string>{"Image 2.gif"});
    EXPECT_EQ(markdown("Full"), "*(image not exported)*\n![](<Full/Image 2.gif>)\n");
}

TEST_F(NoteWriterTest, ImageAttachmentsThatRepeatAnEmbeddedImageAreDroppedOnce) {
    const auto copy = saved("1/image.png", pngBytes);
    const auto photo = saved("2/photo.jpg", "JPEG bytes");
    const auto secondCopy = saved("3/again.png", pngBytes);
    const auto entry = write(
        makeNote("Trip", img(pngURI),
                 {attachment("image.png", copy), attachment("photo.jpg", photo), attachment("again.png", secondCopy)}));
    EXPECT_THAT(entry.missing, IsEmpty());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(photo));
    EXPECT_FALSE(fs::exists(secondCopy));
    // Only one embedded image, so the second copy is kept as an attachment.
    EXPECT_EQ(entriesOf(folder / "Trip"), (std::vector<std::string>{"Image 1.png", "again.png", "photo.jpg"}));
    EXPECT_EQ(markdown("Trip"), "![](<Trip/Image 1.png>)\n"
                                "\n"
                                "## Attachments\n"
                                "\n"
                                "![photo.jpg](<Trip/photo.jpg>)\n"
                                "\n" // consecutive image lines would be one paragraph
                                "![again.png](<Trip/again.png>)\n");
}

TEST_F(NoteWriterTest, ADifferentPictureIsNeverTakenForADuplicate) {
    // Same extension, same position, other bytes: kept.
    const auto other = saved("1/other.png", "another picture");
    auto entry = write(makeNote("Trip", img(pngURI), {attachment("other.png", other)}));
    EXPECT_EQ(entriesOf(folder / "Trip"), (std::vector<std::string>{"Image 1.png", "other.png"}));
    EXPECT_EQ(readFile(folder / "Trip" / "other.png"), "another picture");

    // The body's image could not be saved, so its attachment is the only copy: kept.
    files.failAfterBytes = 0;
    files.failWriteOf = [](const fs::path& relative) { return relative.extension() == ".png"; };
    const auto only = saved("2/image.png", pngBytes);
    entry = write(makeNote("Lost", img(pngURI), {attachment("image.png", only)}));
    EXPECT_EQ(entry.missing, (std::vector<std::string>{"an image (No space left on device)"}));
    files.failWriteOf = nullptr;
    EXPECT_EQ(readFile(folder / "Lost" / "image.png"), pngBytes);
    EXPECT_THAT(markdown("Lost"), HasSubstr("![image.png](<Lost/image.png>)\n"));
}

TEST_F(NoteWriterTest, SavedAttachmentsAreMovedAndListed) {
    const auto entry = write(makeNote(
        "Trip", "<div>Plans</div>",
        {attachment("Report.PDF", saved("a/x.pdf", "pdf")), attachment(std::nullopt, saved("b/scan.jpeg", "jpeg")),
         attachment("doc.pdf", saved("c/1.pdf", "one")), attachment("doc.pdf", saved("d/2.pdf", "two")),
         attachment("notes", saved("e/a.TXT", "txt")), attachment("archive.backup", saved("f/f.zip", "zip")),
         attachment("..", saved("g/y.pdf", "dots")), attachment("null", saved("h/Plan [v2].key", "key"))}));
    EXPECT_THAT(entry.missing, IsEmpty());
    EXPECT_EQ(entriesOf(folder / "Trip"),
              (std::vector<std::string>{"Attachment 7.pdf", "Plan [v2].key", "Report.PDF", "archive.backup.zip",
                                        "doc 2.pdf", "doc.pdf", "notes.txt", "scan.jpeg"}));
    EXPECT_EQ(readFile(folder / "Trip" / "doc 2.pdf"), "two");
    EXPECT_EQ(markdown("Trip"), "Plans\n"
                                "\n"
                                "## Attachments\n"
                                "\n"
                                "- [Report.PDF](<Trip/Report.PDF>)\n"
                                "\n" // an image line right after an item would join the item
                                "![Attachment 2](<Trip/scan.jpeg>)\n"
                                "\n"
                                "- [doc.pdf](<Trip/doc.pdf>)\n"
                                "- [doc.pdf](<Trip/doc 2.pdf>)\n"
                                "- [notes](<Trip/notes.txt>)\n"
                                "- [archive.backup](<Trip/archive.backup.zip>)\n"
                                "- [..](<Trip/Attachment 7.pdf>)\n"
                                "- [Attachment 8](<Trip/Plan [v2].key>)\n");
    EXPECT_THAT(entriesOf(work), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
    EXPECT_THAT(entriesOf(work / "a"), IsEmpty());
}

// What a note left on disk, as the export's manifest records it: every file
// there, the Markdown file first, and nothing that went again.
TEST_F(NoteWriterTest, WrittenFilesListWhatTheNoteLeftOnDisk) {
    fs::create_directory(folder / "Trip"); // in the way: the note takes "Trip 2"
    NoteWriter::WrittenFiles written;
    NoteWriter::write(makeNote("Trip", img(pngURI) + img(gifURI),
                               {attachment("copy.png", saved("a/p.png", pngBytes)),
                                attachment("Plan.pdf", saved("b/plan.pdf", "pdf")), attachment("Lost", std::nullopt)}),
                      folder, "iCloud/Travel", "iCloud \u203A Travel", namer, files, work, used, &written);
    EXPECT_EQ(written.nameBase, "Trip");
    EXPECT_EQ(written.attachmentFolder, "iCloud/Travel/Trip 2");
    ASSERT_FALSE(written.files.empty());
    EXPECT_EQ(written.files.front(), "iCloud/Travel/Trip 2.md");
    std::vector<std::string> listed(written.files.begin() + 1, written.files.end());
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> onDisk;
    for (const auto& name : entriesOf(folder / "Trip 2")) {
        onDisk.push_back("iCloud/Travel/Trip 2/" + name);
    }
    EXPECT_EQ(listed, onDisk);
    EXPECT_EQ(onDisk.size(), 3u); // two images (the copy of one went) and the PDF

    NoteWriter::WrittenFiles plain;
    NoteWriter::write(makeNote("", "<div>Just text</div>"), folder, "iCloud/Travel", "iCloud \u203A Travel", namer,
                      files, work, used, &plain);
    EXPECT_EQ(plain.nameBase, "Just text");
    EXPECT_EQ(plain.attachmentFolder, std::nullopt);
    EXPECT_EQ(plain.files, std::vector<std::string>{"iCloud/Travel/Just text.md"});
}

TEST_F(NoteWriterTest, DisplayNamesAndTargetsCannotBreakTheirLine) {
    const std::string name = "A > B [1]\\\nnext";
    const std::string cleaned = FileNames::safeName(name, "");
    ASSERT_FALSE(cleaned.empty());
    write(makeNote(
        "Odd", "",
        {attachment(name, saved("a/z.pdf", "z")), attachment("Site", std::nullopt, "https://example.com/?q=<b>\nx")}));
    std::string target = "Odd/" + cleaned + ".pdf";
    std::string encoded;
    for (char c : target) {
        encoded += c == '>'    ? std::string("%3E")
                   : c == '<'  ? std::string("%3C")
                   : c == '\\' ? std::string("%5C")
                   : c == '%'  ? std::string("%25")
                               : std::string(1, c);
    }
    EXPECT_EQ(markdown("Odd"), "## Attachments\n\n"
                               "- [A > B \\[1\\]\\\\ next](<" +
                                   encoded +
                                   ">)\n"
                                   "- [Site](<https://example.com/?q=%3Cb%3E%0Ax>)\n");
}

TEST_F(NoteWriterTest, LinkOnlyAndUnsavedAttachments) {
    const auto entry = write(
        makeNote("Links", "<div><a href=\"https://example.com/page\">https://example.com/page</a></div>" + img(pngURI),
                 {
                     attachment("Page", std::nullopt, "https://example.com/page"),      // already in the text
                     attachment("Other", std::nullopt, "https://example.com/other"),    // listed
                     attachment("Scan.pdf", std::nullopt, "file:///Users/me/Scan.pdf"), // a local file is not a link
                     attachment("Evil", std::nullopt, " java\tscript:alert(1)"),        // never a link
                     attachment(" missing value ", std::nullopt),                       // without a name: missing
                     attachment("null", std::nullopt, ""),                              // without a name: missing
                     attachment(std::nullopt, std::nullopt),                            // without a name: missing
                     attachment("picture.PNG", std::nullopt),                           // taken for the body's image
                     attachment("second.png", std::nullopt),                            // no image left to take it for
                 }));
    // Named image attachments are matched with the body's images first.
    EXPECT_EQ(entry.missing,
              (std::vector<std::string>{"Scan.pdf" + couldnt, "Evil" + couldnt, "Attachment 5" + couldnt,
                                        "Attachment 6" + couldnt, "Attachment 7" + couldnt, "second.png" + couldnt}));
    const std::string text = markdown("Links");
    EXPECT_THAT(text, HasSubstr("\n## Attachments\n\n- [Other](<https://example.com/other>)\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("[Page]")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("script")));
}

TEST_F(NoteWriterTest, EmptySavedFileCountsAsNotSavedAndIsRemoved) {
    const auto empty = saved("a/empty.pdf", "");
    const auto entry = write(makeNote("Zero", "", {attachment("empty.pdf", empty)}));
    EXPECT_EQ(entry.missing, std::vector<std::string>{"empty.pdf (attachment: its saved file was empty)"});
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_EQ(markdown("Zero"), "");
    EXPECT_FALSE(fs::exists(folder / "Zero"));
}

// A saved path the writer may not use counts as nothing saved, and whatever
// it names is left exactly as it was.
TEST_F(NoteWriterTest, UnsafeSavedPathsAreRefusedAndLeftAlone) {
    writeBytes(outside / "doc.pdf", "outside");
    fs::create_symlink(outside / "doc.pdf", work / "link.pdf");
    fs::create_directory(work / "dir.pdf");
    fs::create_directory_symlink(outside, work / "linked");
    ::mkfifo((work / "fifo.pdf").c_str(), 0600);
    const auto reused = saved("reused.pdf", "reused");
    used.insert(fs::canonical(reused).string());
    writeBytes(temp.path() / "Quillmere-0F6B2C1E-other.pdf", "sibling");

    // A second name for a file from outside, made inside the work folder.
    fs::create_hard_link(outside / "doc.pdf", work / "hard.pdf");

    const std::string outsideWork = "its saved file was outside the work folder";
    const std::pair<std::string, std::string> cases[] = {
        {(outside / "doc.pdf").string(), outsideWork},
        {(work / "link.pdf").string(), "its saved file was a symbolic link"},
        {(work / "dir.pdf").string(), "its saved file wasn't a regular file"},
        {(work / "linked" / "doc.pdf").string(), outsideWork},
        {(work / ".." / "outside" / "doc.pdf").string(), outsideWork},
        {"outside/doc.pdf", outsideWork},
        {(work / "fifo.pdf").string(), "its saved file wasn't a regular file"},
        {(work / "hard.pdf").string(), "its saved file had more than one hard link"},
        {(work / "gone.pdf").string(), "its saved file wasn't there"},
        {reused, "its saved file was already used for another attachment"},
        // a name that only starts like the work folder
        {(temp.path() / "Quillmere-0F6B2C1E-other.pdf").string(), outsideWork},
        {work.string() + "/", outsideWork},
    };
    for (const auto& [path, reason] : cases) {
        const auto entry = write(makeNote("Doc", "", {attachment("Doc.pdf", path)}));
        EXPECT_EQ(entry.missing, std::vector<std::string>{"Doc.pdf (attachment: " + reason + ")"}) << path;
    }
    EXPECT_EQ(readFile(outside / "doc.pdf"), "outside");
    EXPECT_EQ(readFile(work / "hard.pdf"), "outside");
    EXPECT_TRUE(fs::is_symlink(work / "link.pdf"));
    EXPECT_TRUE(fs::is_directory(work / "dir.pdf"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(work / "fifo.pdf")));
    EXPECT_EQ(readFile(reused), "reused");
    EXPECT_EQ(readFile(temp.path() / "Quillmere-0F6B2C1E-other.pdf"), "sibling");
    for (const auto& name : entriesOf(folder)) {
        EXPECT_THAT(name, ::testing::EndsWith(".md")) << "no attachment folder is made";
    }

    // Without a work folder nothing counts as saved.
    const auto inside = saved("inside.pdf", "inside");
    const auto entry = NoteWriter::write(makeNote("NoWork", "", {attachment("inside.pdf", inside)}), folder,
                                         "iCloud/Travel", "x", namer, files, fs::path(), used);
    EXPECT_EQ(entry.missing,
              std::vector<std::string>{"inside.pdf (attachment: its saved file was outside the work folder)"});
    EXPECT_EQ(readFile(inside), "inside");
}

TEST_F(NoteWriterTest, ASavedFileIsUsedOncePerRun) {
    const auto path = saved("a/once.pdf", "once");
    const auto first = write(makeNote("First", "", {attachment("once.pdf", path), attachment("twice.pdf", path)}));
    EXPECT_EQ(entriesOf(folder / "First"), std::vector<std::string>{"once.pdf"});
    EXPECT_EQ(first.missing, std::vector<std::string>{
                                 "twice.pdf (attachment: its saved file was already used for another attachment)"});
    EXPECT_TRUE(used.contains(fs::canonical(work).string() + "/a/once.pdf"));

    // The script saving a new file at a used path in a later batch does not make it usable again.
    saved("a/once.pdf", "again");
    const auto entry = write(makeNote("Second", "", {attachment("once.pdf", path)}));
    EXPECT_EQ(entry.missing, std::vector<std::string>{
                                 "once.pdf (attachment: its saved file was already used for another attachment)"});
    EXPECT_EQ(readFile(path), "again");
}

// Things already standing where the writer wants to create an entry: it
// takes the next free name and never touches them.
TEST_F(NoteWriterTest, ObstaclesTakeTheNextName) {
    writeBytes(outside / "target", "outside");
    const std::function<void(const fs::path&)> obstacles[] = {
        [](const fs::path& at) { writeBytes(at, "existing"); },
        [&](const fs::path& at) { fs::create_symlink(outside / "target", at); },
        [&](const fs::path& at) { fs::create_symlink(outside / "nothing-here", at); },
        [](const fs::path& at) { fs::create_directory(at); },
        [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); },
    };
    int round = 0;
    for (const auto& place : obstacles) {
        const std::string stem = "Note" + std::to_string(++round);
        place(folder / (stem + ".md"));
        place(folder / stem);
        const auto entry = write(makeNote(stem, img(pngURI)));
        EXPECT_EQ(entry.file, "iCloud/Travel/" + stem + " 2.md");
        EXPECT_EQ(entry.title, stem);
        // The note and its folder both take the second name.
        EXPECT_EQ(readFile(folder / (stem + " 2.md")), "![](<" + stem + " 2/Image 1.png>)\n");
        EXPECT_EQ(readFile(folder / (stem + " 2") / "Image 1.png"), pngBytes);
    }
    EXPECT_EQ(readFile(outside / "target"), "outside");
    EXPECT_EQ(entriesOf(outside), std::vector<std::string>{"target"});
    EXPECT_EQ(readFile(folder / "Note1.md"), "existing");
}

// A note without a title is called by the stem it finally takes.
TEST_F(NoteWriterTest, AnUntitledNoteIsCalledByTheStemItTakesPastAnObstacle) {
    writeBytes(folder / "Untitled.md", "existing");
    auto entry = write(makeNote(std::nullopt, ""));
    EXPECT_EQ(entry.file, "iCloud/Travel/Untitled 2.md");
    EXPECT_EQ(entry.title, "Untitled 2");

    fs::create_directory(folder / "Untitled 3");
    entry = write(makeNote("", img(pngURI)));
    EXPECT_EQ(entry.file, "iCloud/Travel/Untitled 4.md");
    EXPECT_EQ(entry.title, "Untitled 4");
    EXPECT_EQ(readFile(folder / "Untitled.md"), "existing");
}

TEST_F(NoteWriterTest, EndlessObstaclesFailTheNote) {
    writeBytes(folder / "Busy.md", "x");
    for (int i = 2; i <= 20; ++i) {
        writeBytes(folder / ("Busy " + std::to_string(i) + ".md"), "x");
    }
    try {
        write(makeNote("Busy", ""));
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
        EXPECT_STREQ(error.what(), "File exists");
    }
}

TEST_F(NoteWriterTest, FileErrorsThatFailTheNote) {
    // The Markdown file cannot be written: the error goes up, no partial file stays.
    files.failAfterBytes = 10;
    try {
        write(makeNote("Long", "<div>" + std::string(5000, 'a') + "</div>"));
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
        EXPECT_STREQ(error.what(), "No space left on device");
    }
    EXPECT_FALSE(fs::exists(folder / "Long.md"));
    files.failAfterBytes.reset();
    // The stem stays claimed.
    EXPECT_EQ(write(makeNote("Long", "")).file, "iCloud/Travel/Long 2.md");

    // The Markdown file cannot even be created.
    files.writeFileError = EACCES;
    try {
        write(makeNote("Locked out", ""));
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
    }
    files.writeFileError.reset();
}

// An attachment that cannot be put into the export costs the attachment, not
// the note's text: the note is written, with the system's reason as missing.
TEST_F(NoteWriterTest, AnAttachmentThatCannotBeMovedIsMissingAndTheNoteIsStillWritten) {
    // The attachment folder cannot be made.
    const auto pdf = saved("a/file.pdf", "pdf");
    files.createDirectoryError = EACCES;
    auto entry = write(makeNote("NoFolder", "<div>text</div>", {attachment("file.pdf", pdf)}));
    EXPECT_EQ(entry.missing,
              std::vector<std::string>{"file.pdf (attachment: couldn't create its folder: Permission denied)"});
    EXPECT_EQ(markdown("NoFolder"), "text\n");
    EXPECT_EQ(readFile(pdf), "pdf");
    files.createDirectoryError.reset();

    // The move fails (a full disk): the folder made for it goes again, and
    // the other attachments still arrive.
    const auto other = saved("b/file.pdf", "pdf");
    files.renameError = ENOSPC;
    entry = write(makeNote("NoMove", "<div>text</div>",
                           {attachment("file.pdf", other), attachment("Site", std::nullopt, "https://example.com/")}));
    EXPECT_EQ(entry.missing, std::vector<std::string>{
                                 "file.pdf (attachment: couldn't move it into the export: No space left on device)"});
    EXPECT_EQ(markdown("NoMove"), "text\n\n## Attachments\n\n- [Site](<https://example.com/>)\n");
    EXPECT_FALSE(fs::exists(folder / "NoMove"));
    EXPECT_EQ(readFile(other), "pdf");

    // With an embedded image in the folder, the folder stays.
    const auto third = saved("c/file.pdf", "pdf");
    entry = write(makeNote("Kept", img(pngURI), {attachment("file.pdf", third)}));
    EXPECT_EQ(entriesOf(folder / "Kept"), std::vector<std::string>{"Image 1.png"});
    EXPECT_EQ(entry.missing.size(), 1u);
}

// A note whose Markdown file cannot be written leaves nothing behind: the
// images written and the attachments moved for it go again.
TEST_F(NoteWriterTest, ANoteThatFailsLeavesNoOrphans) {
    const auto pdf = saved("a/file.pdf", "pdf");
    files.failAfterBytes = 0;
    files.failWriteOf = [](const fs::path& relative) { return relative.extension() == ".md"; };
    EXPECT_THROW(write(makeNote("Orphans", img(pngURI) + "<div>text</div>", {attachment("file.pdf", pdf)})),
                 std::system_error);
    EXPECT_THAT(entriesOf(folder), IsEmpty());
}

// Why an attachment is missing, when nothing was saved for it.
TEST_F(NoteWriterTest, UnsavedAttachmentsSayWhatNotesReported) {
    ExportedAttachment timedOut = attachment("Scan.pdf", std::nullopt);
    timedOut.error = "The operation timed out. (-1712)";
    ExportedAttachment nameless = attachment("missing value", std::nullopt);
    nameless.error = "Can't save it. (-10000)";
    const auto entry = write(makeNote("Reasons", "", {timedOut, nameless, attachment(std::nullopt, std::nullopt)}));
    EXPECT_EQ(entry.missing, (std::vector<std::string>{
                                 "Scan.pdf (attachment: Notes couldn't save it: The operation timed out. (-1712))",
                                 "Attachment 2 (attachment: Notes couldn't save it: Can't save it. (-10000))",
                                 "Attachment 3" + couldnt}));
}

// A file saved without an extension gets the one its first bytes call for,
// so a scanned picture is shown as an image.
TEST_F(NoteWriterTest, ASavedFileWithoutExtensionGetsOneFromItsContent) {
    const auto entry = write(makeNote("Scans", "",
                                      {attachment(std::nullopt, saved("a/Attachment", "\xFF\xD8\xFF\xE0 jpeg data")),
                                       attachment("Contract", saved("b/Attachment", "%PDF-1.7 rest")),
                                       attachment(std::nullopt, saved("c/Attachment", "no known signature")),
                                       attachment("Photo", saved("d/Photo", std::string("\0\0\0\x18"
                                                                                        "ftypheic",
                                                                                        12) +
                                                                                "rest"))}));
    EXPECT_THAT(entry.missing, IsEmpty());
    EXPECT_EQ(markdown("Scans"), "## Attachments\n\n"
                                 "![Attachment 1](<Scans/Attachment.jpg>)\n"
                                 "\n"
                                 "- [Contract](<Scans/Contract.pdf>)\n"
                                 "- [Attachment 3](<Scans/Attachment>)\n"
                                 "\n"
                                 "![Photo](<Scans/Photo.heic>)\n");
    EXPECT_EQ(readFile(folder / "Scans" / "Contract.pdf"), "%PDF-1.7 rest");
}

TEST_F(NoteWriterTest, AttachmentsMoveAcrossVolumes) {
    files.renameError = EXDEV;
    const auto pdf = saved("a/file.pdf", std::string(200000, 'f'));
    ::chmod(pdf.c_str(), 0644);
    write(makeNote("Far", "", {attachment("file.pdf", pdf)}));
    EXPECT_EQ(files.copies, 1);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(readFile(folder / "Far" / "file.pdf"), std::string(200000, 'f'));
    EXPECT_EQ(modeOf(folder / "Far" / "file.pdf"), 0600u);
}

TEST_F(NoteWriterTest, DatesAndPermissionsOnDisk) {
    const auto modified = std::chrono::sys_days(std::chrono::year(2024) / 1 / 2) + std::chrono::hours(8) +
                          std::chrono::minutes(30) + std::chrono::milliseconds(250);
    const auto photo = saved("a/photo.jpg", "jpeg");
    ::chmod(photo.c_str(), 0644);
    auto note = makeNote("Dated", img(pngURI), {attachment("photo.jpg", photo)});
    note.created = "2021-04-05T10:00:00Z";
    note.modified = "2024-01-02T08:30:00.250Z";
    const mode_t previous = ::umask(0);
    write(note);
    ::umask(previous);

    const fs::path entries[] = {folder / "Dated.md", folder / "Dated" / "Image 1.png", folder / "Dated" / "photo.jpg"};
    for (const fs::path& entry : entries) {
        EXPECT_EQ(modeOf(entry), 0600u) << entry;
        EXPECT_EQ(modificationOf(entry), modified) << entry;
    }
    EXPECT_EQ(modeOf(folder / "Dated"), 0700u);
    EXPECT_EQ(modificationOf(folder / "Dated"), modified);
    // The creation date cannot be set on Linux; on macOS it is, through the same call.

    // A date that does not parse leaves the file system's own.
    auto undated = makeNote("Undated", img(pngURI));
    undated.created = "yesterday";
    undated.modified = "2024-13-01T00:00:00Z";
    // The file system's clock, not the program's (which a test may shift):
    // a file it dated just before.
    writeBytes(temp.path() / "reference", "x");
    const auto before = modificationOf(temp.path() / "reference");
    write(undated);
    EXPECT_GE(modificationOf(folder / "Undated.md"), before);
    EXPECT_GE(modificationOf(folder / "Undated"), before);
}

} // namespace
