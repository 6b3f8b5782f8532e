#include "standin/StandinPlatformServices.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include "tools/NotesBridge.h"

namespace quillmere {

namespace {

// The Notes application state of the library, with the documented defaults.
struct AppState {
    bool installed = true;
    bool running = true;
    double launchSeconds = 1.0;
    std::string appPath = "/System/Applications/Notes.app";
};

// What changes while the stand-ins run.
struct RuntimeState {
    bool running = false;
    std::optional<qint64> launchedAt; // milliseconds since the epoch
    qint64 exportCalls = 0;
};

QString qPath(const std::string& path) {
    return QString::fromStdString(path);
}

std::optional<QJsonObject> readObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

AppState readAppState(const std::string& library) {
    AppState state;
    const auto object = readObject(qPath(library) + QStringLiteral("/app.json"));
    if (!object) {
        return state;
    }
    if (const QJsonValue value = object->value(QStringLiteral("installed")); value.isBool()) {
        state.installed = value.toBool();
    }
    if (const QJsonValue value = object->value(QStringLiteral("running")); value.isBool()) {
        state.running = value.toBool();
    }
    if (const QJsonValue value = object->value(QStringLiteral("launchSeconds")); value.isDouble()) {
        state.launchSeconds = value.toDouble();
    }
    if (const QJsonValue value = object->value(QStringLiteral("appPath")); value.isString()) {
        state.appPath = value.toString().toStdString();
    }
    return state;
}

RuntimeState readRuntimeState(const std::string& library, const AppState& app) {
    RuntimeState state;
    state.running = app.running;
    const auto object = readObject(qPath(library) + QStringLiteral("/runtime-state.json"));
    if (!object) {
        return state;
    }
    if (const QJsonValue value = object->value(QStringLiteral("running")); value.isBool()) {
        state.running = value.toBool();
    }
    if (const QJsonValue value = object->value(QStringLiteral("launchedAt")); value.isDouble()) {
        state.launchedAt = static_cast<qint64>(value.toDouble());
    }
    if (const QJsonValue value = object->value(QStringLiteral("exportCalls")); value.isDouble()) {
        state.exportCalls = static_cast<qint64>(value.toDouble());
    }
    return state;
}

// Sets launchedAt, keeping whatever else the file holds (the stand-ins may
// keep more there). Written to a temporary file beside it and renamed over,
// so a reader never sees half a file.
bool writeLaunchedAt(const std::string& library, const RuntimeState& state, qint64 launchedAt) {
    const QString path = qPath(library) + QStringLiteral("/runtime-state.json");
    QJsonObject object = readObject(path).value_or(QJsonObject());
    object.insert(QStringLiteral("running"), state.running);
    object.insert(QStringLiteral("launchedAt"), static_cast<double>(launchedAt));
    object.insert(QStringLiteral("exportCalls"), static_cast<double>(state.exportCalls));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return file.commit();
}

bool isRunning(const AppState& app, const RuntimeState& runtime) {
    if (!app.installed) {
        return false;
    }
    if (runtime.running) {
        return true;
    }
    if (!runtime.launchedAt) {
        return false;
    }
    const double readyAt = static_cast<double>(*runtime.launchedAt) + app.launchSeconds * 1000.0;
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) >= readyAt;
}

bool isNotes(std::string_view bundleIdentifier) {
    return bundleIdentifier == NotesBridge::notesBundleIdentifier;
}

// QDesktopServices needs the GUI application; without one there is nothing to open with.
bool canOpen() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

StandinPlatformServices::StandinPlatformServices(std::string libraryDirectory)
    : library_(std::move(libraryDirectory)) {}

std::string StandinPlatformServices::defaultLibrary(std::string_view applicationDir) {
    if (const char* configured = std::getenv("QUILLMERE_NOTES_LIBRARY"); configured != nullptr && *configured != 0) {
        return configured;
    }
    return (std::filesystem::path(applicationDir) / "sample-library").string();
}

bool StandinPlatformServices::isApplicationRunning(std::string_view bundleIdentifier) {
    if (!isNotes(bundleIdentifier)) {
        return false;
    }
    const AppState app = readAppState(library_);
    return isRunning(app, readRuntimeState(library_, app));
}

std::optional<std::string> StandinPlatformServices::applicationLocation(std::string_view bundleIdentifier) {
    if (!isNotes(bundleIdentifier)) {
        return std::nullopt;
    }
    const AppState app = readAppState(library_);
    if (!app.installed) {
        return std::nullopt;
    }
    return app.appPath;
}

QCoro::Task<bool> StandinPlatformServices::openApplicationInBackground(std::string applicationPath) {
    const AppState app = readAppState(library_);
    if (!app.installed || applicationPath != app.appPath) {
        co_return false;
    }
    RuntimeState runtime = readRuntimeState(library_, app);
    if (isRunning(app, runtime) || runtime.launchedAt) {
        co_return true; // running, or already starting
    }
    co_return writeLaunchedAt(library_, runtime, QDateTime::currentMSecsSinceEpoch());
}

void StandinPlatformServices::revealFile(std::string_view path) {
    if (!canOpen()) {
        return;
    }
    // No file manager here selects a file on request: open the folder that holds it.
    const QFileInfo info(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

bool StandinPlatformServices::openFile(std::string_view path) {
    if (!canOpen()) {
        return false;
    }
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()))));
}

bool StandinPlatformServices::openURL(std::string_view url) {
    if (!canOpen()) {
        return false;
    }
    return QDesktopServices::openUrl(QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()))));
}

std::optional<bool> StandinPlatformServices::isUbiquitousItem(std::string_view) {
    // There is no iCloud Drive here.
    return false;
}

std::string StandinPlatformServices::homeDirectory() {
    return QDir::homePath().toStdString();
}

std::optional<std::string> StandinPlatformServices::desktopDirectory() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir()) {
        return std::nullopt;
    }
    return desktop.toStdString();
}

std::string StandinPlatformServices::temporaryDirectory() {
    return QDir::tempPath().toStdString();
}

std::unique_ptr<PlatformServices> makeStandinPlatformServices(std::string_view applicationDir) {
    return std::make_unique<StandinPlatformServices>(StandinPlatformServices::defaultLibrary(applicationDir));
}

#if !defined(__APPLE__)
// No system services here: the stand-in answers for either source.
std::unique_ptr<PlatformServices> makePlatformServices(std::string_view applicationDir, ToolSource) {
    return makeStandinPlatformServices(applicationDir);
}
#endif

} // namespace quillmere
