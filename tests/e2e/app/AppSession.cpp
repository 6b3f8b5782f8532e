#include "AppSession.h"

#include "model/ExportModel.h"
#include "ui/Application.h"
#include "ui/ElidedLabel.h"
#include "ui/FileDialogOpenPanel.h"
#include "ui/FileDialogSavePanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>

namespace quillmere::e2e {

namespace {

// The environment the stand-ins and the application read their places from.
const char* const sandboxVariables[] = {
    "HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "QUILLMERE_NOTES_LIBRARY"};

bool copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + source.mid(from.size());
        if (info.fileName() == QStringLiteral("runtime-state.json")) {
            continue;
        }
        if (info.isDir()) {
            QDir().mkpath(target);
        } else if (!QFile::copy(source, target)) {
            return false;
        }
    }
    return true;
}

QString binDir() {
    return QStringLiteral(QUILLMERE_BIN_DIR);
}

} // namespace

AppSession::AppSession(std::function<void(const QString& appDir)> prepareAppDir) {
    for (const QString& dir : {home(), desktop(), temp(), runtime(), home() + QStringLiteral("/.config"),
                               home() + QStringLiteral("/.local/share")}) {
        QDir().mkpath(dir);
    }
    ::chmod(QFile::encodeName(runtime()).constData(), 0700);
    copyTree(binDir() + QStringLiteral("/sample-library"), library());

    appDir_ = binDir();
    if (prepareAppDir) {
        appDir_ = root() + QStringLiteral("/app");
        QDir().mkpath(appDir_ + QStringLiteral("/Resources/Scripts"));
        for (const char* tool : {"osascript", "hdiutil", "fdesetup"}) {
            QFile::link(binDir() + QLatin1Char('/') + QLatin1String(tool),
                        appDir_ + QLatin1Char('/') + QLatin1String(tool));
        }
        for (const char* script : {"scan.js", "export.js"}) {
            QFile::copy(binDir() + QStringLiteral("/Resources/Scripts/") + QLatin1String(script),
                        appDir_ + QStringLiteral("/Resources/Scripts/") + QLatin1String(script));
        }
        prepareAppDir(appDir_);
    }

    const QString values[] = {
        home(),   temp(), runtime(), home() + QStringLiteral("/.config"), home() + QStringLiteral("/.local/share"),
        library()};
    for (std::size_t i = 0; i < std::size(sandboxVariables); ++i) {
        savedEnvironment_[i] = qgetenv(sandboxVariables[i]);
        qputenv(sandboxVariables[i], QFile::encodeName(values[i]));
    }
}

AppSession::~AppSession() {
    window_.reset();
    if (model_) {
        model_->shutDown();
        waitForIdle(30000);
    }
    model_.reset();
    for (std::size_t i = 0; i < std::size(sandboxVariables); ++i) {
        if (savedEnvironment_[i].isNull()) {
            qunsetenv(sandboxVariables[i]);
        } else {
            qputenv(sandboxVariables[i], savedEnvironment_[i]);
        }
    }
}

void AppSession::useLibrary(const QByteArray& libraryJson, const QMap<QString, QByteArray>& files) {
    QDir(library()).removeRecursively();
    QDir().mkpath(library());
    const auto write = [this](const QString& relative, const QByteArray& bytes) {
        const QString path = library() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            qWarning() << "could not write" << path;
        }
    };
    write(QStringLiteral("library.json"), libraryJson);
    write(QStringLiteral("app.json"), QByteArrayLiteral("{}"));
    for (auto it = files.begin(); it != files.end(); ++it) {
        write(it.key(), it.value());
    }
}

void AppSession::setAppState(const QJsonObject& changes) {
    const QString path = library() + QStringLiteral("/app.json");
    QJsonObject state = QJsonDocument::fromJson(readFile(path)).object();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        state.insert(it.key(), it.value());
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(state).toJson());
}

