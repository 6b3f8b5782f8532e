// The application entry (the one window, closing it quits, no display) and
// the save panel behind the model's seam.

#include "support/FakeTools.h"
#include "support/TestSandbox.h"
#include "support/UiTesting.h"

#include "ui/Application.h"
#include "ui/ContentView.h"
#include "ui/FileDialogOpenPanel.h"
#include "ui/FileDialogSavePanel.h"
#include "ui/QuitOnSignal.h"
#include "ui/Style.h"

#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <QThread>

#include <map>
#include <thread>

#include <signal.h>
#include <unistd.h>

using namespace quillmere;
using namespace quillmere::testing;

namespace {

volatile sig_atomic_t earlierHandlerSaw = 0;

extern "C" void earlierHandler(int signal) {
    earlierHandlerSaw = signal;
}

QFileDialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

QAbstractButton* acceptButton(QFileDialog* dialog) {
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) {
                return button;
            }
        }
    }
    return nullptr;
}

SavePanelRequest imageRequest(const std::filesystem::path& directory) {
    SavePanelRequest request;
    request.title = "Save the Encrypted Disk Image";
    request.message = "Quillmere creates a new encrypted disk image here and puts the exported notes inside.";
    request.prompt = "Choose";
    request.directory = directory;
    request.proposedName = "Notes Export 2024-03-07 0915.sparseimage";
    request.allowedExtension = "sparseimage";
    return request;
}

} // namespace

class AppTest : public QObject {
    Q_OBJECT

public:
    // Before Qt starts: a home and a temporary folder of this program's own.
    static void initMain() { quillmere::testing::TestSandbox::install(); }

private slots:
    void initTestCase() { Style::install(*qApp); }

    void theWindowIsFixedAndTitledQuillmere() {
        FakeTools fakes;
        auto model = fakes.makeModel();
        std::unique_ptr<ContentView> window = Application::makeWindow(*model, fakes.platform, [] {});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillmere"));
        QCOMPARE(window->objectName(), QStringLiteral("main"));
        QCOMPARE(window->size(), QSize(620, 520));
        QCOMPARE(window->minimumSize(), QSize(620, 520));
        QCOMPARE(window->maximumSize(), QSize(620, 520));
        QVERIFY(window->isWindow());
        // Whatever the step shows, the window keeps its size.
        model->setErrorMessage(std::string(2000, 'x'));
        model->setStep(ExportModel::Step::destination);
        QCoreApplication::processEvents();
        QCOMPARE(window->size(), QSize(620, 520));
        // The window opens on the welcome screen.
        model->setStep(ExportModel::Step::welcome);
        QVERIFY(findButton(window.get(), QStringLiteral("Continue")));
    }

    void closingTheWindowQuits() {
        Application::configure(*qApp);
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        FakeTools fakes;
        auto model = fakes.makeModel();
        std::unique_ptr<ContentView> window = Application::makeWindow(*model, fakes.platform);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        bool timedOut = false;
        QTimer::singleShot(0, window.get(), [&] { window->close(); });
        QTimer::singleShot(10000, qApp, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        // exec returns once the last window has closed.
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!timedOut);
    }

