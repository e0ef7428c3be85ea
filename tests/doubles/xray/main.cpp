// Stand-in for the Xray engine. It follows the engine's contract: "version" prints version text;
// "run -test -c FILE" exits 0 only when FILE is JSON with a TUN inbound named "OvrinVPN" and a
// VLESS outbound; "run -c FILE" runs until it is terminated. Where it can (root with
// /dev/net/tun) it creates the TUN adapter named in the configuration, which disappears when
// the process ends.
//
// Behaviour settings, "key=value" lines, read in this order (later wins):
//   1. the file "xray-double.conf" next to this program,
//   2. the file "xray-double.conf" next to the configuration file given with -c,
//   3. environment variables XRAY_DOUBLE_<KEY> (key upper-cased).
// Keys:
//   version     ok | fail | silent | hang      (default ok)
//   test        auto | fail                    "run -test" fails whatever the file (default auto)
//   test_ms     "run -test" answers after this delay (default 0)
//   exit_ms     "run" exits by itself after this delay; -1 never   (default -1)
//   exit_code   code of that exit              (default 0)
//   on_term     exit | ignore                  (default exit, with code 0)
//   wrong_pid   1: the started process hands the engine to a child and becomes a decoy whose
//               command line no longer names the configuration (a helper that reports the
//               started pid then reports the wrong process); terminating the decoy ends both
//   tun         auto | off                     (default auto: create the adapter when possible)
//   log         a file that gets one line per run with the arguments
//   pid_file    a file that gets the pid of the process running the engine
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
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
    static const char* keys[] = {"version",   "test", "exit_ms", "exit_code", "on_term",
                                 "wrong_pid", "tun",  "log",     "pid_file"};
    for (const char* key : keys) {
        std::string name = "XRAY_DOUBLE_";
        for (const char* c = key; *c; ++c)
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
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

void onTerminate(int) {
    terminated = 1;
}

fs::path selfPath(const char* argv0) {
#ifndef _WIN32
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self;
#endif
    return fs::absolute(argv0);
}

// The reason the configuration would not run, or empty when it would.
std::string configProblem(const std::string& path, std::string& tunName) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "open " + path + ": no such file or readable";
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return "failed to parse json config";
    bool tun = false, vless = false;
    if (doc.contains("inbounds") && doc["inbounds"].is_array())
        for (const auto& inbound : doc["inbounds"]) {
            if (!inbound.is_object() || inbound.value("protocol", "") != "tun") continue;
            const auto settingsIt = inbound.find("settings");
            if (settingsIt == inbound.end() || !settingsIt->is_object()) continue;
            const auto name = settingsIt->find("name");
            if (name != settingsIt->end() && name->is_string() && *name == "OvrinVPN") {
                tun = true;
                tunName = *name;
            }
        }
    if (doc.contains("outbounds") && doc["outbounds"].is_array())
        for (const auto& out : doc["outbounds"])
            if (out.is_object() && out.value("protocol", "") == "vless") vless = true;
    if (!tun) return "no TUN inbound named \"OvrinVPN\"";
    if (!vless) return "no VLESS outbound";
    return {};
}

#ifndef _WIN32
// An open TUN device named `name`: the adapter lives as long as this process keeps it open.
int createTun(const std::string& name) {
    if (::geteuid() != 0) return -1;
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct ifreq request {};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        say(stderr, std::string("tun: cannot create ") + name + ": " + std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}
#endif

void sleepMs(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int runEngine(const std::string& config, const char* argv0) {
    std::string tunName;
    if (const std::string problem = configProblem(config, tunName); !problem.empty()) {
        say(stderr, "Failed to start: main: failed to load config files: [" + config + "] > " + problem);
        return 23;
    }
    const bool ignoreTerm = get("on_term", "exit") == "ignore";
    std::signal(SIGTERM, ignoreTerm ? SIG_IGN : onTerminate);
    std::signal(SIGINT, ignoreTerm ? SIG_IGN : onTerminate);
#ifndef _WIN32
    if (get("wrong_pid", "0") == "1") {
        const pid_t child = ::fork();
        if (child > 0) {
            // The decoy: same program, a command line without the configuration.
            const std::string self = selfPath(argv0).string();
            const std::string childText = std::to_string(child);
            ::execl(self.c_str(), self.c_str(), "decoy", childText.c_str(), static_cast<char*>(nullptr));
            _exit(70);
        }
    }
    int tunFd = -1;
    if (get("tun", "auto") != "off") tunFd = createTun(tunName);
    const std::string pidFile = get("pid_file", "");
    if (!pidFile.empty()) std::ofstream(pidFile) << ::getpid();
    say(stdout, std::string("Xray 25.1.30 (Xray, Penetrates Everything.) double") +
                    (tunFd >= 0 ? " tun=" + tunName : ""));
#else
    (void)argv0;
#endif
    say(stdout, "[Warning] core: Xray 25.1.30 started");
    const long exitMs = getInt("exit_ms", -1);
    const auto started = std::chrono::steady_clock::now();
    while (!terminated) {
        sleepMs(20);
        if (exitMs >= 0 && std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(exitMs)) {
            say(stderr, "double: exiting by itself");
            return static_cast<int>(getInt("exit_code", 0));
        }
    }
    say(stdout, "[Warning] core: Xray stopped");
    return 0;
}

#ifndef _WIN32
// Waits for the engine child; terminating the decoy ends the child too.
int runDecoy(pid_t child) {
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return 0;
        if (terminated) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return 0;
        }
        sleepMs(20);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    if (argc == 3 && std::string(argv[1]) == "decoy") return runDecoy(static_cast<pid_t>(std::atol(argv[2])));
#endif
    readFile(selfPath(argv[0]).parent_path() / "xray-double.conf");
    std::string config;
    bool test = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-test") test = true;
        if (arg == "-c" && i + 1 < argc) config = argv[++i];
    }
    if (!config.empty()) readFile(fs::path(config).parent_path() / "xray-double.conf");
    readEnvironment();

    const std::string log = get("log", "");
    if (!log.empty()) {
        std::ofstream out(log, std::ios::app);
        for (int i = 1; i < argc; ++i) out << (i > 1 ? " " : "") << argv[i];
        out << "\n";
    }

    if (argc == 2 && std::string(argv[1]) == "version") {
        const std::string mode = get("version", "ok");
        if (mode == "hang")
            for (;;) sleepMs(1000);
        if (mode == "silent") return 0;
        if (mode == "fail") {
            say(stderr, "version check failed on purpose");
            return 3;
        }
        say(stdout, "Xray 25.1.30 (Xray, Penetrates Everything.) double (go1.23 linux/amd64)");
        say(stdout, "A unified platform for anti-censorship.");
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "run" && !config.empty()) {
        if (test) {
            if (const int delay = std::atoi(get("test_ms", "0").c_str()); delay > 0) sleepMs(delay);
            std::string tunName;
            std::string problem =
                get("test", "auto") == "fail" ? "rejected on purpose" : configProblem(config, tunName);
            if (!problem.empty()) {
                say(stdout, "Xray 25.1.30 (Xray, Penetrates Everything.) double");
                say(stderr,
                    "Failed to start: main: failed to load config files: [" + config + "] > " + problem);
                return 23;
            }
            say(stdout, "Configuration OK.");
            return 0;
        }
        return runEngine(config, argv[0]);
    }
    say(stderr, "usage: xray version | xray run [-test] -c FILE");
    return 64;
}
