// Quillmere as a user meets it: the real window, the real model and the real
// tools (the stand-ins for the macOS tools run the real Notes scripts on a
// copy of the sample library), driven through the widgets in an X server.
#include "AppSession.h"

#include "core/ExportManifest.h"
#include "core/ExportReport.h"
#include "tests/support/FileTree.h"
#include "tests/ui/support/TestSandbox.h"
#include "tools/Sha256.h"
#include "ui/Application.h"
#include "ui/QuitOnSignal.h"
#include "ui/ScanView.h"
#include "ui/Style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <optional>

#include <set>
#include <string>

using quillmere::ExportModel;
using namespace quillmere::e2e;

namespace {

using Step = ExportModel::Step;

const QString expectedDir = QStringLiteral(QUILLMERE_TEST_DATA_DIR);

// A text of the sample library that every export holds, in a note body
// and in the name of a note file.
const QByteArray knownNoteText = QByteArrayLiteral("Sweet peas: autumn or March");

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}
QString stoppedByUser() {
    return text(ExportModel::stoppedByUserText);
}
QString notesQuit() {
    return text(ExportModel::notesQuitText);
}

// The report with its date line masked, the one line that changes per run.
QString maskedReport(const QString& path) {
    QString text = QString::fromUtf8(readFile(path));
    static const QRegularExpression dateLine(QStringLiteral("^Exported from Notes by Quillmere on .*$"),
                                             QRegularExpression::MultilineOption);
    text.replace(dateLine, QStringLiteral("Exported from Notes by Quillmere on <date>."));
    return text;
}

// Compares a text with an expected file; with QUILLMERE_UPDATE_EXPECTED set
// it writes the file instead, for a deliberate change of the expected export.
bool matchesExpected(const QString& actual, const QString& name) {
    const QString path = expectedDir + QLatin1Char('/') + name;
    if (qEnvironmentVariableIsSet("QUILLMERE_UPDATE_EXPECTED")) {
        QFileInfo(path).dir().mkpath(QStringLiteral("."));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(actual.toUtf8());
        return true;
    }
    const QString expected = QString::fromUtf8(readFile(path));
    if (expected != actual) {
        qWarning().noquote() << "expected" << name << ":\n" << expected << "\nactual:\n" << actual;
        return false;
    }
    return true;
}

QStringList workFolders(const QString& temp) {
    return QDir(temp).entryList({QStringLiteral("Quillmere-*")}, QDir::AllEntries | QDir::Hidden);
}

// How many notes the report accounts for: every list counted, the notes a
// stopped run did not reach too, whole-folder problems left out.
std::size_t reportedNotes(const quillmere::ExportReport& report) {
    std::size_t count =
        report.complete.size() + report.partial.size() + report.locked.size() + report.notReached.size();
    for (const auto& problem : report.errors) {
        count += problem.title ? 1 : 0;
    }
    return count;
}

// The note files the report names; none may be named twice.
std::set<std::string> reportedFiles(const quillmere::ExportReport& report, bool* repeated) {
    std::set<std::string> files;
    for (const auto* list : {&report.complete, &report.partial}) {
        for (const auto& note : *list) {
            if (note.file && !files.insert(*note.file).second) {
                *repeated = true;
            }
        }
    }
    return files;
}

// The export's manifest, read back: every file it lists is there with the
// hash it records, and every note file of the tree is the Markdown file of
// exactly one listed note. The number of notes it lists, or -1 (after a
// failed check) when it doesn't hold.
int checkManifest(const QString& root) {
    const auto decoded = quillmere::ExportManifest::decode(
        readFile(root + QLatin1Char('/') + text(quillmere::ExportManifest::fileName)).toStdString());
    const auto* manifest = std::get_if<quillmere::ExportManifest>(&decoded);
    if (!manifest) {
        qWarning() << "the manifest can't be read:"
                   << text(std::get<quillmere::ExportManifest::Unusable>(decoded).reason);
        return -1;
    }
    if (!manifest->writtenBy.starts_with("Quillmere ")) {
        qWarning() << "written by" << text(manifest->writtenBy);
        return -1;
    }
    std::multiset<std::string> listed;
    for (const auto& note : manifest->notes) {
        if (note.markdownFile) {
            listed.insert(*note.markdownFile);
            if (note.files.empty() || note.files.front().path != *note.markdownFile) {
                qWarning() << "the files of" << text(note.id) << "don't begin with its Markdown file";
                return -1;
            }
        } else if (!note.locked) {
            qWarning() << "no Markdown file for" << text(note.id);
            return -1;
        }
        for (const auto& file : note.files) {
            const QByteArray bytes = readFile(root + QLatin1Char('/') + QString::fromStdString(file.path));
            const auto digest = quillmere::Sha256::of(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
            if (!QFileInfo(root + QLatin1Char('/') + QString::fromStdString(file.path)).isFile() ||
                quillmere::Sha256::hex(digest) != file.sha256) {
                qWarning() << "not as recorded:" << text(file.path);
                return -1;
            }
        }
    }
    std::multiset<std::string> onDisk;
    QDirIterator it(root, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = it.next().mid(root.size() + 1);
        if (relative != QStringLiteral("Export Report.md")) {
            onDisk.insert(relative.toStdString());
        }
    }
    if (listed != onDisk) {
        qWarning() << "the manifest lists" << listed.size() << "note files, the tree holds" << onDisk.size();
        return -1;
    }
    return static_cast<int>(manifest->notes.size());
}

QString hdiutil() {
    return QStringLiteral(QUILLMERE_BIN_DIR "/hdiutil");
}

// Attaches an image with the stand-in the way the disk-image tool is used,
// and gives the mount point its answer names.
QString attachImage(const QString& image, const QByteArray& password) {
    QProcess process;
    process.start(hdiutil(), {QStringLiteral("attach"), QStringLiteral("-stdinpass"), QStringLiteral("-plist"),
                              QStringLiteral("-owners"), QStringLiteral("on"), image});
    process.write(password);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    const QString answer = QString::fromUtf8(process.readAllStandardOutput());
    static const QRegularExpression mountPoint(QStringLiteral("<key>mount-point</key>\\s*<string>([^<]*)</string>"));
    const auto match = mountPoint.match(answer);
    return process.exitCode() == 0 && match.hasMatch() ? match.captured(1) : QString();
}

// A small library of one account "iCloud" and a folder "Notes" with these
// notes (JSON objects without their "folder", which is added).
QByteArray oneFolderLibrary(const QStringList& notes, const QStringList& moreFolders = {}) {
    const QString folder = QStringLiteral("x-coredata://E2E/ICFolder/p1");
    QStringList withFolder;
    for (const QString& note : notes) {
        withFolder << (note.contains(QStringLiteral("\"folder\""))
                           ? note
                           : note.left(note.size() - 1) + QStringLiteral(", \"folder\": \"%1\"}").arg(folder));
    }
    QStringList folders{QStringLiteral("{\"id\": \"%1\", \"name\": \"Notes\"}").arg(folder)};
    folders << moreFolders;
    return QStringLiteral("{\"accounts\": [{\"id\": \"x-coredata://E2E/ICAccount/p1\", \"name\": \"iCloud\", "
                          "\"folders\": [%1]}], \"notes\": [%2]}")
        .arg(folders.join(QStringLiteral(", ")), withFolder.join(QStringLiteral(", ")))
        .toUtf8();
}

// `count` plain notes "Note <first>" ... with ids ICNote/p<first>..., in `folder`.
QStringList plainNotes(int first, int count, const QString& folder = {}) {
    QStringList notes;
    for (int i = first; i < first + count; ++i) {
        QString note = QStringLiteral("{\"id\": \"x-coredata://E2E/ICNote/p%1\", \"name\": \"Note %1\", "
                                      "\"body\": \"<div>Text of note %1</div>\"")
                           .arg(i);
        if (!folder.isEmpty()) {
            note += QStringLiteral(", \"folder\": \"%1\"").arg(folder);
        }
        notes << note + QLatin1Char('}');
    }
    return notes;
}

// The command lines of the running processes that mention `text`, as ps
// lists them on Linux and macOS alike (every process, whole command lines),
// or nothing when ps can't list them.
std::optional<QStringList> processesMentioning(const QString& text) {
    QProcess ps;
    ps.start(QStringLiteral("ps"),
             {QStringLiteral("-A"), QStringLiteral("-ww"), QStringLiteral("-o"), QStringLiteral("args=")});
    if (!ps.waitForFinished(10000) || ps.exitStatus() != QProcess::NormalExit || ps.exitCode() != 0) {
        return std::nullopt;
    }
    QStringList found;
    const QByteArray needle = QFile::encodeName(text);
    for (const QByteArray& line : ps.readAllStandardOutput().split('\n')) {
        if (line.contains(needle)) {
            found << QString::fromLocal8Bit(line.trimmed());
        }
    }
    return found;
}

// Calls `onHide` whenever the widget is hidden (a window that closes).
class WhenHidden : public QObject {
public:
    WhenHidden(QWidget& widget, std::function<void()> onHide) : onHide_(std::move(onHide)) {
        widget.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            onHide_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onHide_;
};

// A week of use in the library: one note edited, one added before a note of
// the same title, one deleted, one moved, one retitled, one locked, one
// unlocked (its lock removed), one given an attachment. Only the edit
// changes a modification date: the others keep it, the case the export
// must still catch.
void changeLibraryAsAWeekWould(const QString& library) {
    const QString path = library + QStringLiteral("/library.json");
    QJsonObject root = QJsonDocument::fromJson(readFile(path)).object();
    QJsonArray notes = root[QStringLiteral("notes")].toArray();
    const auto indexOf = [&](const char* id) {
        for (qsizetype i = 0; i < notes.size(); ++i) {
            if (notes[i][QStringLiteral("id")].toString().endsWith(QLatin1String(id))) {
                return i;
            }
        }
        qFatal("no note %s in the library", id);
    };
    const auto change = [&](const char* id, const std::function<void(QJsonObject&)>& edit) {
        const qsizetype at = indexOf(id);
        QJsonObject note = notes[at].toObject();
        edit(note);
        notes[at] = note;
    };
    const QString prefix =
        notes[indexOf("/ICNote/p100")][QStringLiteral("id")].toString().section(QLatin1Char('/'), 0, -2);
    const QString folderOf100 = notes[indexOf("/ICNote/p100")][QStringLiteral("folder")].toString();
    const QString archive = notes[indexOf("/ICNote/p131")][QStringLiteral("folder")].toString();
    change("/ICNote/p101", [](QJsonObject& note) {
        note.remove(QStringLiteral("bodyFile"));
        note[QStringLiteral("body")] = QStringLiteral("<div>Groceries</div><div>Oat milk, lemons, basil</div>");
        note[QStringLiteral("modified")] = QStringLiteral("2024-12-20T08:30:00Z");
    });
    change("/ICNote/p128", [&](QJsonObject& note) { note[QStringLiteral("folder")] = archive; });
    change("/ICNote/p130",
           [](QJsonObject& note) { note[QStringLiteral("name")] = QStringLiteral("Moving checklist (done)"); });
    change("/ICNote/p127", [](QJsonObject& note) { note[QStringLiteral("locked")] = true; });
    change("/ICNote/p129", [](QJsonObject& note) { note[QStringLiteral("locked")] = false; });
    change("/ICNote/p123", [&](QJsonObject& note) {
        QJsonArray attachments = note[QStringLiteral("attachments")].toArray();
        attachments.append(QJsonObject{
            {QStringLiteral("id"), prefix.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/ICAttachment/p990")},
            {QStringLiteral("name"), QStringLiteral("Tickets.pdf")},
            {QStringLiteral("file"), QStringLiteral("files/tickets.pdf")}});
        note[QStringLiteral("attachments")] = attachments;
    });
    notes.removeAt(indexOf("/ICNote/p131"));
    notes.insert(indexOf("/ICNote/p100"),
                 QJsonObject{{QStringLiteral("id"), prefix + QStringLiteral("/p900")},
                             {QStringLiteral("folder"), folderOf100},
                             {QStringLiteral("name"), QStringLiteral("Groceries")},
                             {QStringLiteral("created"), QStringLiteral("2024-12-21T10:00:00Z")},
                             {QStringLiteral("modified"), QStringLiteral("2024-12-21T10:00:00Z")},
                             {QStringLiteral("body"), QStringLiteral("<div>Groceries</div><div>Bread</div>")}});
    root[QStringLiteral("notes")] = notes;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(root).toJson());
    QFile pdf(library + QStringLiteral("/files/tickets.pdf"));
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4\n% tickets\n");
}

// The report without what only an update's report says: its summary line
// (which counts the notes taken) and its rows for notes edited in the
// earlier export or gone from Notes.
QString reportBesidesTheUpdate(const QString& path) {
    QStringList kept;
    bool skipping = false;
    for (const QString& line : maskedReport(path).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("## "))) {
            skipping = line.startsWith(QStringLiteral("## Edited in the earlier export")) ||
                       line.startsWith(QStringLiteral("## No longer in Notes"));
        }
        if (!skipping && !(line.startsWith(QStringLiteral("**")) && line.contains(QStringLiteral(" extracted.")))) {
            kept << line;
        }
    }
    return kept.join(QLatin1Char('\n'));
}