    void withoutADisplayItSaysHowToRunIt_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("problem");
        QTest::newRow("nothing set") << ""
                                     << ""
                                     << "" << true;
        QTest::newRow("an X display") << ":99"
                                      << ""
                                      << "" << false;
        QTest::newRow("a Wayland display") << ""
                                           << "wayland-0"
                                           << "" << false;
        QTest::newRow("a platform chosen") << ""
                                           << ""
                                           << "offscreen" << false;
    }
    void withoutADisplayItSaysHowToRunIt() {
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QString, platform);
        QFETCH(bool, problem);
        const std::map<std::string, std::string> environment{{"DISPLAY", display.toStdString()},
                                                             {"WAYLAND_DISPLAY", wayland.toStdString()},
                                                             {"QT_QPA_PLATFORM", platform.toStdString()}};
        const auto message = Application::displayProblem([&](const char* name) { return environment.at(name); },
                                                         "/opt/Quillmere/bin/quillmere");
        QCOMPARE(message.has_value(), problem);
        if (message) {
            QVERIFY(message->find("xvfb-run -a /opt/Quillmere/bin/quillmere\n") != std::string::npos);
        }
    }

    void theProgramWithoutADisplayExitsWithTheMessage() {
#if defined(Q_OS_MACOS)
        QSKIP("macOS always has a display; the program would open its window with the system's tools");
#endif
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUILLMERE_BIN_DIR "/quillmere"), {});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY(program.exitCode() != 0);
        const QString error = QString::fromUtf8(program.readAllStandardError());
        // The hint names the program by its full path, so it can be pasted as it stands.
        const QString path = QFileInfo(QStringLiteral(QUILLMERE_BIN_DIR "/quillmere")).canonicalFilePath();
        QVERIFY2(error.contains(QStringLiteral("xvfb-run -a ") + path + QLatin1Char('\n')), qPrintable(error));
    }

    void signalsBecomeACallOnTheMainThreadUntilTheHandlerGoes() {
        // Whatever handled SIGHUP before gets it back afterwards.
        struct sigaction earlier = {};
        earlier.sa_handler = earlierHandler;
        sigemptyset(&earlier.sa_mask);
        struct sigaction saved = {};
        QCOMPARE(::sigaction(SIGHUP, &earlier, &saved), 0);
        {
            int calls = 0;
            Qt::HANDLE callThread = nullptr;
            QuitOnSignal quit([&] {
                ++calls;
                callThread = QThread::currentThreadId();
            });
            QVERIFY(quit.installed());
            // Only one owner of the handlers at a time.
            QuitOnSignal second([] { QFAIL("the second handler was called"); });
            QVERIFY(!second.installed());

            // A signal to this thread, then one that another thread sends:
            // each is seen, on the main thread, and none ends the process.
            ::raise(SIGTERM);
            QTRY_COMPARE(quit.received(), SIGTERM);
            QCOMPARE(calls, 1);
            std::thread([] { ::kill(::getpid(), SIGINT); }).join();
            QTRY_COMPARE(quit.received(), SIGINT);
            ::raise(SIGHUP);
            QTRY_COMPARE(quit.received(), SIGHUP);
            QCOMPARE(calls, 3);
            QCOMPARE(callThread, QThread::currentThreadId());
            QCOMPARE(earlierHandlerSaw, 0);
        }
        ::raise(SIGHUP);
        QCOMPARE(earlierHandlerSaw, SIGHUP);
        ::sigaction(SIGHUP, &saved, nullptr);
    }

    void savePanelShowsTheRequestAndAnswersWithThePath() {
        QTemporaryDir directory;
        FileDialogSavePanel panel(FileDialogSavePanel::Dialog::qt);
        std::optional<std::filesystem::path> answer;
        int answers = 0;
        QWidget window;
        window.show();
        panel.present(imageRequest(directory.path().toStdString()), &window,
                      [&](std::optional<std::filesystem::path> chosen) {
                          answer = std::move(chosen);
                          ++answers;
                      });
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save the Encrypted Disk Image"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), &window);
        QCOMPARE(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                 QFileInfo(directory.path()).canonicalFilePath());
        auto* message = dialog->findChild<QLabel*>(QString::fromLatin1(FileDialogSavePanel::messageLabelName));
        QVERIFY(message && message->isVisible());
        QCOMPARE(message->text(), QStringLiteral("Quillmere creates a new encrypted disk image here and puts the "
                                                 "exported notes inside."));
        QVERIFY(dialog->nameFilters().join(' ').contains(QStringLiteral("*.sparseimage")));
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("sparseimage"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("Notes Export 2024-03-07 0915.sparseimage"));
        QAbstractButton* choose = acceptButton(dialog);
        QVERIFY(choose);
        QCOMPARE(choose->text(), QStringLiteral("Choose"));

        // The user types another name and chooses.
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Backup"));
        QTest::mouseClick(choose, Qt::LeftButton);
        QTRY_COMPARE(answers, 1);
        QVERIFY(answer);
        QCOMPARE(QString::fromStdString(answer->filename().string()), QStringLiteral("Backup.sparseimage"));
        QCOMPARE(QFileInfo(QString::fromStdString(answer->parent_path().string())).canonicalFilePath(),
                 QFileInfo(directory.path()).canonicalFilePath());
        QTRY_VERIFY(!openDialog());
    }

    void savePanelForAFolderAllowsAnyNameAndCancelGivesNothing() {
        QTemporaryDir directory;
        SavePanelRequest request = imageRequest(directory.path().toStdString());
        request.title = "Create the Export Folder";
        request.message = "Quillmere creates a new folder with this name and puts the exported notes inside.";
        request.proposedName = "Notes Export 2024-03-07 0915";
        request.allowedExtension.reset();
        FileDialogSavePanel panel(FileDialogSavePanel::Dialog::qt);
        int answers = 0;
        std::optional<std::filesystem::path> answer = std::filesystem::path("untouched");
        // Without a window the panel is application-modal.
        panel.present(request, nullptr, [&](std::optional<std::filesystem::path> chosen) {
            answer = std::move(chosen);
            ++answers;
        });
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Create the Export Folder"));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QVERIFY(dialog->defaultSuffix().isEmpty());
        QVERIFY(!dialog->nameFilters().join(' ').contains(QStringLiteral("sparseimage")));
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(),
                 QStringLiteral("Notes Export 2024-03-07 0915"));
        dialog->reject();
        QTRY_COMPARE(answers, 1);
        QVERIFY(!answer);
    }

    void theSavePanelKeepsNoHistory() {
        // Qt's dialog saves the folders and names it was given (as
        // QtProject.conf in the configuration folder) when it goes.
        QTemporaryDir directory;
        FileDialogSavePanel panel(FileDialogSavePanel::Dialog::qt);
        std::optional<std::filesystem::path> answer;
        panel.present(imageRequest(directory.path().toStdString()), nullptr,
                      [&](std::optional<std::filesystem::path> chosen) { answer = std::move(chosen); });
        QPointer<QFileDialog> dialog;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Private Place"));
        QTest::mouseClick(acceptButton(dialog), Qt::LeftButton);
        QTRY_VERIFY(answer);
        QTRY_VERIFY(dialog.isNull());

        // Nothing was written into the program's home, nor anywhere else of
        // its own, that names the place or is Qt's settings file.
        QStringList written;
        QDirIterator it(QString::fromStdString(TestSandbox::install().root().string()),
                        QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (it.fileName().startsWith(QStringLiteral("QtProject")) ||
                (file.open(QIODevice::ReadOnly) && file.readAll().contains("Private Place"))) {
                written << path;
            }
        }
        QCOMPARE(written, QStringList());
    }

    // The earlier export's open panel chooses a folder, or a disk image file,
    // by name or by clicking it in the list.
    void theOpenPanelChoosesAFolderOrADiskImage() {
        FakeTools fakes;
        QDir(fakes.dir.path()).mkpath(QStringLiteral("Exports/Earlier"));
        {
            QFile image(fakes.dir.path() + QStringLiteral("/Exports/Old.sparseimage"));
            QVERIFY(image.open(QIODevice::WriteOnly));
        }
        const std::filesystem::path exports = fakes.home() / "Exports";
        auto model = fakes.makeModel();
        model->setOpenPanel(std::make_shared<FileDialogOpenPanel>(FileDialogOpenPanel::Dialog::qt));
        model->setLastDirectory(exports);
        std::unique_ptr<ContentView> window = Application::makeWindow(*model, fakes.platform, [] {});
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The panel is a sheet of the active window: wait until the window is it.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        model->setStep(ExportModel::Step::destination);

        const auto open = [&]() -> QFileDialog* {
            QTest::mouseClick(findButton(window.get(), QStringLiteral("Choose Earlier Export\u2026")), Qt::LeftButton);
            QFileDialog* dialog = nullptr;
            if (!QTest::qWaitFor([&] { return (dialog = openDialog()) != nullptr; })) {
                return nullptr;
            }
            return dialog;
        };
        QFileDialog* dialog = open();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Choose an Earlier Export"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(dialog->parentWidget(), window.get());
        QCOMPARE(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                 QFileInfo(QString::fromStdString(exports.string())).canonicalFilePath());
        QVERIFY(dialog->nameFilters().join(' ').contains(QStringLiteral("*.sparseimage")));
        auto* message = dialog->findChild<QLabel*>(QString::fromLatin1(FileDialogSavePanel::messageLabelName));
        QVERIFY(message && message->isVisible());
        QAbstractButton* choose = acceptButton(dialog);
        QCOMPARE(choose->text(), QStringLiteral("Choose"));

        // A folder, by its name: chosen, not opened.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QTest::keyClicks(name, QStringLiteral("Earlier"));
        QTRY_VERIFY(choose->isEnabled());
        QTest::mouseClick(choose, Qt::LeftButton);
        QTRY_VERIFY(model->earlierExport().has_value());
        QCOMPARE(model->earlierExport()->filename().string(), std::string("Earlier"));
        QTRY_VERIFY(!openDialog());
        // It is not an export: the screen says so.
        QVERIFY(visibleTexts(window.get()).contains(QString::fromUtf8(ExportModel::earlierNotAnExportText.data())));

        // The image, clicked in the list.
        dialog = open();
        QVERIFY(dialog);
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(list);
        QModelIndex item;
        QTRY_VERIFY((item = list->model()
                                ->match(list->rootIndex().isValid() ? list->model()->index(0, 0, list->rootIndex())
                                                                    : QModelIndex(),
                                        Qt::DisplayRole, QStringLiteral("Old.sparseimage"), 1, Qt::MatchExactly)
                                .value(0))
                        .isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
        choose = acceptButton(dialog);
        QTRY_VERIFY(choose->isEnabled());
        QTest::mouseClick(choose, Qt::LeftButton);
        QTRY_COMPARE(QString::fromStdString(model->earlierExport()->filename().string()),
                     QStringLiteral("Old.sparseimage"));
        QVERIFY(model->earlierIsImage());
        QTRY_VERIFY(!openDialog());
    }

    void chooseShowsThePanelAsASheetOfTheWindow() {
        FakeTools fakes;
        auto model = std::make_unique<ExportModel>(
            fakes.tools(), std::make_shared<FileDialogSavePanel>(FileDialogSavePanel::Dialog::qt));
        std::unique_ptr<ContentView> window = Application::makeWindow(*model, fakes.platform, [] {});
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The panel is a sheet of the active window: wait until the window is it.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        model->setStep(ExportModel::Step::destination);
        QTest::mouseClick(findButton(window.get(), QStringLiteral("Choose\u2026")), Qt::LeftButton);
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save the Encrypted Disk Image"));
        QVERIFY(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                    ->text()
                    .startsWith(QStringLiteral("Notes Export ")));
        QTest::mouseClick(acceptButton(dialog), Qt::LeftButton);
        QTRY_VERIFY(model->location().has_value());
        QVERIFY(model->location()->filename().string().ends_with(".sparseimage"));
    }
};

QTEST_MAIN(AppTest)
#include "AppTest.moc"
