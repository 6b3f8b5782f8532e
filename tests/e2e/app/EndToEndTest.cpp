// Quillmere as a user meets it: the real window, the real model and the real
// tools (the stand-ins for the macOS tools run the real Notes scripts on a
// copy of the sample library), driven through the widgets in an X server.
#include "AppSession.h"

#include "core/ExportReport.h"
#include "tests/ui/support/TestSandbox.h"
#include "ui/Application.h"
#include "ui/QuitOnSignal.h"
#include "ui/Style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <sys/stat.h>

#include <csignal>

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

// How many notes the report accounts for: every list counted, whole-folder
// problems left out.
std::size_t reportedNotes(const quillmere::ExportReport& report) {
    std::size_t count = report.complete.size() + report.partial.size() + report.locked.size();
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

// The command lines of the running processes that mention `text`; empty
// where the system has no /proc to read them from.
QStringList processesMentioning(const QString& text) {
    QStringList found;
    const QByteArray needle = QFile::encodeName(text);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric) {
            continue;
        }
        QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (commandLine.contains(needle)) {
            found << QString::fromLocal8Bit(commandLine.replace('\0', ' '));
        }
    }
    return found;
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
        app.chooseInPanel(path);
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
        app.chooseInPanel(image);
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
        const auto& report = *app.model().report();
        QCOMPARE(static_cast<std::int64_t>(reportedNotes(report)), app.model().plan()->noteCount());
        bool repeated = false;
        const auto files = reportedFiles(report, &repeated);
        QVERIFY(!repeated);
        QCOMPARE(files.size(), report.complete.size() + report.partial.size());
        const QString root = QString::fromStdString(app.model().exportRoot()->string());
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
        app.chooseInPanel(target);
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
        // The note files carry the notes' modification dates.
        AppSession app;
        app.open();
        const QString target = app.desktop() + QStringLiteral("/Dated");
        scanIntoFolder(app, target);
        extractToReport(app);
        QDirIterator it(target, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
        int checked = 0;
        const QDateTime runStart = QDateTime::currentDateTimeUtc().addSecs(-600);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName() == QStringLiteral("Export Report.md")) {
                continue;
            }
            QVERIFY2(QFileInfo(path).lastModified().toUTC() < runStart, qPrintable(path));
            ++checked;
        }
        QVERIFY(checked > 10);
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
        app.chooseInPanel(image);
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

    void aSignalMidRunEndsTheScriptAndRemovesTheWorkFolder_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void aSignalMidRunEndsTheScriptAndRemovesTheWorkFolder() {
        QFETCH(int, signal);
        AppSession app;
        app.open();
        scanIntoFolder(app, app.desktop() + QStringLiteral("/Signalled"));
        // Slow enough that the run is still going when the signal comes.
        app.setAppState({{QStringLiteral("eventMilliseconds"), 200}});
        // The application's own handling, in this process.
        quillmere::QuitOnSignal quitOnSignals(quillmere::Application::quitOnSignal(app.model()));
        QVERIFY(quitOnSignals.installed());
        app.click(QStringLiteral("Extract"));
        QVERIFY(app.waitForStep(Step::extract, 10000));
        // Wait for the export script at work, with the work folder it saves into.
        QString workFolder;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList folders = workFolders(app.temp());
                workFolder = folders.isEmpty() ? QString() : app.temp() + QLatin1Char('/') + folders.first();
                return !workFolder.isEmpty() && !processesMentioning(workFolder).isEmpty();
            },
            60000));
        QCOMPARE(app.model().step(), Step::extract);

        ::raise(signal);
        QTRY_COMPARE(quitOnSignals.received(), signal);
        // The script host is ended and the plaintext it saved is gone at once,
        // without waiting for the batch.
        QTRY_VERIFY2(processesMentioning(workFolder).isEmpty(), qPrintable(processesMentioning(workFolder).join('\n')));
        QCOMPARE(workFolders(app.temp()), QStringList());
        QVERIFY(!QFileInfo::exists(workFolder));
        QVERIFY(app.waitForIdle());
        QCOMPARE(workFolders(app.temp()), QStringList());
    }

    void automationRefused() {
        AppSession app;
        app.setAppState({{QStringLiteral("automationAllowed"), false}});
        app.open();
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        app.click(QStringLiteral("A plain folder"));
        app.chooseInPanel(app.desktop() + QStringLiteral("/Refused"));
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
    }

    void scriptMissing() {
        AppSession app(
            [](const QString& appDir) { QFile::remove(appDir + QStringLiteral("/Resources/Scripts/scan.js")); });
        app.open();
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        app.click(QStringLiteral("A plain folder"));
        app.chooseInPanel(app.desktop() + QStringLiteral("/Never"));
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
};

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
