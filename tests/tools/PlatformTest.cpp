#include <cstdlib>
#include <thread>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "standin/StandinPlatformServices.h"
#include "tools/Clock.h"
#include "tools/ToolPaths.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryDirectory;

QJsonObject readJson(const std::filesystem::path& path) {
    const std::string text = testing::readFile(path);
    return QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size()))).object();
}

class StandinPlatform : public ::testing::Test {
protected:
    void writeApp(std::string_view json) { testing::writeFile(library.path() / "app.json", json); }
    void writeRuntime(std::string_view json) { testing::writeFile(library.path() / "runtime-state.json", json); }
    bool running() { return services.isApplicationRunning("com.apple.Notes"); }
    bool open(const std::string& path = "/System/Applications/Notes.app") {
        return testing::await(services.openApplicationInBackground(path));
    }

    TemporaryDirectory library;
    StandinPlatformServices services{library.path().string()};
};

TEST_F(StandinPlatform, WithoutStateNotesIsInstalledAndRunning) {
    EXPECT_TRUE(running());
    EXPECT_EQ(services.applicationLocation("com.apple.Notes"), "/System/Applications/Notes.app");
}

TEST_F(StandinPlatform, OtherApplicationsAreNeitherRunningNorInstalled) {
    EXPECT_FALSE(services.isApplicationRunning("com.apple.Safari"));
    EXPECT_EQ(services.applicationLocation("com.apple.Safari"), std::nullopt);
}

TEST_F(StandinPlatform, NotInstalledHasNoLocationAndCannotBeOpened) {
    writeApp(R"({"installed": false})");
    EXPECT_FALSE(running());
    EXPECT_EQ(services.applicationLocation("com.apple.Notes"), std::nullopt);
    EXPECT_FALSE(open());
    EXPECT_FALSE(std::filesystem::exists(library.path() / "runtime-state.json"));
}

