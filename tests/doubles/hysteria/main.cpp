// Stand-in for the Hysteria 2 engine. It follows the engine's contract (answers "version",
// runs with "-c <file>", prints progress and "connected to server", exits when terminated) and
// lets each test choose its behaviour.
//
// Behaviour settings, "key=value" lines, read in this order (later wins):
//   1. the file "hysteria-double.conf" next to this program,
//   2. the file "hysteria-double.conf" next to the configuration file given with -c,
//   3. environment variables HYSTERIA_DOUBLE_<KEY> (key upper-cased).
// Keys:
//   version        ok | fail | silent | hang        (default ok)
//   version_exit   exit code when version=fail       (default 2)
//   ready_ms       delay before the readiness line; -1 never   (default 50)
//   ready_stream   stdout | stderr                   (default stdout)
//   ready_text     the readiness line                (default "connected to server")
//   exit_ms        exit by itself after this delay; -1 never   (default -1)
//   exit_code      code of that exit                 (default 0)
//   on_term        exit | ignore                     (default exit, with code 0)
//   term_text      a line printed on stdout when terminated, before exiting
//   malformed      1: print a line with invalid UTF-8 on stdout first
//   log            a file that gets one line per run with the arguments
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> settings;
volatile std::sig_atomic_t terminated = 0;

void readFile(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#') continue;
        settings[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

void readEnvironment() {
    static const char* keys[] = {"version", "version_exit", "ready_ms", "ready_stream", "ready_text",
                                 "exit_ms", "exit_code", "on_term", "term_text", "malformed", "log"};
    for (const char* key : keys) {
        std::string name = "HYSTERIA_DOUBLE_";
        for (const char* c = key; *c; ++c) name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        if (const char* value = std::getenv(name.c_str())) settings[key] = value;
    }
}

std::string get(const std::string& key, const std::string& fallback) {
    const auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
}
long getInt(const std::string& key, long fallback) {
    const auto it = settings.find(key);
    return it == settings.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

void say(FILE* stream, const std::string& line) {
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void onTerminate(int) { terminated = 1; }

fs::path selfDirectory(const char* argv0) {
#ifndef _WIN32
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path();
#endif
    return fs::absolute(argv0).parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    readFile(selfDirectory(argv[0]) / "hysteria-double.conf");
    std::string config;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-c") config = argv[i + 1];
    if (!config.empty()) readFile(fs::path(config).parent_path() / "hysteria-double.conf");
    readEnvironment();

    const std::string log = get("log", "");
    if (!log.empty()) {
        std::ofstream out(log, std::ios::app);
        for (int i = 1; i < argc; ++i) out << (i > 1 ? " " : "") << argv[i];
        out << "\n";
    }

    if (argc == 2 && std::string(argv[1]) == "version") {
        const std::string mode = get("version", "ok");
        if (mode == "hang") {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (mode == "silent") return 0;
        if (mode == "fail") {
            say(stderr, "fatal: version check failed on purpose");
            return static_cast<int>(getInt("version_exit", 2));
        }
        say(stdout, "Version:\tv2.6.0-double");
        say(stdout, "BuildDate:\t2026-01-01T00:00:00Z");
        return 0;
    }

    if (config.empty()) {
        say(stderr, "usage: hysteria -c <config.yaml> | version");
        return 64;
    }
    std::ifstream configFile(config);
    std::string first;
    if (!configFile || !std::getline(configFile, first) || first.rfind("server: ", 0) != 0) {
        say(stderr, "failed to load client config: " + config);
        return 1;
    }

    if (get("on_term", "exit") == "ignore") std::signal(SIGTERM, SIG_IGN);
    else std::signal(SIGTERM, onTerminate);

    if (get("malformed", "0") == "1") say(stdout, std::string("broken \xff\xfe bytes"));
    say(stdout, "INFO client mode");
    say(stderr, "INFO creating TUN device OvrinVPN");

    const long readyMs = getInt("ready_ms", 50);
    const long exitMs = getInt("exit_ms", -1);
    FILE* readyStream = get("ready_stream", "stdout") == "stderr" ? stderr : stdout;
    const std::string readyText = get("ready_text", "connected to server");
    const auto begin = std::chrono::steady_clock::now();
    bool ready = false;
    for (;;) {
        if (terminated) {
            const std::string termText = get("term_text", "");
            if (!termText.empty()) say(stdout, termText);
            say(stderr, "INFO received signal, shutting down");
            return 0;
        }
        const long elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - begin).count());
        if (!ready && readyMs >= 0 && elapsed >= readyMs) {
            say(readyStream, readyText);
            ready = true;
        }
        if (exitMs >= 0 && elapsed >= exitMs) {
            say(stderr, "INFO exiting with code " + std::to_string(getInt("exit_code", 0)));
            return static_cast<int>(getInt("exit_code", 0));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