// An export's tree as a full run and an update must both make it: every
// entry with its content, mode and date, but the report, and the time the
// manifest was written.
quillmere::testing::FileTree exportedTree(const QString& root) {
    auto tree = quillmere::testing::fileTree(root.toStdString());
    tree.erase("Export Report.md");
    if (auto manifest = tree.find(std::string(quillmere::ExportManifest::fileName)); manifest != tree.end()) {
        manifest->second.modified = 0;
    }
    return tree;
}

bool detachImage(const QString& mountPoint) {
    QProcess process;
    process.start(hdiutil(), {QStringLiteral("detach"), mountPoint});
    process.waitForFinished(60000);
    return process.exitCode() == 0;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

public:
    // Before Qt starts: a home and a temporary folder of this program's own.
    static void initMain() { quillmere::testing::TestSandbox::install(); }

private:
    // From the welcome screen to the scan step for a folder export at `path`.
    void scanIntoFolder(AppSession& app, const QString& path) {
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        app.click(QStringLiteral("A plain folder"));
        QVERIFY(app.chooseInPanel(path));
        QTRY_VERIFY(app.model().location().has_value());
        app.click(QStringLiteral("Scan Notes"));
        QVERIFY(app.waitForStep(Step::scan));
        QVERIFY(app.waitForIdle());
        QVERIFY2(app.model().plan().has_value(), qPrintable(app.shownText()));
    }

    // From the welcome screen to the report of an export into a new disk image.
    void exportIntoImage(AppSession& app, const QString& image, const QString& password) {
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        app.type(QStringLiteral("Password"), password);
        app.type(QStringLiteral("Again"), password);
        QVERIFY(app.chooseInPanel(image));
        QTRY_VERIFY2(app.shownText().contains(image), qPrintable(app.shownText()));
        app.click(QStringLiteral("Scan Notes"));
        QVERIFY(app.waitForStep(Step::scan));
        QVERIFY(app.waitForIdle());
        extractToReport(app);
        QVERIFY(app.model().mountPoint().has_value());
    }

    void extractToReport(AppSession& app) {
        app.click(QStringLiteral("Extract"));
        QVERIFY(app.waitForStep(Step::extract, 10000));
        QVERIFY2(app.waitForStep(Step::report, 300000), qPrintable(app.shownText()));
        QVERIFY(app.waitForIdle());
    }

    // Each planned note ends up in the report exactly once, and each
    // exported one in a file of its own that exists.
    void checkEveryNoteReported(AppSession& app) {
        checkEveryNoteReported(app, QString::fromStdString(app.model().exportRoot()->string()));
    }
    // The same for an export whose top is at `root` now (an image attached again).
    void checkEveryNoteReported(AppSession& app, const QString& root) {
        const auto& report = *app.model().report();
        // Notes are left unreached only by a run that stopped, each with its reason.
        QVERIFY(report.stoppedEarly || report.notReached.empty());
        for (const auto& row : report.notReached) {
            QVERIFY(row.title && !row.title->empty());
            QCOMPARE(text(row.reason), text(quillmere::ExportReport::notReachedReason));
        }
        QCOMPARE(static_cast<std::int64_t>(reportedNotes(report)), app.model().plan()->noteCount());
        bool repeated = false;
        const auto files = reportedFiles(report, &repeated);
        QVERIFY(!repeated);
        QCOMPARE(files.size(), report.complete.size() + report.partial.size());
        for (const auto& file : files) {
            QVERIFY2(QFileInfo(root + QLatin1Char('/') + QString::fromStdString(file)).isFile(), file.c_str());
        }
    }

private slots:
    void initTestCase() { quillmere::Style::install(*qApp); }

    // Every session removed its sandbox, and nothing wrote one back (Qt's
    // file dialog once did, with its history), so the program leaves its
    // temporary folder as it found it.
    void cleanupTestCase() {
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void folderExport() {
        AppSession app;
        app.open();
        QVERIFY(app.screenshot(QStringLiteral("folder-1-welcome")));
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        app.click(QStringLiteral("A plain folder"));
        QVERIFY(app.shownText().contains(QStringLiteral("No location chosen yet")));
        QVERIFY(!app.button(QStringLiteral("Scan Notes"))->isEnabled());
        const QString target = app.desktop() + QStringLiteral("/Notes Backup");
        QVERIFY(app.chooseInPanel(target));
        QTRY_VERIFY(app.shownText().contains(target));
        QVERIFY(app.screenshot(QStringLiteral("folder-2-destination")));
        app.click(QStringLiteral("Scan Notes"));
        QVERIFY(app.waitForStep(Step::scan));
        QVERIFY(app.waitForIdle());
        QVERIFY2(app.model().plan().has_value(), qPrintable(app.shownText()));
        QVERIFY(app.screenshot(QStringLiteral("folder-3-scan")));
        QVERIFY(matchesExpected(app.shownText(), QStringLiteral("scan-screen.txt")));

        app.click(QStringLiteral("Extract"));
        QVERIFY(app.waitForStep(Step::extract, 10000));
        QVERIFY(app.screenshot(QStringLiteral("folder-4-extract")));
        QVERIFY2(app.waitForStep(Step::report, 300000), qPrintable(app.shownText()));
        QVERIFY(app.waitForIdle());
        QVERIFY(app.screenshot(QStringLiteral("folder-5-report")));
        checkEveryNoteReported(app);

        // The export, file by file: names, sizes and the 0600/0700 modes.
        QCOMPARE(QString::fromStdString(app.model().exportRoot()->string()), target);
        QVERIFY(matchesExpected(describeTree(target), QStringLiteral("folder-tree.txt")));
        // The manifest lists every written and every locked note.
        const auto& finished = *app.model().report();
        QCOMPARE(checkManifest(target),
                 static_cast<int>(finished.complete.size() + finished.partial.size() + finished.locked.size()));
        QVERIFY(matchesExpected(maskedReport(target + QStringLiteral("/Export Report.md")),
                                QStringLiteral("Export Report.md")));
        // A selection of notes, Markdown and all: formatting, a table, lists,
        // images and attachments, a title that needed cleaning.
        for (const char* note : {"iCloud/Projects/Kitchen renovation/Kitchen renovation.md",
                                 "iCloud/Notes/Trip plan- Lisbon - Porto.md", "On My Mac/Notes/Code snippets.md",
                                 "iCloud/Projects/Garden/Raised bed plan.md", "Gmail/Meetings/1-1 with Dana.md"}) {
            const QString relative = QString::fromUtf8(note);
            QVERIFY2(matchesExpected(QString::fromUtf8(readFile(target + QLatin1Char('/') + relative)),
                                     QStringLiteral("notes/") + relative),
                     note);
        }
        // Attachments arrive byte for byte.
        QCOMPARE(readFile(target + QStringLiteral("/iCloud/Projects/Kitchen renovation/Kitchen renovation/"
                                                  "Quote - Harbor Joinery.pdf")),
                 readFile(app.library() + QStringLiteral("/files/joinery-quote.pdf")));

        // Nothing outside the export and the run's own work folder was written,
        // and the work folder is gone.
        QCOMPARE(workFolders(app.temp()), QStringList());
        QCOMPARE(QDir(app.desktop()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Notes Backup")});
        QCOMPARE(QDir(app.runtime()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

        // A second run into the same place is a separate export; the first
        // stays exactly as it was.
        const QString firstTree = describeTree(target);
        const QByteArray firstReport = readFile(target + QStringLiteral("/Export Report.md"));
        app.click(QStringLiteral("Start Over"));
        QVERIFY(app.waitForStep(Step::welcome));
        scanIntoFolder(app, QString());
        const QString second = QString::fromStdString(app.model().location()->string());
        QVERIFY(second != target);
        QVERIFY(second.startsWith(app.desktop() + QStringLiteral("/Notes Export ")));
        extractToReport(app);
        QCOMPARE(describeTree(target), firstTree);
        QCOMPARE(readFile(target + QStringLiteral("/Export Report.md")), firstReport);
        // The same notes, with a report that names the other place.
        const auto withoutReport = [](QString tree) { return tree.mid(tree.indexOf(QLatin1Char('\n')) + 1); };
        QCOMPARE(withoutReport(describeTree(second)), withoutReport(firstTree));
    }

    void noteDates() {
        // The note files carry the notes' modification dates: each file's
        // time is one the library gives a note, whatever the clock says now.
        AppSession app;
        app.open();
        const QString target = app.desktop() + QStringLiteral("/Dated");
        scanIntoFolder(app, target);
        extractToReport(app);
        const QJsonArray notes =
            QJsonDocument::fromJson(readFile(app.library() + QStringLiteral("/library.json")))["notes"].toArray();
        QSet<qint64> modified;
        for (const QJsonValue& note : notes) {
            const QDateTime date = QDateTime::fromString(note["modified"].toString(), Qt::ISODate);
            if (date.isValid()) {
                modified.insert(date.toSecsSinceEpoch());
            }
        }
        QVERIFY(modified.size() > 10);
        QDirIterator it(target, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
        int checked = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName() == QStringLiteral("Export Report.md")) {
                continue;
            }
            QVERIFY2(modified.contains(QFileInfo(path).lastModified().toSecsSinceEpoch()), qPrintable(path));
            ++checked;
        }
        QVERIFY(checked > 10);
        // One by name: "Groceries" was last changed on 4 May 2024 at 17:40:12 UTC.
        QCOMPARE(QFileInfo(target + QStringLiteral("/iCloud/Notes/Groceries.md")).lastModified().toUTC(),
                 QDateTime(QDate(2024, 5, 4), QTime(17, 40, 12), Qt::UTC));
    }

    void imageExport() {
        AppSession app;
        app.open();
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        const QString password = QStringLiteral("correct horse \u00e9t\u00e9");
        app.type(QStringLiteral("Password"), password);
        app.type(QStringLiteral("Again"), password);
        const QString image = app.desktop() + QStringLiteral("/Vault.sparseimage");
        QVERIFY(app.chooseInPanel(image));
        QTRY_VERIFY2(app.shownText().contains(image), qPrintable(app.shownText()));
        QVERIFY(app.screenshot(QStringLiteral("image-1-destination")));
        app.click(QStringLiteral("Scan Notes"));
        QVERIFY(app.waitForStep(Step::scan));
        QVERIFY(app.waitForIdle());
        QVERIFY(app.screenshot(QStringLiteral("image-2-scan")));
        app.click(QStringLiteral("Extract"));
        QVERIFY(app.waitForStep(Step::extract, 10000));
        QVERIFY2(app.waitForStep(Step::report, 300000), qPrintable(app.shownText()));
        QVERIFY(app.waitForIdle());
        QVERIFY(app.screenshot(QStringLiteral("image-3-report")));
        checkEveryNoteReported(app);

        const QString mounted = QString::fromStdString(app.model().mountPoint()->string());
        QVERIFY(QFileInfo::exists(mounted + QStringLiteral("/Export Report.md")));
        const QString tree = describeTree(mounted);

        app.click(QStringLiteral("Eject Disk Image"));
        QTRY_VERIFY_WITH_TIMEOUT(app.model().ejected(), 60000);
        QTRY_VERIFY(app.button(QStringLiteral("Ejected")) && !app.button(QStringLiteral("Ejected"))->isEnabled());
        QVERIFY(!app.button(QStringLiteral("Show in Finder"))->isEnabled());
        QVERIFY(!app.button(QStringLiteral("Open Report"))->isEnabled());
        QVERIFY(app.screenshot(QStringLiteral("image-4-ejected")));

        // Ejected, the image is one file that reveals nothing of the notes,
        // and no plaintext is left anywhere.
        QVERIFY(QFileInfo(image).isFile());
        QVERIFY(!QFileInfo::exists(mounted));
        QVERIFY(!treeContains(image, knownNoteText));
        for (const QString& place : {app.home(), app.temp(), app.runtime()}) {
            QVERIFY2(!treeContains(place, knownNoteText), qPrintable(place));
        }
        QCOMPARE(workFolders(app.temp()), QStringList());

        // Opened again with its password it holds the same export.
        const QString again = attachImage(image, password.toUtf8());
        QVERIFY(!again.isEmpty());
        QCOMPARE(describeTree(again), tree);
        QVERIFY(treeContains(again, knownNoteText));
        QVERIFY(detachImage(again));
        QVERIFY(attachImage(image, QByteArrayLiteral("wrong password")).isEmpty());
    }

    void quitEjectsTheImageFirst() {
        AppSession app;
        app.open();
        const QString password = QStringLiteral("correct horse battery");
        const QString image = app.desktop() + QStringLiteral("/Quit.sparseimage");
        exportIntoImage(app, image, password);
        const QString mounted = QString::fromStdString(app.model().mountPoint()->string());
        QVERIFY(QFileInfo::exists(mounted + QStringLiteral("/Export Report.md")));
        const QString tree = describeTree(mounted);

        // Quit, the default button, as the user leaves the report screen.
        QTest::keyClick(&app.window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(app.quits() == 1, 60000);
        QVERIFY(app.model().ejected());
        QVERIFY2(!app.model().errorMessage(), app.model().errorMessage()->c_str());
        // No plaintext is left: the volume's folder is gone and the image
        // reveals nothing.
        QVERIFY(!QFileInfo::exists(mounted));
        QDirIterator unpacked(app.runtime(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        QVERIFY2(!unpacked.hasNext(), qPrintable(describeTree(app.runtime())));
        for (const QString& place : {app.home(), app.temp(), app.runtime()}) {
            QVERIFY2(!treeContains(place, knownNoteText), qPrintable(place));
        }
        // The file dialog kept no history of the places it was shown.
        QDirIterator settings(QString::fromStdString(quillmere::testing::TestSandbox::install().root().string()),
                              {QStringLiteral("QtProject*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!settings.hasNext(), qPrintable(settings.hasNext() ? settings.next() : QString()));
        // The image was detached properly: it opens again with the same export.
        const QString again = attachImage(image, password.toUtf8());
        QVERIFY(!again.isEmpty());
        QCOMPARE(describeTree(again), tree);
        QVERIFY(detachImage(again));
    }

    void aBusyEjectIsTriedAgain_data() {
        QTest::addColumn<QByteArray>("busy");
        QTest::addColumn<bool>("ejects");
        QTest::newRow("busy twice, then free") << QByteArrayLiteral("2") << true;
        QTest::newRow("always busy") << QByteArrayLiteral("always") << false;
    }
    void aBusyEjectIsTriedAgain() {
        QFETCH(QByteArray, busy);
        QFETCH(bool, ejects);
        AppSession app;
        app.useLibrary(oneFolderLibrary(plainNotes(1, 3)));
        app.instantWaits = true;
        app.open();
        exportIntoImage(app, app.desktop() + QStringLiteral("/Busy.sparseimage"), QStringLiteral("correct horse"));
        const QString mounted = QString::fromStdString(app.model().mountPoint()->string());
        QVERIFY(QFileInfo::exists(mounted + QStringLiteral("/Export Report.md")));

        // The disk-image tool refuses the detach as busy (the stand-in's switch).
        struct BusySwitch {
            explicit BusySwitch(const QByteArray& value) { qputenv("QUILLMERE_DETACH_BUSY", value); }
            ~BusySwitch() { qunsetenv("QUILLMERE_DETACH_BUSY"); }
        } busySwitch(busy);
        app.click(QStringLiteral("Eject Disk Image"));
        QVERIFY(app.waitForIdle());
        const auto pause = ExportModel::ejectPause;
        if (ejects) {
            // Tried three times, two pauses apart; then ejected, as after any eject.
            QCOMPARE(app.waits(), (std::vector<std::chrono::milliseconds>{pause, pause}));
            QTRY_VERIFY(app.button(QStringLiteral("Ejected")) && !app.button(QStringLiteral("Ejected"))->isEnabled());
            QVERIFY2(!app.model().errorMessage(), app.model().errorMessage()->c_str());
            QVERIFY(!QFileInfo::exists(mounted));
            return;
        }
        // Every attempt refused: the banner says why, the volume is still
        // open, and the button is there to try again.
        QCOMPARE(app.waits().size(), static_cast<std::size_t>(ExportModel::ejectAttempts - 1));
        QTRY_VERIFY2(app.shownText().contains(QStringLiteral("Couldn't eject the disk image: couldn't unmount \"disk")),
                     qPrintable(app.shownText()));
        QVERIFY(app.shownText().contains(QStringLiteral("Resource busy")));
        QVERIFY(QFileInfo::exists(mounted + QStringLiteral("/Export Report.md")));
        QAbstractButton* eject = app.button(QStringLiteral("Eject Disk Image"));
        QVERIFY(eject && eject->isEnabled());
        qunsetenv("QUILLMERE_DETACH_BUSY");
        app.click(QStringLiteral("Eject Disk Image"));
        QTRY_VERIFY(app.model().ejected());
        QVERIFY(!QFileInfo::exists(mounted));
    }

    // Leaving in the middle of a run does what Stop does, without waiting for
    // the batch under way: the script host's run ends, the report is saved
    // with every note that did not come through as not reached, the image is
    // ejected, and only then does the application quit.
    void leavingMidRunFinishesTheExport_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("image");
        QTest::newRow("Quit") << QStringLiteral("quit") << true;
        QTest::newRow("closing the window") << QStringLiteral("close") << true;
        QTest::newRow("SIGTERM") << QStringLiteral("SIGTERM") << true;
        QTest::newRow("SIGINT") << QStringLiteral("SIGINT") << true;
        QTest::newRow("SIGHUP") << QStringLiteral("SIGHUP") << true;
        QTest::newRow("SIGTERM, folder") << QStringLiteral("SIGTERM") << false;
    }
    void leavingMidRunFinishesTheExport() {
        QFETCH(QString, way);
        QFETCH(bool, image);
        AppSession app;
        app.open();
        const QString password = QStringLiteral("correct horse battery");
        const QString target = app.desktop() + (image ? QStringLiteral("/Left.sparseimage") : QStringLiteral("/Left"));
        if (image) {
            app.click(QStringLiteral("Continue"));
            QVERIFY(app.waitForStep(Step::destination));
            app.type(QStringLiteral("Password"), password);
            app.type(QStringLiteral("Again"), password);
            QVERIFY(app.chooseInPanel(target));
            QTRY_VERIFY(app.model().location().has_value());
            app.click(QStringLiteral("Scan Notes"));
            QVERIFY(app.waitForStep(Step::scan));
            QVERIFY(app.waitForIdle());
        } else {
            scanIntoFolder(app, target);
        }
        // Slow enough that the run is still going when the user leaves.
        app.setAppState({{QStringLiteral("eventMilliseconds"), 100}});
        // The application's own handling of the signals, in this process.
        std::function<void()> signalQuit;
        quillmere::QuitOnSignal quitOnSignals(quillmere::Application::quitOnSignal(app.model(), [&] { signalQuit(); }));
        QVERIFY(quitOnSignals.installed());
        app.click(QStringLiteral("Extract"));
        QVERIFY(app.waitForStep(Step::extract, 60000));
        // Wait for a batch at work after the first has come through.
        QString workFolder;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList folders = workFolders(app.temp());
                workFolder = folders.isEmpty() ? QString() : app.temp() + QLatin1Char('/') + folders.first();
                if (app.model().done() == 0 || workFolder.isEmpty()) {
                    return false;
                }
                const auto mentioning = processesMentioning(workFolder);
                return mentioning && !mentioning->isEmpty();
            },
            120000));
        QCOMPARE(app.model().step(), Step::extract);
        const std::int64_t doneBefore = app.model().done();

        // Where the application quits (the window closes, or the signal's
        // quit is called), the report is saved and the image ejected.
        int left = 0;
        bool finishedWhenLeft = false;
        const auto leaving = [&] {
            ++left;
            finishedWhenLeft =
                app.model().step() == Step::report && app.model().reportSaved() && (!image || app.model().ejected());
        };
        signalQuit = leaving;
        WhenHidden hidden(app.window(), leaving);
        if (way == QStringLiteral("quit")) {
            // The application's Quit (the menu's, Command-Q) is a Quit event,
            // and Qt quits only if the windows agree to close: this one
            // refuses until it is done.
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(qApp, &quit);
            QVERIFY(!quit.isAccepted());
        } else if (way == QStringLiteral("close")) {
            app.window().close();
        } else {
            ::raise(way == QStringLiteral("SIGTERM") ? SIGTERM : way == QStringLiteral("SIGINT") ? SIGINT : SIGHUP);
        }
        QTRY_VERIFY_WITH_TIMEOUT(left > 0, 60000);
        QVERIFY(finishedWhenLeft);
        QVERIFY(app.waitForIdle());
        QCOMPARE(left, 1);
        QCOMPARE(app.quits(), 0);
        // The script host is gone and the plaintext it saved with it.
        QVERIFY2(processesMentioning(workFolder).has_value(), "ps lists no processes");
        QVERIFY2(processesMentioning(workFolder) == QStringList(),
                 qPrintable(processesMentioning(workFolder).value_or(QStringList()).join('\n')));
        QCOMPARE(workFolders(app.temp()), QStringList());

        // The batch under way was not waited for: its notes are among those
        // not reached, each with a row, and nothing else was read after.
        const auto& report = *app.model().report();
        QCOMPARE(text(*report.stoppedEarly), text(ExportModel::quitMidRunText));
        QVERIFY(!report.notReached.empty());
        QCOMPARE(app.model().done(), doneBefore);

        QString root = target;
        if (image) {
            // Ejected before quitting: nothing of the notes is readable.
            QVERIFY(app.model().ejected());
            QVERIFY(!QFileInfo::exists(QString::fromStdString(app.model().mountPoint()->string())));
            for (const QString& place : {app.home(), app.temp(), app.runtime()}) {
                QVERIFY2(!treeContains(place, QByteArrayLiteral("Text of note")), qPrintable(place));
                QVERIFY2(!treeContains(place, knownNoteText), qPrintable(place));
            }
            root = attachImage(target, password.toUtf8());
            QVERIFY(!root.isEmpty());
        }
        checkEveryNoteReported(app, root);
        // And no note is on the disk without its row.
        QDirIterator notes(root, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
        std::size_t onDisk = 0;
        while (notes.hasNext()) {
            onDisk += QFileInfo(notes.next()).fileName() == QStringLiteral("Export Report.md") ? 0 : 1;
        }
        QCOMPARE(onDisk, report.complete.size() + report.partial.size());
        // The manifest says what was written before the run was left.
        QCOMPARE(checkManifest(root),
                 static_cast<int>(report.complete.size() + report.partial.size() + report.locked.size()));
        const QString saved = QString::fromUtf8(readFile(root + QStringLiteral("/Export Report.md")));
        QVERIFY2(saved.contains(text(ExportModel::quitMidRunText)), qPrintable(saved));
        if (image) {
            QVERIFY(detachImage(root));
        }
    }

    // A Quillmere that was killed mid-run left its disk image open, with the
    // plaintext of the notes readable in it, and its work folder behind. The
    // next start ejects the image and says so on the welcome screen.
    void aStartEjectsTheImageADeadRunLeftOpen() {
        AppSession app;
        const QString image = app.desktop() + QStringLiteral("/Left open.sparseimage");
        QProcess create;
        create.start(hdiutil(),
                     {QStringLiteral("create"), QStringLiteral("-size"), QStringLiteral("500g"),
                      QStringLiteral("-type"), QStringLiteral("SPARSE"), QStringLiteral("-fs"), QStringLiteral("APFS"),
                      QStringLiteral("-volname"), QStringLiteral("Left open"), QStringLiteral("-encryption"),
                      QStringLiteral("AES-256"), QStringLiteral("-stdinpass"), image});
        create.write("dead run's password");
        create.closeWriteChannel();
        QVERIFY(create.waitForFinished(60000) && create.exitCode() == 0);
        const QString mounted = attachImage(image, QByteArrayLiteral("dead run's password"));
        QVERIFY(!mounted.isEmpty());
        QFile note(mounted + QStringLiteral("/Plain note.md"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write(knownNoteText);
        note.close();
        // The dead run's work folder, its lock free, recording the mount.
        const QString work = app.temp() + QStringLiteral("/Quillmere-0F6B2C1E-1234-4ABC-8DEF-0123456789AB");
        QVERIFY(QDir().mkpath(work + QStringLiteral("/attachment")));
        QFile::setPermissions(work, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile lock(work + QStringLiteral("/.lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.close();
        QFile mount(work + QStringLiteral("/.mount"));
        QVERIFY(mount.open(QIODevice::WriteOnly));
        mount.write(QFile::encodeName(mounted));
        mount.close();

        app.open();
        QVERIFY(app.waitForIdle());
        QTRY_VERIFY2(app.shownText().contains(QStringLiteral("It is ejected now")), qPrintable(app.shownText()));
        QVERIFY2(app.shownText().contains(QStringLiteral("\u201C") + mounted + QStringLiteral("\u201D")),
                 qPrintable(app.shownText()));
        QVERIFY(app.screenshot(QStringLiteral("welcome-stranded-image-ejected")));
        QVERIFY(!QFileInfo::exists(mounted));
        QVERIFY(!QFileInfo::exists(work));
        for (const QString& place : {app.home(), app.temp(), app.runtime()}) {
            QVERIFY2(!treeContains(place, knownNoteText), qPrintable(place));
        }
        // Ejected properly: it opens again with what the dead run wrote.
        const QString again = attachImage(image, QByteArrayLiteral("dead run's password"));
        QVERIFY(!again.isEmpty());
        QCOMPARE(readFile(again + QStringLiteral("/Plain note.md")), knownNoteText);
        QVERIFY(detachImage(again));
    }

    void automationRefused() {
        AppSession app;
        app.setAppState({{QStringLiteral("automationAllowed"), false}});
        app.open();
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        app.click(QStringLiteral("A plain folder"));
        QVERIFY(app.chooseInPanel(app.desktop() + QStringLiteral("/Refused")));
        app.click(QStringLiteral("Scan Notes"));
        QVERIFY(app.waitForStep(Step::scan));
        QVERIFY(app.waitForIdle());
        QTRY_VERIFY(app.button(QStringLiteral("Open Privacy Settings")) != nullptr);
        QVERIFY(app.button(QStringLiteral("Try Again")) != nullptr);
        QVERIFY2(app.shownText().contains(QStringLiteral("Automation")), qPrintable(app.shownText()));
        QVERIFY(app.screenshot(QStringLiteral("failure-automation-refused")));
        QVERIFY(!QFileInfo::exists(app.desktop() + QStringLiteral("/Refused")));
    }

    void notesNotRunning() {
        // Notes is launched in the background, and the scan goes on once it is up.
        AppSession app;
        app.setAppState({{QStringLiteral("running"), false}, {QStringLiteral("launchSeconds"), 1.0}});
        app.open();
        scanIntoFolder(app, app.desktop() + QStringLiteral("/Launched"));
        QVERIFY(!app.runtimeState().value(QStringLiteral("launchedAt")).isNull());
        QVERIFY(app.model().errorMessage() == std::nullopt);
    }

    void notesQuitsAfterTwoBatches() {
        AppSession app;
        app.setAppState({{QStringLiteral("quitAfterExportCalls"), 2}});
        app.open();
        scanIntoFolder(app, app.desktop() + QStringLiteral("/Interrupted"));
        extractToReport(app);
        QVERIFY2(app.shownText().contains(notesQuit()), qPrintable(app.shownText()));
        QVERIFY(app.model().report()->stoppedEarly.has_value());
        QVERIFY(!app.shownText().contains(QStringLiteral("Every note was exported in full.")));
        QVERIFY(QFileInfo::exists(app.desktop() + QStringLiteral("/Interrupted/Export Report.md")));
        QCOMPARE(workFolders(app.temp()), QStringList());
        QVERIFY(app.screenshot(QStringLiteral("failure-notes-quit")));
        checkEveryNoteReported(app);
    }

    void stopMidRun() {
        AppSession app;
        app.open();
        scanIntoFolder(app, app.desktop() + QStringLiteral("/Stopped"));
        app.click(QStringLiteral("Extract"));
        QVERIFY(app.waitForStep(Step::extract, 10000));
        QVERIFY(QTest::qWaitFor([&] { return app.model().done() > 0 || app.model().step() != Step::extract; }, 60000));
        QVERIFY2(app.model().step() == Step::extract, "the run ended before Stop could be pressed");
        app.click(QStringLiteral("Stop"));
        QTRY_VERIFY(app.button(QStringLiteral("Stopping\u2026")) != nullptr);
        QVERIFY(!app.button(QStringLiteral("Stopping\u2026"))->isEnabled());
        QVERIFY(app.waitForStep(Step::report, 120000));
        QVERIFY(app.waitForIdle());
        QVERIFY2(app.shownText().contains(stoppedByUser()), qPrintable(app.shownText()));
        QVERIFY(app.model().done() < app.model().total());
        QCOMPARE(workFolders(app.temp()), QStringList());
        QVERIFY(QFileInfo::exists(app.desktop() + QStringLiteral("/Stopped/Export Report.md")));
        checkEveryNoteReported(app);
    }

    // Titles and bodies that aren't valid Unicode, in each form a script can
    // print them, cost no note: the scan goes through, every note is
    // exported under its repaired title, and no NUL reaches a file name.
    void textThatIsntValidUnicodeCostsNoNote() {
        AppSession app;
        struct Form {
            QString library;  // the title in library.json
            QString expected; // the title in the report
        };
        const QString r = QStringLiteral("\uFFFD");
        const QList<Form> forms = {
            {QStringLiteral("\"Lone high \\ud800\""), QStringLiteral("Lone high ") + r},
            {QStringLiteral("\"\\udc00 lone low\""), r + QStringLiteral(" lone low")},
            {QStringLiteral("\"Reversed \\udc00\\ud800 pair\""),
             QStringLiteral("Reversed ") + r + r + QStringLiteral(" pair")},
            {QStringLiteral("\"With a \\u0000 NUL\""), QStringLiteral("With a ") + r + QStringLiteral(" NUL")},
            {QStringLiteral("{\"bytes\": \"4f7665726c6f6e6720c0af\"}"), QStringLiteral("Overlong ") + r + r},
            {QStringLiteral("{\"bytes\": \"5472756e636174656420e282\"}"), QStringLiteral("Truncated ") + r},
        };
        QStringList notes;
        for (int i = 0; i < forms.size(); ++i) {
            notes << QStringLiteral("{\"id\": \"x-coredata://E2E/ICNote/p%1\", \"name\": %2, \"body\": %2}")
                         .arg(i + 1)
                         .arg(forms[i].library);
        }
        notes << plainNotes(10, 1);
        const QString odd = QStringLiteral("x-coredata://E2E/ICFolder/p2");
        app.useLibrary(oneFolderLibrary(notes + plainNotes(20, 1, odd),
                                        {QStringLiteral("{\"id\": \"%1\", \"name\": \"Odd \\ud83d\"}").arg(odd)}));
        app.open();
        const QString target = app.desktop() + QStringLiteral("/Damaged");
        scanIntoFolder(app, target);
        QCOMPARE(app.model().plan()->noteCount(), forms.size() + 2);
        extractToReport(app);
        checkEveryNoteReported(app);
        const auto& report = *app.model().report();
        QVERIFY2(report.errors.empty(), report.errors.empty() ? "" : report.errors[0].reason.c_str());
        QStringList titles;
        for (const auto& note : report.complete) {
            titles << text(note.folder) + QStringLiteral(" | ") + text(note.title);
        }
        QStringList expected;
        for (const auto& form : forms) {
            expected << QStringLiteral("iCloud / Notes | ") + form.expected;
        }
        expected << QStringLiteral("iCloud / Notes | Note 10")
                 << QStringLiteral("iCloud / Odd ") + r + QStringLiteral(" | Note 20");
        QCOMPARE(titles, expected);
        // The files are named after the repaired titles, their text repaired too.
        for (const auto& form : forms) {
            const QString file = target + QStringLiteral("/iCloud/Notes/") + form.expected + QStringLiteral(".md");
            QVERIFY2(QFileInfo(file).isFile(), qPrintable(describeTree(target)));
            QVERIFY(QString::fromUtf8(readFile(file)).contains(form.expected));
        }
        QVERIFY(!treeContains(target, QByteArray("\0", 1)));
        QVERIFY(app.shownText().contains(QStringLiteral("8 notes extracted.")));
    }

    // A folder whose parent is in another account is exported once, and
    // counted once on the scan screen; two folders whose names look the
    // same (the NFC and NFD spellings of "Café") are told apart in the
    // report as they are on disk.
    void foldersAreExportedOnceAndToldApart() {
        AppSession app;
        app.useLibrary(
            QByteArray("{\"accounts\": [ {\"id\": \"x-coredata://E2E/ICAccount/p1\", \"name\": \"iCloud\", "
                       "\"folders\": [ {\"id\": \"P\", \"name\": \"Parent\"}, {\"id\": \"C1\", \"name\": "
                       "\"Caf\\u00e9\"}, {\"id\": \"C2\", \"name\": \"Cafe\\u0301\"}]}, {\"id\": "
                       "\"x-coredata://E2E/ICAccount/p2\", \"name\": \"iCloud\", \"folders\": [ {\"id\": \"X\", "
                       "\"name\": \"Cross parent\", \"container\": \"P\"}, {\"id\": \"O\", \"name\": \"Own\"}]}], "
                       "\"notes\": [ {\"id\": \"N1\", \"folder\": \"X\", \"name\": \"Across\", \"body\": "
                       "\"<div>across</div>\"}, {\"id\": \"N2\", \"folder\": \"C1\", \"name\": \"Menu\", \"body\": "
                       "\"<div>composed</div>\"}, {\"id\": \"N3\", \"folder\": \"C2\", \"name\": \"Menu\", "
                       "\"body\": \"<div>decomposed</div>\"}, {\"id\": \"N4\", \"folder\": \"O\", \"name\": "
                       "\"Mine\", \"body\": \"<div>own</div>\"}]}"));
        app.open();
        const QString target = app.desktop() + QStringLiteral("/Folders");
        scanIntoFolder(app, target);
        QVERIFY2(app.shownText().contains(QStringLiteral("2 accounts, 5 folders, 4 notes")),
                 qPrintable(app.shownText()));
        extractToReport(app);
        checkEveryNoteReported(app);
        QStringList directories;
        QDirIterator it(target, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            directories << QDir(target).relativeFilePath(it.next());
        }
        directories.sort();
        const QString nfd = QStringLiteral("Cafe\u0301");
        QCOMPARE(
            directories,
            (QStringList{QStringLiteral("iCloud"), QStringLiteral("iCloud 2"), QStringLiteral("iCloud 2/Own"),
                         QStringLiteral("iCloud/") + nfd + QStringLiteral(" 2"), QStringLiteral("iCloud/Caf\u00e9"),
                         QStringLiteral("iCloud/Parent"), QStringLiteral("iCloud/Parent/Cross parent")}));
        QStringList rows;
        for (const auto& note : app.model().report()->complete) {
            rows << text(note.folder) + QStringLiteral(" | ") + text(note.title);
        }
        QCOMPARE(rows, (QStringList{QStringLiteral("iCloud / Parent / Cross parent | Across"),
                                    QStringLiteral("iCloud / Caf\u00e9 | Menu"),
                                    QStringLiteral("iCloud / ") + nfd + QStringLiteral(" 2 | Menu"),
                                    QStringLiteral("iCloud 2 / Own | Mine")}));
    }

    // Notes quits after the first batch: the eight notes the run did not
    // reach are listed by folder and title, and counted in the summary.
    void notesNotReachedAreListed() {
        AppSession app;
        const QString other = QStringLiteral("x-coredata://E2E/ICFolder/p2");
        app.useLibrary(oneFolderLibrary(plainNotes(1, 25) + plainNotes(26, 3, other),
                                        {QStringLiteral("{\"id\": \"%1\", \"name\": \"Later\"}").arg(other)}));
        app.setAppState({{QStringLiteral("quitAfterExportCalls"), 1}});
        app.open();
        const QString target = app.desktop() + QStringLiteral("/Unreached");
        scanIntoFolder(app, target);
        QCOMPARE(app.model().plan()->noteCount(), 28);
        extractToReport(app);
        const auto& report = *app.model().report();
        QCOMPARE(text(report.stoppedEarly.value_or("")), notesQuit());
        QCOMPARE(report.complete.size(), std::size_t{20});
        QStringList rows;
        for (const auto& row : report.notReached) {
            rows << text(row.folder) + QStringLiteral(" | ") + text(row.title.value_or(""));
        }
        QStringList expected;
        for (int i = 21; i <= 25; ++i) {
            expected << QStringLiteral("iCloud / Notes | Note %1").arg(i);
        }
        for (int i = 26; i <= 28; ++i) {
            expected << QStringLiteral("iCloud / Later | Note %1").arg(i);
        }
        QCOMPARE(rows, expected);
        checkEveryNoteReported(app);
        QVERIFY2(app.shownText().contains(QStringLiteral("20 notes extracted. 8 were not reached.")),
                 qPrintable(app.shownText()));
        const QString saved = maskedReport(target + QStringLiteral("/Export Report.md"));
        QVERIFY(saved.contains(QStringLiteral("**20 notes extracted. 8 were not reached.**")));
        QVERIFY2(saved.contains(QStringLiteral("\n## Not reached (8)\n")), qPrintable(saved));
        QVERIFY(saved.contains(QStringLiteral("| iCloud / Later | Note 28 | The export stopped before this note. |")));
        QCOMPARE(workFolders(app.temp()), QStringList());
    }

    // Stop in the middle: whatever was not reached has its row, and the
    // report accounts for every planned note.
    void stoppedRunListsWhatItDidNotReach() {
        AppSession app;
        const QString other = QStringLiteral("x-coredata://E2E/ICFolder/p2");
        app.useLibrary(oneFolderLibrary(plainNotes(1, 45) + plainNotes(46, 5, other),
                                        {QStringLiteral("{\"id\": \"%1\", \"name\": \"Later\"}").arg(other)}));
        // Slow enough that Stop lands before the last batch.
        app.setAppState({{QStringLiteral("eventMilliseconds"), 10}});
        app.open();
        scanIntoFolder(app, app.desktop() + QStringLiteral("/Halted"));
        app.click(QStringLiteral("Extract"));
        QVERIFY(app.waitForStep(Step::extract, 10000));
        QVERIFY(QTest::qWaitFor([&] { return app.model().done() > 0 || app.model().step() != Step::extract; }, 60000));
        QVERIFY2(app.model().step() == Step::extract, "the run ended before Stop could be pressed");
        app.click(QStringLiteral("Stop"));
        QVERIFY(app.waitForStep(Step::report, 120000));
        QVERIFY(app.waitForIdle());
        const auto& report = *app.model().report();
        QCOMPARE(text(report.stoppedEarly.value_or("")), stoppedByUser());
        QVERIFY(!report.notReached.empty());
        // The folder "Later" was never reached at all.
        QCOMPARE(text(report.notReached.back().folder), QStringLiteral("iCloud / Later"));
        QCOMPARE(text(report.notReached.back().title.value_or("")), QStringLiteral("Note 50"));
        checkEveryNoteReported(app);
        QVERIFY2(app.shownText().contains(QStringLiteral("were not reached.")), qPrintable(app.shownText()));
    }

    // A note whose attachments Notes can't list keeps its text, and is
    // reported as exported with something missing, that error as what is missing.
    void attachmentsThatCannotBeListed() {
        AppSession app;
        app.useLibrary(oneFolderLibrary(
            QStringList{QStringLiteral("{\"id\": \"x-coredata://E2E/ICNote/p1\", \"name\": \"Kept\", "
                                       "\"body\": \"<div>Kept text</div>\", \"attachmentsError\": "
                                       "{\"number\": -1728, \"message\": \"Can't get the attachments.\"}}")} +
            plainNotes(2, 2)));
        app.open();
        const QString target = app.desktop() + QStringLiteral("/Listing");
        scanIntoFolder(app, target);
        extractToReport(app);
        const auto& report = *app.model().report();
        QCOMPARE(report.partial.size(), std::size_t{1});
        QCOMPARE(text(report.partial[0].title), QStringLiteral("Kept"));
        QCOMPARE(report.partial[0].missing.size(), std::size_t{1});
        QCOMPARE(text(report.partial[0].missing[0]),
                 QStringLiteral("Couldn't list the attachments: Can't get the attachments. (-1728)"));
        QCOMPARE(report.complete.size(), std::size_t{2});
        QVERIFY(report.errors.empty());
        checkEveryNoteReported(app);
        QCOMPARE(readFile(target + QStringLiteral("/iCloud/Notes/Kept.md")), QByteArrayLiteral("Kept text\n"));
        QVERIFY2(app.shownText().contains(QStringLiteral("2 complete, 1 with something missing.")),
                 qPrintable(app.shownText()));
        QVERIFY(!app.shownText().contains(QStringLiteral("Every note was exported in full.")));
        QVERIFY(maskedReport(target + QStringLiteral("/Export Report.md"))
                    .contains(QStringLiteral("| iCloud / Notes | [Kept](<iCloud/Notes/Kept.md>) | Couldn't list "
                                             "the attachments: Can't get the attachments. (-1728) |")));
    }

    // A note that breaks the export script fails the batch it is in; the
    // batch's notes are then read one at a time, and that note alone fails.
    void oneBrokenNoteCostsOnlyItself() {
        AppSession app;
        QStringList notes = plainNotes(1, 24);
        notes[6] = QStringLiteral("{\"id\": \"x-coredata://E2E/ICNote/p7\", \"name\": \"Broken\", "
                                  "\"body\": \"<div>x</div>\", \"exportError\": "
                                  "{\"number\": -2700, \"message\": \"Can't convert types.\"}}");
        app.useLibrary(oneFolderLibrary(notes));
        app.open();
        const QString target = app.desktop() + QStringLiteral("/Broken");
        scanIntoFolder(app, target);
        extractToReport(app);
        const auto& report = *app.model().report();
        QCOMPARE(report.complete.size(), std::size_t{23});
        QCOMPARE(report.errors.size(), std::size_t{1});
        QCOMPARE(text(report.errors[0].title.value_or("")), QStringLiteral("Broken"));
        QCOMPARE(text(report.errors[0].reason),
                 QStringLiteral("Notes reported an error: Can't convert types. (-2700)"));
        QVERIFY(!report.stoppedEarly);
        checkEveryNoteReported(app);
        QCOMPARE(readFile(target + QStringLiteral("/iCloud/Notes/Note 8.md")), QByteArrayLiteral("Text of note 8\n"));
    }

    // One attachment whose save times out (-1712) costs that attachment only:
    // the rest of its note and of the batch are exported. A nameless file
    // saved without extension is shown as the picture it is.
    void slowAttachmentFailsAlone() {
        AppSession app;
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/p+FUWAAAAABJRU5ErkJggg==");
        const QByteArray jpeg = QByteArrayLiteral("\xFF\xD8\xFF\xE0 a scanned page");
        app.useLibrary(
            oneFolderLibrary(
                QStringList{QStringLiteral(
                    "{\"id\": \"x-coredata://E2E/ICNote/p1\", \"name\": \"Trip\", \"body\": \"<div>Plans</div>\", "
                    "\"attachments\": ["
                    "{\"id\": \"x-coredata://E2E/ICAttachment/p1\", \"name\": \"Manual.pdf\", \"file\": "
                    "\"files/manual.pdf\", \"saveError\": {\"number\": -1712, \"message\": \"AppleEvent timed out.\"}},"
                    "{\"id\": \"x-coredata://E2E/ICAttachment/p2\", \"name\": \"Photo.png\", \"file\": "
                    "\"files/photo.png\"},"
                    "{\"id\": \"x-coredata://E2E/ICAttachment/p3\", \"file\": \"files/scan\"}]}")} +
                plainNotes(2, 3)),
            {{QStringLiteral("files/manual.pdf"), QByteArrayLiteral("%PDF-1.4 manual")},
             {QStringLiteral("files/photo.png"), png},
             {QStringLiteral("files/scan"), jpeg}});
        app.open();
        const QString target = app.desktop() + QStringLiteral("/Slow");
        scanIntoFolder(app, target);
        extractToReport(app);
        const auto& report = *app.model().report();
        QVERIFY(report.errors.empty());
        QVERIFY(!report.stoppedEarly);
        QCOMPARE(report.complete.size(), std::size_t{3});
        QCOMPARE(report.partial.size(), std::size_t{1});
        QCOMPARE(report.partial[0].missing.size(), std::size_t{1});
        const QString missing = text(report.partial[0].missing[0]);
        QVERIFY2(missing.startsWith(QStringLiteral("Manual.pdf (attachment: Notes couldn't save it: ")) &&
                     missing.contains(QStringLiteral("(-1712)")),
                 qPrintable(missing));
        checkEveryNoteReported(app);
        const QString note = QString::fromUtf8(readFile(target + QStringLiteral("/iCloud/Notes/Trip.md")));
        QVERIFY2(note.startsWith(QStringLiteral("Plans\n")), qPrintable(note));
        QVERIFY2(note.contains(QStringLiteral("![Photo.png](<Trip/Photo.png>)")), qPrintable(note));
        // The nameless scan: its extension from its first bytes, or from what Notes said of it.
        static const QRegularExpression scanLine(QStringLiteral("!\\[Attachment 3\\]\\(<Trip/[^>]*\\.jpe?g>\\)"));
        QVERIFY2(note.contains(scanLine), qPrintable(note));
        QCOMPARE(readFile(target + QStringLiteral("/iCloud/Notes/Trip/Photo.png")), png);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/iCloud/Notes/Trip/Manual.pdf")));
        QVERIFY2(app.shownText().contains(QStringLiteral("3 complete, 1 with something missing.")),
                 qPrintable(app.shownText()));
    }

    // Saved files the writer must not take (a link out of the work folder, a
    // link, a second hard link, an empty file) are left out, each with its
    // own reason, and nothing outside the work folder is moved or removed.
    void refusedSavedFilesSayWhy() {
        AppSession app;
        QStringList attachments;
        QMap<QString, QByteArray> files;
        const char* const kinds[] = {"outside", "symlink", "hardlink", "empty"};
        int k = 0;
        for (const char* kind : kinds) {
            ++k;
            const QString file = QStringLiteral("files/%1.pdf").arg(QLatin1String(kind));
            files.insert(file, QByteArrayLiteral("%PDF-1.4 ") + kind);
            attachments << QStringLiteral("{\"id\": \"x-coredata://E2E/ICAttachment/p%1\", \"name\": \"%2.pdf\", "
                                          "\"file\": \"%3\", \"savedAs\": \"%2\"}")
                               .arg(k)
                               .arg(QLatin1String(kind), file);
        }
        app.useLibrary(oneFolderLibrary({QStringLiteral("{\"id\": \"x-coredata://E2E/ICNote/p1\", \"name\": \"Odd\", "
                                                        "\"body\": \"<div>Odd files</div>\", \"attachments\": [%1]}")
                                             .arg(attachments.join(QStringLiteral(", ")))}),
                       files);
        app.open();
        const QString target = app.desktop() + QStringLiteral("/Refused");
        scanIntoFolder(app, target);
        extractToReport(app);
        const auto& report = *app.model().report();
        QCOMPARE(report.partial.size(), std::size_t{1});
        QStringList missing;
        for (const auto& entry : report.partial[0].missing) {
            missing << text(entry);
        }
        QCOMPARE(missing, (QStringList{
                              QStringLiteral("outside.pdf (attachment: its saved file was a symbolic link)"),
                              QStringLiteral("symlink.pdf (attachment: its saved file was a symbolic link)"),
                              QStringLiteral("hardlink.pdf (attachment: its saved file had more than one hard link)"),
                              QStringLiteral("empty.pdf (attachment: its saved file was empty)"),
                          }));
        checkEveryNoteReported(app);
        QCOMPARE(readFile(target + QStringLiteral("/iCloud/Notes/Odd.md")), QByteArrayLiteral("Odd files\n"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/iCloud/Notes/Odd")));
        // The library's own files are untouched.
        for (const char* kind : kinds) {
            QCOMPARE(readFile(app.library() + QStringLiteral("/files/%1.pdf").arg(QLatin1String(kind))),
                     QByteArrayLiteral("%PDF-1.4 ") + kind);
        }
    }

    void scriptMissing() {
        AppSession app(
            [](const QString& appDir) { QFile::remove(appDir + QStringLiteral("/Resources/Scripts/scan.js")); });
        app.open();
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        app.click(QStringLiteral("A plain folder"));
        QVERIFY(app.chooseInPanel(app.desktop() + QStringLiteral("/Never")));
        app.click(QStringLiteral("Scan Notes"));
        QVERIFY(app.waitForStep(Step::scan));
        QVERIFY(app.waitForIdle());
        QTRY_VERIFY(app.shownText().contains(
            QStringLiteral("The script scan.js is missing from the app. Download Quillmere again.")));
        QVERIFY(app.button(QStringLiteral("Try Again")) != nullptr);
        QVERIFY(app.button(QStringLiteral("Open Privacy Settings")) == nullptr);
    }

    void locationTakenAfterChoosing() {
        // Something appears at the chosen place before the run: the export
        // gets a fresh name beside it, and what appeared is not touched.
        AppSession app;
        app.open();
        const QString chosen = app.desktop() + QStringLiteral("/Taken");
        scanIntoFolder(app, chosen);
        QVERIFY(QDir().mkpath(chosen));
        QFile keep(chosen + QStringLiteral("/keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("mine");
        keep.close();
        extractToReport(app);
        const QString used = QString::fromStdString(app.model().exportRoot()->string());
        QVERIFY(used != chosen);
        QVERIFY(used.startsWith(chosen + QLatin1Char(' ')));
        QCOMPARE(QDir(chosen).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("keep.txt")});
        QCOMPARE(readFile(chosen + QStringLiteral("/keep.txt")), QByteArrayLiteral("mine"));
        QVERIFY(QFileInfo::exists(used + QStringLiteral("/Export Report.md")));
    }

    // An export that takes unchanged notes from an earlier one is the export
    // a full run makes at that moment: the same tree, files, modes and dates,
    // the same manifest, and the same report but for its summary and the
    // update's own rows. The earlier export is left exactly as it was.
    void anUpdateIsTheFullExportOfThatMoment() {
        AppSession app;
        app.open();
        const QString earlier = app.desktop() + QStringLiteral("/Earlier");
        scanIntoFolder(app, earlier);
        extractToReport(app);
        const auto earlierTree = quillmere::testing::fileTree(earlier.toStdString());
        changeLibraryAsAWeekWould(app.library());

        app.click(QStringLiteral("Start Over"));
        QVERIFY(app.waitForStep(Step::welcome));
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        app.click(QStringLiteral("A plain folder"));
        const QString update = app.desktop() + QStringLiteral("/Update");
        QVERIFY(app.chooseInPanel(update));
        QTRY_VERIFY(app.model().location().has_value());
        QVERIFY(app.chooseInPanel(earlier, QStringLiteral("Choose Earlier Export\u2026")));
        QTRY_VERIFY(app.model().earlierExport().has_value());
        QVERIFY2(!app.model().earlierProblem(), app.model().earlierProblem()->c_str());
        app.click(QStringLiteral("Scan Notes"));
        QVERIFY(app.waitForStep(Step::scan));
        QVERIFY(app.waitForIdle());
        QVERIFY2(app.model().earlierCounts(), qPrintable(app.shownText()));
        const auto counts = *app.model().earlierCounts();
        extractToReport(app);
        checkEveryNoteReported(app);
        const quillmere::ExportReport updated = *app.model().report();
        // Most notes are taken; the changed ones, the locked ones and those
        // the first export couldn't write in full are asked of Notes.
        QCOMPARE(updated.taken, counts.taken);
        QVERIFY2(counts.taken > 20 && counts.changed >= 8, qPrintable(app.shownText()));
        QVERIFY(updated.editedEarlier.empty());
        QCOMPARE(updated.goneFromNotes.size(), std::size_t(1));
        QCOMPARE(text(*updated.goneFromNotes[0].title), QStringLiteral("Old addresses"));
        QVERIFY(maskedReport(update + QStringLiteral("/Export Report.md"))
                    .contains(QStringLiteral(" were taken from the earlier export.**")));

        app.click(QStringLiteral("Start Over"));
        QVERIFY(app.waitForStep(Step::welcome));
        const QString full = app.desktop() + QStringLiteral("/Full");
        scanIntoFolder(app, full);
        extractToReport(app);
        QCOMPARE(app.model().report()->taken, 0);

        const auto updateTree = exportedTree(update);
        const auto fullTree = exportedTree(full);
        QCOMPARE(updateTree.size(), fullTree.size());
        for (const auto& [path, entry] : fullTree) {
            const auto found = updateTree.find(path);
            QVERIFY2(found != updateTree.end(), path.c_str());
            QVERIFY2(found->second == entry, path.c_str());
        }
        QCOMPARE(reportBesidesTheUpdate(update + QStringLiteral("/Export Report.md")),
                 reportBesidesTheUpdate(full + QStringLiteral("/Export Report.md")));
        // Each change reached the update.
        QVERIFY(QFileInfo::exists(update + QStringLiteral("/iCloud/Notes/Groceries 3.md")));
        QVERIFY(readFile(update + QStringLiteral("/iCloud/Notes/Groceries 3.md")).contains("Oat milk"));
        QVERIFY(QFileInfo::exists(update + QStringLiteral("/On My Mac/Archive/Quotes I like.md")));
        QVERIFY(QFileInfo::exists(update + QStringLiteral("/On My Mac/Notes/Moving checklist (done).md")));
        QVERIFY(QFileInfo::exists(update + QStringLiteral("/On My Mac/Notes/Door codes.md")));
        QVERIFY(!QFileInfo::exists(update + QStringLiteral("/On My Mac/Notes/Code snippets.md")));
        QVERIFY(QFileInfo::exists(update + QStringLiteral("/iCloud/Travel/Packing list/Tickets.pdf")));
        QVERIFY(!QFileInfo::exists(update + QStringLiteral("/On My Mac/Archive/Old addresses.md")));
        QCOMPARE(quillmere::testing::fileTree(earlier.toStdString()), earlierTree);
    }

    // A folder and an image, mixed either way: a folder export taken into a
    // new image, and that image taken into a new folder, each the same
    // export file for file, and neither earlier export changed.
    void anUpdateTakesFromAFolderIntoAnImageAndBack() {
        AppSession app;
        app.open();
        const QString folder = app.desktop() + QStringLiteral("/Earlier");
        scanIntoFolder(app, folder);
        extractToReport(app);
        const auto folderTree = quillmere::testing::fileTree(folder.toStdString());
        const auto takeInto = [&](const QString& earlier, const QString& earlierPassword, bool image,
                                  const QString& target) {
            app.click(QStringLiteral("Start Over"));
            QVERIFY(app.waitForStep(Step::welcome));
            app.click(QStringLiteral("Continue"));
            QVERIFY(app.waitForStep(Step::destination));
            if (image) {
                app.click(QStringLiteral("An encrypted disk image (recommended)"));
                app.type(QStringLiteral("Password"), QStringLiteral("new image password"));
                app.type(QStringLiteral("Again"), QStringLiteral("new image password"));
            } else {
                app.click(QStringLiteral("A plain folder"));
            }
            QVERIFY(app.chooseInPanel(target));
            QTRY_VERIFY(app.model().location().has_value());
            QVERIFY(app.chooseInPanel(earlier, QStringLiteral("Choose Earlier Export\u2026")));
            QTRY_VERIFY(app.model().earlierExport().has_value());
            if (!earlierPassword.isEmpty()) {
                QTRY_VERIFY(app.field(QStringLiteral("Earlier export's password")));
                app.type(QStringLiteral("Earlier export's password"), earlierPassword);
            }
            app.click(QStringLiteral("Scan Notes"));
            QVERIFY(app.waitForStep(Step::scan));
            QVERIFY(app.waitForIdle());
            QVERIFY2(app.model().earlierCounts(), qPrintable(app.shownText()));
            QVERIFY(app.model().earlierCounts()->taken > 20);
            extractToReport(app);
            checkEveryNoteReported(app);
            QCOMPARE(app.model().report()->taken, app.model().earlierCounts()->taken);
            QVERIFY2(!app.model().errorMessage(), app.model().errorMessage()->c_str());
            // Nothing changed in the library: the same export as the first.
            const QString root = QString::fromStdString(app.model().exportRoot()->string());
            QVERIFY(exportedTree(root) == exportedTree(folder));
        };

        const QString image = app.desktop() + QStringLiteral("/Update.sparseimage");
        takeInto(folder, QString(), true, image);
        if (QTest::currentTestFailed()) {
            return;
        }
        app.click(QStringLiteral("Eject Disk Image"));
        QTRY_VERIFY_WITH_TIMEOUT(app.model().ejected(), 60000);
        QCOMPARE(quillmere::testing::fileTree(folder.toStdString()), folderTree);
        const QByteArray imageBefore = QCryptographicHash::hash(readFile(image), QCryptographicHash::Sha256);

        takeInto(image, QStringLiteral("new image password"), false, app.desktop() + QStringLiteral("/Second"));
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(QCryptographicHash::hash(readFile(image), QCryptographicHash::Sha256), imageBefore);
        // The earlier image was ejected after the run: nothing of it is left unpacked.
        QDirIterator unpacked(app.runtime(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        QVERIFY2(!unpacked.hasNext(), qPrintable(describeTree(app.runtime())));
    }

    // A second export, into a new image, takes the unchanged notes from the
    // first image: attached read-only with its own password for the scan and
    // again for the run, ejected after each, and left byte for byte as it was.
    void anUpdateTakesUnchangedNotesFromAnEarlierImage() {
        AppSession app;
        app.open();
        const QString password = QStringLiteral("correct horse battery");
        const QString earlier = app.desktop() + QStringLiteral("/Earlier.sparseimage");
        exportIntoImage(app, earlier, password);
        app.click(QStringLiteral("Eject Disk Image"));
        QTRY_VERIFY_WITH_TIMEOUT(app.model().ejected(), 60000);
        const auto hashOf = [](const QString& path) {
            return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
        };
        QVERIFY(!readFile(earlier).isEmpty());
        const QByteArray before = hashOf(earlier);

        app.click(QStringLiteral("Start Over"));
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        const QString newPassword = QStringLiteral("another horse battery");
        app.type(QStringLiteral("Password"), newPassword);
        app.type(QStringLiteral("Again"), newPassword);
        QVERIFY(app.chooseInPanel(app.desktop() + QStringLiteral("/Update.sparseimage")));
        QVERIFY(app.chooseInPanel(earlier, QStringLiteral("Choose Earlier Export\u2026")));
        QTRY_VERIFY(app.field(QStringLiteral("Earlier export's password")));
        app.type(QStringLiteral("Earlier export's password"), password);
        app.click(QStringLiteral("Scan Notes"));
        QVERIFY(app.waitForStep(Step::scan));
        QVERIFY(app.waitForIdle());
        QVERIFY2(app.model().earlierCounts(), qPrintable(app.shownText()));
        const quillmere::EarlierExport::Counts counts = *app.model().earlierCounts();
        QVERIFY(counts.taken > 0);
        QVERIFY2(app.shownText().contains(QString::fromStdString(earlierSummary(counts))), qPrintable(app.shownText()));
        QCOMPARE(hashOf(earlier), before);

        extractToReport(app);
        checkEveryNoteReported(app);
        QCOMPARE(app.model().report()->taken, counts.taken);
        QVERIFY(app.model().report()->warnings.empty());
        QVERIFY2(!app.model().errorMessage(), app.model().errorMessage()->c_str());
        QVERIFY(!app.model().earlierImageAttached());
        QVERIFY(app.model().earlierPassword().empty());
        // The earlier image was never written, and only the new volume is open.
        QCOMPARE(hashOf(earlier), before);
        QCOMPARE(QDir(app.runtime()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        app.click(QStringLiteral("Eject Disk Image"));
        QTRY_VERIFY_WITH_TIMEOUT(app.model().ejected(), 60000);
    }
};

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
