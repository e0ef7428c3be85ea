// elevate-xray: the elevated helper of the Xray engine on POSIX systems. It lives in the
// protected runtime folder beside the engine and is started with administrator rights (by a
// root client directly, otherwise through pkexec) as
//
//     elevate-xray -SessionDir <session directory> [-HeartbeatTimeoutMs N] [-SettleMs N]
//
// and talks to the client only through files in the session directory:
//   start.json   read once: {"exe": <engine>, "config": <configuration file>}; the engine must be
//                the one beside this helper, the configuration a file in the session directory
//                (the client's copy), both paths absolute
//   status.json  written atomically: {"state":"running","pid":N} once the engine runs,
//                {"state":"error","message":"..."} when it fails, {"state":"stopped"} once it ended
//   stop         when it appears, the engine is stopped and "stopped" reported
//   heartbeat    rewritten by the client every 5 s; not rewritten for 30 s means the client is
//                gone: the engine is stopped and "stopped" reported, so an elevated tunnel never
//                outlives a crashed client by more than that
// "running" or "error" is reported within 35 s of the start (the engine counts as running once
// it has stayed up for the settle time, 1 s by default). The helper runs for the whole session:
// when the engine ends by itself it reports that and keeps waiting for the stop or the
// heartbeat's end. Diagnostics go to standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "start_request.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

volatile std::sig_atomic_t signalled = 0;
void onSignal(int) {
    signalled = 1;
}

int sessionFd = -1;
pid_t engine = -1;
bool engineReaped = false;