QJsonObject AppSession::runtimeState() const {
    return QJsonDocument::fromJson(readFile(library() + QStringLiteral("/runtime-state.json"))).object();
}

void AppSession::open() {
    // The stand-ins on every system: never this machine's own Notes or
    // disk-image tool; and Qt's save dialog on every system, which
    // chooseInPanel can drive (the native panel of macOS has no widgets).
    ExportModel::Tools tools = Application::realTools(appDir_.toStdString(), ToolSource::standins);
    std::shared_ptr<PlatformServices> platform = tools.platform;
    if (instantWaits) {
        clock_ = std::make_shared<testing::FakeClock>();
        clock_->realTime = true;
        tools.clock = clock_;
    }
    model_ = std::make_unique<ExportModel>(std::move(tools),
                                           std::make_shared<FileDialogSavePanel>(FileDialogSavePanel::Dialog::qt));
    model_->setOpenPanel(std::make_shared<FileDialogOpenPanel>(FileDialogOpenPanel::Dialog::qt));
    window_ = Application::makeWindow(*model_, platform, [this] { ++quits_; });
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowExposed(window_.get())) {
        qWarning("the window was not exposed");
    }
}

const std::vector<std::chrono::milliseconds>& AppSession::waits() const {
    static const std::vector<std::chrono::milliseconds> none;
    return clock_ ? clock_->sleeps : none;
}

QAbstractButton* AppSession::button(const QString& text) const {
    for (QAbstractButton* candidate : window_->findChildren<QAbstractButton*>()) {
        if (candidate->text() == text && candidate->isVisible()) {
            return candidate;
        }
    }
    return nullptr;
}

QLineEdit* AppSession::field(const QString& accessibleName) const {
    for (QLineEdit* candidate : window_->findChildren<QLineEdit*>()) {
        if (candidate->accessibleName() == accessibleName && candidate->isVisible()) {
            return candidate;
        }
    }
    return nullptr;
}

void AppSession::click(const QString& text) {
    QAbstractButton* target = button(text);
    if (!target) {
        QFAIL(qPrintable(QStringLiteral("no visible button \"%1\" in:\n%2").arg(text, shownText())));
    }
    if (!target->isEnabled()) {
        QFAIL(qPrintable(QStringLiteral("the button \"%1\" is disabled").arg(text)));
    }
    QTest::mouseClick(target, Qt::LeftButton);
}

void AppSession::type(const QString& accessibleName, const QString& text) {
    QLineEdit* target = field(accessibleName);
    if (!target) {
        QFAIL(qPrintable(QStringLiteral("no visible field named \"%1\"").arg(accessibleName)));
    }
    target->setFocus();
    // QTest::keyClicks takes Latin-1 only; other letters arrive as the
    // text of a key event, as an input method delivers them.
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(target, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

bool AppSession::chooseInPanel(const QString& path, const QString& button) {
    // The panel may be modal: answer it from a timer while "Choose…" runs.
    bool answered = false;
    QString failure;
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(top);
            if (!dialog || !dialog->isVisible() || answered) {
                continue;
            }
            answered = true;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) {
                failure = QStringLiteral("the file dialog has no name field: not Qt's own dialog (native: %1)")
                              .arg(dialog->testOption(QFileDialog::DontUseNativeDialog) ? "no" : "yes");
                dialog->reject();
                return;
            }
            // Go to the folder first (a folder path and Return), then type the
            // name, as a user of the dialog does.
            // Typing replaces the selected proposal (Backspace would make
            // Qt's dialog go up a folder).
            const QFileInfo chosen(path);
            name->setFocus();
            if (path.isEmpty()) {
                // Take the name the panel proposes.
            } else {
                if (QDir(chosen.absolutePath()).canonicalPath() != dialog->directory().canonicalPath()) {
                    name->selectAll();
                    QTest::keyClicks(name, chosen.absolutePath());
                    QTest::keyClick(name, Qt::Key_Return);
                }
                name->selectAll();
                QTest::keyClicks(name, chosen.fileName());
            }
            QPushButton* accept = nullptr;
            for (auto* box : dialog->findChildren<QDialogButtonBox*>()) {
                // By its role: on a folder Qt's dialog may call it "Open".
                for (QAbstractButton* candidate : box->buttons()) {
                    if (box->buttonRole(candidate) == QDialogButtonBox::AcceptRole) {
                        accept = qobject_cast<QPushButton*>(candidate);
                    }
                }
            }
            // The dialog enables its button once it has looked at the path.
            if (!accept || !QTest::qWaitFor([&] { return accept->isEnabled(); }, 5000)) {
                failure = QStringLiteral("the file dialog's Choose button stayed disabled for ") + name->text() +
                          QStringLiteral(" in ") + dialog->directory().absolutePath();
                return;
            }
            QTest::mouseClick(accept, Qt::LeftButton);
        }
    });
    answer.start();
    click(button);
    if (!QTest::qWaitFor([&] { return answered; }, 10000)) {
        failure = QStringLiteral("no file dialog appeared");
    }
    QTest::qWait(100);
    answer.stop();
    if (!failure.isEmpty()) {
        qWarning().noquote() << "chooseInPanel:" << failure;
        return false;
    }
    return true;
}

