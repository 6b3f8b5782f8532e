#pragma once

// What the stand-in tests share: running a stand-in as a child process,
// private temporary directories, and files in and out.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/TemporaryDirectory.h"

extern char** environ;

namespace quillmere::standintest {

namespace fs = std::filesystem;
using quillmere::testing::readFile;

inline fs::path binDir() {
    return fs::path(QUILLMERE_BIN_DIR);
}
inline fs::path dataDir() {
    return fs::path(QUILLMERE_TEST_DATA_DIR);
}
inline fs::path scriptPath(const std::string& name) {
    return binDir() / "Resources" / "Scripts" / name;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A pipe whose ends close on exec. macOS has no pipe2; the tests start one
// child at a time, so nothing can catch the ends between pipe() and fcntl().
inline bool closeOnExecPipe(int fds[2]) {
#if defined(__linux__)
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    if (::pipe(fds) != 0) {
        return false;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

// Runs `program` with `args`, the current environment plus `environment`
// (an empty value removes a variable), and `input` on standard input (the
// null device when absent). Collects both outputs.
inline RunResult run(const fs::path& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& environment = {},
                     const std::optional<std::string>& input = std::nullopt) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [key, value] : environment) {
        if (value.empty()) {
            env.erase(key);
        } else {
            env[key] = value;
        }
    }
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : env) {
        envStrings.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (!closeOnExecPipe(outPipe) || !closeOnExecPipe(errPipe)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        if (!closeOnExecPipe(inPipe)) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (input) {
        ::close(inPipe[0]);
    }
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        if (input) {
            ::close(inPipe[1]);
        }
        throw std::runtime_error("can't start " + program.string() + ": " + std::strerror(spawned));
    }

    RunResult result;
    std::size_t written = 0;
    int inFd = input ? inPipe[1] : -1;
    if (inFd >= 0 && input->empty()) {
        ::close(inFd);
        inFd = -1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen || inFd >= 0) {
        std::vector<pollfd> fds;
        if (outOpen) {
            fds.push_back({outPipe[0], POLLIN, 0});
        }
        if (errOpen) {
            fds.push_back({errPipe[0], POLLIN, 0});
        }
        if (inFd >= 0) {
            fds.push_back({inFd, POLLOUT, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (const auto& p : fds) {
            if (p.revents == 0) {
                continue;
            }
            if (p.fd == inFd) {
                ssize_t n = ::write(inFd, input->data() + written, input->size() - written);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                }
                if (n < 0 || written == input->size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (p.fd == outPipe[0]) {
                    outOpen = false;
                } else {
                    errOpen = false;
                }
                continue;
            }
            (p.fd == outPipe[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A private directory removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/quillmere-standin-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = fs::path(buffer.data());
    }
    ~TempDir() {
        std::error_code error;
        // let the owner into every folder first, whatever modes a test left
        for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::end(it);
             it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
            }
        }
        fs::remove_all(path_, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool isAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace quillmere::standintest