void note(const std::string& text) {
    const std::string line = "elevate-xray: " + text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// status.json through a fresh temporary file renamed over it: a reader sees the old or the new
// object, never a part. The temporary is created new (never through a planted link) inside the
// session folder opened once at the start.
bool writeStatus(const nlohmann::ordered_json& status) {
    const std::string text = status.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const std::string temporary = ".status.json." + std::to_string(::getpid()) + ".tmp";
    ::unlinkat(sessionFd, temporary.c_str(), 0);
    const int fd =
        ::openat(sessionFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        note(std::string("cannot write status: ") + std::strerror(errno));
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(sessionFd, temporary.c_str(), sessionFd, "status.json") != 0) {
        note(std::string("cannot write status: ") + std::strerror(errno));
        ::unlinkat(sessionFd, temporary.c_str(), 0);
        return false;
    }
    return true;
}

void reportError(const std::string& message) {
    note(message);
    writeStatus({{"state", "error"}, {"message", message}});
}

bool exists(const char* name) {
    struct stat st {};
    return ::fstatat(sessionFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The client's heartbeat is stale when its file was last written longer ago than `limit`;
// a missing file counts from the helper's own start.
bool heartbeatStale(std::chrono::milliseconds limit, std::chrono::system_clock::time_point started) {
    struct stat st {};
    std::chrono::system_clock::time_point last = started;
    if (::fstatat(sessionFd, "heartbeat", &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (written > last) last = written;
    }
    return std::chrono::system_clock::now() - last > limit;
}

std::string describeExit(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Reaps the engine when it has ended; its exit status, or -1 while it runs.
int reapEngine() {
    if (engineReaped) return 0;
    int status = 0;
    const pid_t done = ::waitpid(engine, &status, WNOHANG);
    if (done != engine) return -1;
    engineReaped = true;
    return status;
}

// Asks the engine to end, and ends it at once after 5 s. The helper is its parent and has not
// reaped it, so the pid cannot belong to another process meanwhile.
void stopEngine() {
    if (engineReaped) return;
    ::kill(engine, SIGTERM);
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        if (reapEngine() >= 0) return;
        std::this_thread::sleep_for(20ms);
    }
    note("xray did not end within 5 s; killing it");
    ::kill(engine, SIGKILL);
    int status = 0;
    ::waitpid(engine, &status, 0);
    engineReaped = true;
}

[[noreturn]] void finishStopped(const std::string& why) {
    note(why);
    stopEngine();
    writeStatus({{"state", "stopped"}});
    std::exit(0);
}

std::string readStartRequestText(std::string& problem) {
    const int fd = ::openat(sessionFd, "start.json", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = std::string("cannot read start.json: ") + std::strerror(errno);
        return {};
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) problem = std::string("cannot read start.json: ") + std::strerror(errno);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > ovrin::helper::kMaxStartRequestBytes) break;  // the parser refuses it
    }
    ::close(fd);
    return text;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string selfDirectory() {
    const std::string self = realPath("/proc/self/exe");
    const auto slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

// Starts `exe` with exactly the arguments "run", "-c", `config` (no shell), in a session of its
// own so that signals meant for the helper's terminal do not reach it. Answers an error text.
std::string startEngine(const ovrin::helper::StartRequest& request) {
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) return std::string("cannot start xray: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) return std::string("cannot start xray: ") + std::strerror(errno);
    if (child == 0) {
        ::close(errorPipe[0]);
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) std::signal(sig, SIG_DFL);
        char* const argv[] = {const_cast<char*>(request.exe.c_str()), const_cast<char*>("run"),
                              const_cast<char*>("-c"), const_cast<char*>(request.config.c_str()), nullptr};
        ::execv(request.exe.c_str(), argv);
        const int error = errno;
        (void)!::write(errorPipe[1], &error, sizeof error);
        _exit(127);
    }
    ::close(errorPipe[1]);
    int error = 0;
    ssize_t n;
    do n = ::read(errorPipe[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    engine = child;
    if (n == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        ::waitpid(child, &status, 0);
        engineReaped = true;
        return std::string("cannot start xray: ") + std::strerror(error);
    }
    return {};
}

long optionValue(const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return -1;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    const auto startedWall = std::chrono::system_clock::now();
    std::string sessionDir;
    std::chrono::milliseconds heartbeatLimit = 30s;
    std::chrono::milliseconds settle = 1s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-SessionDir" && hasValue) {
            sessionDir = argv[++i];
        } else if (arg == "-HeartbeatTimeoutMs" && hasValue) {
            const long value = optionValue(argv[++i], 100, 600000);
            if (value < 0) sessionDir.clear(), i = argc;
            heartbeatLimit = std::chrono::milliseconds(value);
        } else if (arg == "-SettleMs" && hasValue) {
            const long value = optionValue(argv[++i], 0, 30000);
            if (value < 0) sessionDir.clear(), i = argc;
            settle = std::chrono::milliseconds(value);
        } else {
            sessionDir.clear();
            break;
        }
    }
    if (sessionDir.empty()) {
        note("usage: elevate-xray -SessionDir <dir> [-HeartbeatTimeoutMs N] [-SettleMs N]");
        return 2;
    }
    sessionFd = ::open(sessionDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sessionFd < 0) {
        note("cannot open the session directory: " + std::string(std::strerror(errno)));
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) std::signal(sig, onSignal);

    std::string problem;
    const std::string text = readStartRequestText(problem);
    if (!problem.empty()) {
        reportError(problem);
        return 1;
    }
    const auto parsed = ovrin::helper::parseStartRequest(text);
    if (const auto* refusal = std::get_if<std::string>(&parsed)) {
        reportError(*refusal);
        return 1;
    }
    const auto& request = std::get<ovrin::helper::StartRequest>(parsed);
    // Only the engine of this protected folder is ever started with these rights.
    const std::string ownEngine = selfDirectory() + "/xray";
    const std::string wanted = realPath(request.exe);
    if (wanted.empty() || wanted != realPath(ownEngine)) {
        reportError("refusing to start " + request.exe + ": it is not the engine of this runtime (" +
                    ownEngine + ")");
        return 1;
    }
    // The engine runs with these rights on the configuration the client put into this session
    // folder (which only the client and the helper can change) and on nothing else: a plain file
    // directly inside the folder opened at the start, not writable by group or others.
    const auto slash = request.config.rfind('/');
    const std::string configFolder = slash == 0 ? std::string("/") : request.config.substr(0, slash);
    const std::string configName = request.config.substr(slash + 1);
    struct stat folder {
    }, session{}, st{};
    if (configName.empty() || ::stat(configFolder.c_str(), &folder) != 0 ||
        ::fstat(sessionFd, &session) != 0 || folder.st_dev != session.st_dev ||
        folder.st_ino != session.st_ino) {
        reportError("refusing to run " + request.config + ": the configuration is not in the session folder");
        return 1;
    }
    if (::fstatat(sessionFd, configName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        reportError("configuration file not found: " + request.config);
        return 1;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reportError("refusing to run " + request.config + ": the configuration is writable by others");
        return 1;
    }
    if (const std::string failure = startEngine(request); !failure.empty()) {
        reportError(failure);
        return 1;
    }
    note("xray started, pid " + std::to_string(engine));

    // Readiness: the engine stayed up for the settle time (bounded well inside 35 s).
    const auto readyAt = Clock::now() + settle;
    while (Clock::now() < readyAt) {
        if (signalled) finishStopped("terminated before xray was ready");
        if (exists("stop")) finishStopped("stop requested before xray was ready");
        if (const int status = reapEngine(); status >= 0) {
            reportError("xray exited during startup (" + describeExit(status) + ")");
            // The session goes on until the client stops it or its heartbeat ends.
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (!engineReaped) writeStatus({{"state", "running"}, {"pid", static_cast<long long>(engine)}});

    bool endReported = engineReaped;
    for (;;) {
        if (signalled) finishStopped("terminated");
        if (exists("stop")) finishStopped("stop requested");
        if (heartbeatStale(heartbeatLimit, startedWall))
            finishStopped("the client's heartbeat stopped; stopping xray");
        if (!endReported) {
            if (const int status = reapEngine(); status >= 0) {
                endReported = true;
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                    note("xray ended by itself");
                    writeStatus({{"state", "stopped"}});
                } else {
                    reportError("xray exited unexpectedly (" + describeExit(status) + ")");
                }
            }
        }
        std::this_thread::sleep_for(200ms);
    }
}