QString AppSession::shownText() const {
    QStringList texts;
    for (QWidget* widget : window_->findChildren<QWidget*>()) {
        if (!widget->isVisible()) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (!label->text().isEmpty()) {
                texts << label->text();
            }
        } else if (auto* elided = qobject_cast<ElidedLabel*>(widget)) {
            texts << elided->text();
        } else if (auto* abstractButton = qobject_cast<QAbstractButton*>(widget)) {
            texts << QStringLiteral("[%1]").arg(abstractButton->text());
        }
    }
    return texts.join(QLatin1Char('\n'));
}

bool AppSession::waitForStep(ExportModel::Step step, int timeoutMs) {
    return QTest::qWaitFor([&] { return model_->step() == step; }, timeoutMs);
}

bool AppSession::waitForIdle(int timeoutMs) {
    return QTest::qWaitFor([&] { return model_->idle(); }, timeoutMs);
}

bool AppSession::screenshot(const QString& name) {
    QTest::qWait(50);
    const QImage image = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QStringLiteral(QUILLMERE_BIN_DIR "/../screenshots/e2e"));
    image.save(QStringLiteral(QUILLMERE_BIN_DIR "/../screenshots/e2e/%1.png").arg(name));
    // Rendered text leaves many pixels far from the window's background.
    const QRgb background = image.pixel(image.width() / 2, image.height() - 2);
    int inked = 0;
    for (int y = 0; y < image.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2) {
            const int distance = std::abs(qGray(line[x]) - qGray(background));
            inked += distance > 96 ? 1 : 0;
        }
    }
    return inked > 200;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

QString describeTree(const QString& root) {
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        const QString relative = path.mid(root.size() + 1);
        const QString mode = QString::number(status.st_mode & 07777, 8);
        if (S_ISDIR(status.st_mode)) {
            lines << QStringLiteral("%1/ %2").arg(relative, mode);
        } else if (relative == QStringLiteral("Export Report.md") ||
                   relative == QStringLiteral(".quillmere-manifest.json")) {
            // The report's first line holds the date and time of the run, so
            // its size changes with the moment; its text is compared masked.
            // The manifest names the version that wrote it; its content is
            // checked against the tree.
            lines << QStringLiteral("%1 %2").arg(relative, mode);
        } else {
            lines << QStringLiteral("%1 %2 %3").arg(relative, mode).arg(static_cast<qint64>(status.st_size));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool treeContains(const QString& root, const QByteArray& needle) {
    const QFileInfo top(root);
    if (top.isFile()) {
        return readFile(root).contains(needle);
    }
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (readFile(it.next()).contains(needle)) {
            return true;
        }
    }
    return false;
}

} // namespace quillmere::e2e
