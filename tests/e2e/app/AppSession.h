#pragma once
// One run of the real application inside the test process: the real tools
// (the stand-ins beside the application, the real Notes scripts), the real
// model and the real window, in a sandbox of its own. The sandbox holds the
// home directory (with its Desktop), the temporary directory where the run's
// work folder goes, the runtime directory where disk images are mounted, and
// a private copy of the sample Notes library, so a test can change the
// library's state without touching anything else.
//
// The test then drives the window as a user would: it finds buttons by
// their text, fields by their accessible names, and answers the save panel
// by typing into Qt's file dialog.

#include "model/ExportModel.h"
#include "tests/support/FakePlatform.h"
#include "ui/ContentView.h"

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QFileDialog;
class QLineEdit;

namespace quillmere::e2e {

class AppSession {
public:
    // `prepareAppDir`, when given, builds a copy of the application folder
    // (links to the stand-ins and resources) that the test may change, for
    // instance to take a script away.
    explicit AppSession(std::function<void(const QString& appDir)> prepareAppDir = nullptr);
    ~AppSession();

    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    QString root() const { return sandbox_.path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString desktop() const { return home() + QStringLiteral("/Desktop"); }
    QString temp() const { return root() + QStringLiteral("/tmp"); }
    QString runtime() const { return root() + QStringLiteral("/run"); }
    QString library() const { return root() + QStringLiteral("/library"); }
    QString appDir() const { return appDir_; }

    // Replaces the sample library with a small one of the test's own: its
    // library.json and the files it names (paths relative to the library).
    // app.json starts empty, so every key has its default.
    void useLibrary(const QByteArray& libraryJson, const QMap<QString, QByteArray>& files = {});

    // Changes keys of the library's app.json (before the window opens or in
    // between steps: the stand-ins read it at every call).
    void setAppState(const QJsonObject& changes);
    QJsonObject runtimeState() const;

    // Set before open(): the model's clock keeps the real time but its
    // waits (the pauses between eject attempts) return at once, recorded
    // in waits(), so a test of retries spends no real seconds on them.
    bool instantWaits = false;
    const std::vector<std::chrono::milliseconds>& waits() const;

    // Creates the model and the window and shows it.
    void open();
    ExportModel& model() { return *model_; }
    ContentView& window() { return *window_; }
    // How often the window asked the application to quit (the session
    // stands in for the application, so nothing quits).
    int quits() const { return quits_; }

    // --- driving the window ---
    QAbstractButton* button(const QString& text) const;
    QLineEdit* field(const QString& accessibleName) const;
    void click(const QString& text);
    void type(const QString& accessibleName, const QString& text);
    // Clicks "Choose…" (or the button `button`) and answers the file dialog
    // with `path`, or with the name it proposes when `path` is empty. False,
    // with a warning that says why, when no dialog came, it had no name field
    // or it would not choose.
    [[nodiscard]] bool chooseInPanel(const QString& path, const QString& button = QStringLiteral("Choose\u2026"));
    // Every text the window shows right now, joined by line feeds.
    QString shownText() const;
    // Waits until the model is on `step`, or fails the test.
    bool waitForStep(ExportModel::Step step, int timeoutMs = 60000);
    bool waitForIdle(int timeoutMs = 60000);
    // Saves a picture of the window as <build>/screenshots/e2e/<name>.png and
    // checks that it shows rendered text; returns false if it is blank.
    bool screenshot(const QString& name);

private:
    QTemporaryDir sandbox_;
    QString appDir_;
    QByteArray savedEnvironment_[6];
    std::shared_ptr<testing::FakeClock> clock_;
    std::unique_ptr<ExportModel> model_;
    std::unique_ptr<ContentView> window_;
    int quits_ = 0;
};

// Reads a whole file; empty if it can't be read.
QByteArray readFile(const QString& path);
// Every file and folder under `root`, one line each, sorted: the path relative
// to root ("/" after a folder's), its permission bits in octal and, for a file,
// its size.
QString describeTree(const QString& root);
// Does any file under `root` (or the file `root` itself) contain `needle`?
bool treeContains(const QString& root, const QByteArray& needle);

} // namespace quillmere::e2e
