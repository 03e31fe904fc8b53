// Running qlgate, qlgate-sim and the C example as child processes of an
// end-to-end test: bounded in time, output captured in files, the
// environment cleared of the tool's own variables.
#ifndef QLGATE32_TESTS_E2E_TOOLS_H
#define QLGATE32_TESTS_E2E_TOOLS_H

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace qlgate::e2e {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0600) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/qlgate-e2e-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;  // leftovers in /tmp are harmless
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A program of the build tree: $QLGATE32_BUILD_DIR/<relative>, or beside
// this test's own directory (build/tests/.. /tools/qlgate).
inline std::string build_path(const std::string& relative) {
    if (const char* dir = std::getenv("QLGATE32_BUILD_DIR"); dir != nullptr && *dir != '\0') {
        return std::string(dir) + "/" + relative;
    }
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find the test program");
    std::string self(exe, static_cast<std::size_t>(n));
    std::string tests_dir = self.substr(0, self.rfind('/'));
    return tests_dir.substr(0, tests_dir.rfind('/')) + "/" + relative;
}

// qlgate's command line against the gateway at 127.0.0.1:port as `user`,
// then `args`.
inline std::vector<std::string> qlgate_argv(int port, const std::string& user,
                                            const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{build_path("tools/qlgate"), "--host", "127.0.0.1", "--port",
                                  std::to_string(port),       "--user", user};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Each qlgate command that asks the gateway, once, with arguments the tool
// itself accepts; the batch file it names is written into `dir`.
inline std::vector<std::vector<std::string>> gateway_commands(const TempDir& dir) {
    write_file(dir.file("batch.csv"), "27820000001,hi\n");
    return {
        {"credits"},
        {"send", "27820000001", "hi"},
        {"batch", dir.file("batch.csv")},
        {"report", "1"},
        {"inbox"},
        {"senders"},
    };
}

// The environment of a child: ours without QLGATE_* and the proxy variables,
// then `changes` (a value sets, nothing unsets).
inline std::vector<std::string> child_environment(const Env& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // no_proxy too: it would let a request for a built-in host bypass the test proxy.
        if (name.rfind("QLGATE_", 0) == 0 || name == "http_proxy" || name == "https_proxy" ||
            name == "HTTP_PROXY" || name == "HTTPS_PROXY" || name == "all_proxy" ||
            name == "ALL_PROXY" || name == "no_proxy" || name == "NO_PROXY") {
            continue;
        }
        bool changed = false;
        for (const auto& change : changes)
            changed = changed || change.first == name;
        if (!changed)
            env.push_back(entry);
    }
    for (const auto& change : changes) {
        if (change.second)
            env.push_back(change.first + "=" + *change.second);
    }
    return env;
}

// Starts a program with stdin, stdout and stderr on files; returns its pid.
inline pid_t spawn(const std::vector<std::string>& argv, const Env& env, const std::string& in,
                   const std::string& out, const std::string& err) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment = child_environment(env);
    std::vector<char*> envp;
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Waits for a child up to `timeout`; kills it after that. The exit code, or
// -1 when it was killed or died of a signal.
inline int wait_for(pid_t pid, std::chrono::milliseconds timeout, bool& timed_out) {
    timed_out = false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Outcome {
    int exit_code = -1;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a program to its end (at most `timeout`), with `input` on its stdin.
inline Outcome run(const std::vector<std::string>& argv, const Env& env = {},
                   const std::string& input = "",
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    TempDir dir;
    write_file(dir.file("in"), input);
    pid_t pid = spawn(argv, env, dir.file("in"), dir.file("out"), dir.file("err"));
    Outcome outcome;
    outcome.exit_code = wait_for(pid, timeout, outcome.timed_out);
    outcome.out = read_file(dir.file("out"));
    outcome.err = read_file(dir.file("err"));
    return outcome;
}

// A running qlgate-sim; stopped (SIGTERM, then SIGKILL) when it goes.
class Simulator {
  public:
    explicit Simulator(std::vector<std::string> options) {
        std::vector<std::string> argv{build_path("tools/qlgate-sim")};
        argv.insert(argv.end(), options.begin(), options.end());
        write_file(dir_.file("in"), "");
        pid_ = spawn(argv, {}, dir_.file("in"), dir_.file("out"), dir_.file("log"));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (read_file(dir_.file("out")).find("qlgate-sim: ready") == std::string::npos) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_ ||
                std::chrono::steady_clock::now() >= deadline) {
                pid_ = -1;
                throw std::runtime_error("qlgate-sim did not start: " + log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string out = read_file(dir_.file("out"));
        std::regex listening("listening on (https?)://([^\\s]+):([0-9]+)");
        for (std::sregex_iterator it(out.begin(), out.end(), listening), end; it != end; ++it) {
            ports_.push_back(std::stoi((*it)[3]));
        }
    }
    ~Simulator() { stop(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // SIGTERM, without waiting; stop() then waits for the exit.
    void request_stop() {
        if (pid_ > 0 && !stop_requested_)
            ::kill(pid_, SIGTERM);
        stop_requested_ = true;
    }
    // Its exit code, or -1 when it had to be killed.
    int stop() {
        if (pid_ <= 0)
            return -1;
        request_stop();
        bool timed_out = false;
        int code = wait_for(pid_, std::chrono::seconds(10), timed_out);
        pid_ = -1;
        return code;
    }
    // The first listener's port (the one of --port 0).
    int port() const { return ports_.empty() ? 0 : ports_.front(); }
    const std::vector<int>& ports() const { return ports_; }
    std::string log() const { return read_file(dir_.file("log")); }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    bool stop_requested_ = false;
    std::vector<int> ports_;
};

// A program on a terminal of its own (a pseudo-terminal): standard input,
// output and error all on it. Killed when it goes, if still running.
class OnTerminal {
  public:
    OnTerminal(const std::vector<std::string>& argv, const Env& env) {
        std::vector<std::string> environment = child_environment(env);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ < 0)
            throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    // Reads what the program wrote until `text` is among it, at most `timeout`.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (seen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < until)
            read_for(std::chrono::milliseconds(20));
        return seen_.find(text) != std::string::npos;
    }
    void read_for(std::chrono::milliseconds duration) {
        auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0)
                return;
            seen_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Its exit code (-1 for a signal or a time-out), and the rest of its output.
    int finish(std::chrono::milliseconds timeout) {
        bool timed_out = false;
        int code = wait_for(pid_, timeout, timed_out);
        pid_ = -1;
        read_for(std::chrono::milliseconds(100));
        return code;
    }
    pid_t pid() const { return pid_; }
    int master() const { return master_; }
    const std::string& seen() const { return seen_; }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string seen_;
};

// The number after "key": in a JSON text, or nothing.
inline std::optional<long long> json_number(const std::string& json, const std::string& key) {
    std::string tag = "\"" + key + "\":";
    std::size_t at = json.find(tag);
    if (at == std::string::npos)
        return std::nullopt;
    const char* start = json.c_str() + at + tag.size();
    char* end = nullptr;
    long long value = std::strtoll(start, &end, 10);
    if (end == start)
        return std::nullopt;
    return value;
}

}  // namespace qlgate::e2e

#endif