TEST_F(StandinPlatform, OpeningStartsTheLaunchWhichTakesItsTime) {
    writeApp(R"({"running": false, "launchSeconds": 0.3, "appPath": "/Applications/Notes.app"})");
    EXPECT_FALSE(running());
    EXPECT_EQ(services.applicationLocation("com.apple.Notes"), "/Applications/Notes.app");
    EXPECT_FALSE(open("/Applications/Other.app"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    EXPECT_TRUE(open("/Applications/Notes.app"));
    const QJsonObject state = readJson(library.path() / "runtime-state.json");
    EXPECT_GE(static_cast<qint64>(state.value("launchedAt").toDouble()), before);
    EXPECT_FALSE(state.value("running").toBool(true));
    EXPECT_EQ(state.value("exportCalls").toInt(-1), 0);
    EXPECT_FALSE(running()); // still starting
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(running());
}

TEST_F(StandinPlatform, OpeningAgainKeepsTheFirstLaunchAndOtherKeys) {
    writeApp(R"({"running": false, "launchSeconds": 60})");
    writeRuntime(R"({"running": false, "launchedAt": 1000, "exportCalls": 3, "extra": "kept"})");
    EXPECT_TRUE(open());
    EXPECT_EQ(readJson(library.path() / "runtime-state.json").value("launchedAt").toInteger(), 1000);
    EXPECT_TRUE(running()); // launched long ago

    writeRuntime(R"({"running": false, "launchedAt": null, "exportCalls": 3, "extra": "kept"})");
    EXPECT_FALSE(running());
    EXPECT_TRUE(open());
    const QJsonObject state = readJson(library.path() / "runtime-state.json");
    EXPECT_TRUE(state.value("launchedAt").isDouble());
    EXPECT_EQ(state.value("exportCalls").toInt(), 3);
    EXPECT_EQ(state.value("extra").toString(), "kept");
}

TEST_F(StandinPlatform, RuntimeStateOverridesTheAppState) {
    writeApp(R"({"running": true})");
    writeRuntime(R"({"running": false, "launchedAt": null, "exportCalls": 5})");
    EXPECT_FALSE(running()); // Notes quit after an export call
}

TEST_F(StandinPlatform, DirectoriesAndNoUbiquity) {
    EXPECT_EQ(services.isUbiquitousItem(library.path().string()), false);
    EXPECT_FALSE(services.homeDirectory().empty());
    EXPECT_FALSE(services.temporaryDirectory().empty());
    // Without a GUI application there is nothing to open with, and nothing crashes.
    testing::application();
    EXPECT_FALSE(services.openFile(library / "app.json"));
    EXPECT_FALSE(services.openURL("https://holvane.example"));
    services.revealFile(library / "app.json");
}

TEST(StandinLibrary, FromTheEnvironmentOrBesideTheApplication) {
    const char* saved = std::getenv("QUILLMERE_NOTES_LIBRARY");
    const std::string previous = saved ? saved : "";
    unsetenv("QUILLMERE_NOTES_LIBRARY");
    EXPECT_EQ(StandinPlatformServices::defaultLibrary("/opt/quillmere/bin"), "/opt/quillmere/bin/sample-library");
    setenv("QUILLMERE_NOTES_LIBRARY", "/tmp/library", 1);
    EXPECT_EQ(StandinPlatformServices::defaultLibrary("/opt/quillmere/bin"), "/tmp/library");
    if (saved) {
        setenv("QUILLMERE_NOTES_LIBRARY", previous.c_str(), 1);
    } else {
        unsetenv("QUILLMERE_NOTES_LIBRARY");
    }
}

// What each source gives on this system. The tests' source is the stand-ins
// beside the program on every system; the system's source is the real tools
// on macOS only.
TEST(ToolPaths, TheTestsRunTheStandInsOnEverySystem) {
    const ToolPaths paths = ToolPaths::forApplication("/opt/quillmere/bin", ToolSource::standins);
    EXPECT_EQ(paths.scriptHost, "/opt/quillmere/bin/osascript");
    EXPECT_EQ(paths.diskImageTool, "/opt/quillmere/bin/hdiutil");
    EXPECT_EQ(paths.fileVaultTool, "/opt/quillmere/bin/fdesetup");
    EXPECT_EQ(paths.resources, "/opt/quillmere/bin/Resources");
}

TEST(ToolPaths, TheSystemsToolsAreTheRealOnesOnMacOSOnly) {
    // A bundle's layout, and a plain folder beside it.
    TemporaryDirectory root;
    std::filesystem::create_directories(root.path() / "Quillmere.app/Contents/MacOS");
    std::filesystem::create_directories(root.path() / "Quillmere.app/Contents/Resources");
    std::filesystem::create_directories(root.path() / "plain");
    const std::string bundleDir = (root.path() / "Quillmere.app/Contents/MacOS").string();
    const std::string plainDir = (root.path() / "plain").string();
    const ToolPaths bundled = ToolPaths::forApplication(bundleDir);
    const ToolPaths plain = ToolPaths::forApplication(plainDir, ToolSource::system);
#if defined(__APPLE__)
    for (const ToolPaths& paths : {bundled, plain}) {
        EXPECT_EQ(paths.scriptHost, "/usr/bin/osascript");
        EXPECT_EQ(paths.diskImageTool, "/usr/bin/hdiutil");
        EXPECT_EQ(paths.fileVaultTool, "/usr/bin/fdesetup");
    }
    EXPECT_EQ(bundled.resources, (root.path() / "Quillmere.app/Contents/Resources").string());
    EXPECT_EQ(plain.resources, plainDir + "/Resources");
#else
    // No tools of the system's here: the stand-ins beside the program, bundle or not.
    EXPECT_EQ(bundled.scriptHost, bundleDir + "/osascript");
    EXPECT_EQ(bundled.diskImageTool, bundleDir + "/hdiutil");
    EXPECT_EQ(bundled.fileVaultTool, bundleDir + "/fdesetup");
    EXPECT_EQ(bundled.resources, bundleDir + "/Resources");
    EXPECT_EQ(plain.diskImageTool, plainDir + "/hdiutil");
    EXPECT_EQ(plain.resources, plainDir + "/Resources");
#endif
}

TEST(PlatformServicesSource, TheTestsGetTheStandInOnEverySystem) {
    TemporaryDirectory library;
    testing::writeFile(library.path() / "app.json", R"({"running": false, "appPath": "/Elsewhere/Notes.app"})");
    const char* saved = std::getenv("QUILLMERE_NOTES_LIBRARY");
    const std::string previous = saved ? saved : "";
    setenv("QUILLMERE_NOTES_LIBRARY", library.path().c_str(), 1);
    const auto standin = makePlatformServices("/opt/quillmere/bin", ToolSource::standins);
    const auto system = makePlatformServices("/opt/quillmere/bin");
    if (saved) {
        setenv("QUILLMERE_NOTES_LIBRARY", previous.c_str(), 1);
    } else {
        unsetenv("QUILLMERE_NOTES_LIBRARY");
    }
    ASSERT_NE(dynamic_cast<StandinPlatformServices*>(standin.get()), nullptr);
    // Only the stand-in answers from the library's state.
    EXPECT_EQ(standin->applicationLocation("com.apple.Notes"), "/Elsewhere/Notes.app");
    EXPECT_FALSE(standin->isApplicationRunning("com.apple.Notes"));
#if defined(__APPLE__)
    EXPECT_EQ(dynamic_cast<StandinPlatformServices*>(system.get()), nullptr);
#else
    ASSERT_NE(dynamic_cast<StandinPlatformServices*>(system.get()), nullptr);
    EXPECT_EQ(system->applicationLocation("com.apple.Notes"), "/Elsewhere/Notes.app");
#endif
}

TEST(Clock, SleepWaitsAndResumesOnTheCallingThread) {
    SystemClock clock;
    QThread* resumedOn = nullptr;
    auto wait = [&]() -> QCoro::Task<> {
        co_await clock.sleep(50ms);
        resumedOn = QThread::currentThread();
    };
    const auto started = std::chrono::steady_clock::now();
    testing::await(wait());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 45ms);
    EXPECT_EQ(resumedOn, testing::application().thread());
}

TEST(Clock, CancelledBeforeOrDuringTheWait) {
    SystemClock clock;
    CancellationToken before;
    before.cancel();
    EXPECT_THROW(testing::await(clock.sleep(10s, before), 2s), OperationCancelled);

    // Cancelled from another thread: the wait still ends on its own thread.
    CancellationToken during;
    QThread* resumedOn = nullptr;
    auto wait = [&]() -> QCoro::Task<> {
        try {
            co_await clock.sleep(10s, during);
        } catch (const OperationCancelled&) {
            resumedOn = QThread::currentThread();
            throw;
        }
    };
    std::thread canceller([during] {
        std::this_thread::sleep_for(100ms);
        during.cancel();
    });
    EXPECT_THROW(testing::await(wait(), 5s), OperationCancelled);
    canceller.join();
    EXPECT_EQ(resumedOn, testing::application().thread());
}

TEST(Clock, TokensShareOneFlagAndCallbacksRunOnce) {
    CancellationToken token;
    CancellationToken copy = token;
    int calls = 0;
    const auto id = token.onCancel([&] { ++calls; });
    const auto removed = token.onCancel([&] { calls += 100; });
    token.removeCallback(removed);
    EXPECT_NE(id, 0u);
    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 1);
    token.onCancel([&] { ++calls; }); // already cancelled: at once
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace quillmere
