#pragma once
// A home of the test program's own. Every test program that starts Qt calls
// TestSandbox::install() from its test class's initMain(), which QtTest runs
// before it creates the application: from then on HOME, the XDG folders and
// TMPDIR point into one new private folder of the temporary directory, so
// neither the tests nor Qt (its file dialog's history, its runtime folder)
// write into the developer's home or leave anything in the temporary
// directory. The folder is removed when the program ends.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

namespace quillmere::testing {

class TestSandbox {
public:
    static TestSandbox& install() {
        static TestSandbox sandbox;
        return sandbox;
    }

    TestSandbox(const TestSandbox&) = delete;
    TestSandbox& operator=(const TestSandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }

private:
    TestSandbox() {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            (std::filesystem::path(temporary && *temporary ? temporary : "/tmp") / "quillmere-test-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            return;
        }
        root_ = name.data();
        // Without XAUTHORITY, X clients look for the cookie in the home
        // folder: keep finding the real one.
        if (!std::getenv("XAUTHORITY")) {
            if (const char* realHome = std::getenv("HOME")) {
                ::setenv("XAUTHORITY", (std::filesystem::path(realHome) / ".Xauthority").c_str(), 1);
            }
        }
        place("HOME", home());
        place("XDG_CONFIG_HOME", home() / ".config");
        place("XDG_DATA_HOME", home() / ".local/share");
        place("XDG_STATE_HOME", home() / ".local/state");
        place("XDG_CACHE_HOME", home() / ".cache");
        place("TMPDIR", root_ / "tmp");
        // A runtime folder given by the session holds its sockets: keep it.
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            place("XDG_RUNTIME_DIR", root_ / "run");
            ::chmod((root_ / "run").c_str(), 0700);
        }
    }

    ~TestSandbox() {
        if (!root_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
    }

    static void place(const char* variable, const std::filesystem::path& folder) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        ::setenv(variable, folder.c_str(), 1);
    }

    std::filesystem::path root_;
};

} // namespace quillmere::testing
