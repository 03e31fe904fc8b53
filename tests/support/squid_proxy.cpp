#include "support/squid_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qlgate::test {
namespace {

constexpr const char kSquid[] = "/usr/sbin/squid";
constexpr const char kBasicAuthHelper[] = "/usr/lib/squid/basic_ncsa_auth";
constexpr const char kSetpriv[] = "/usr/bin/setpriv";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("squid proxy: " + what);
}

sockaddr_in address_of(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        fail("not an IPv4 address: " + host);
    return address;
}

// A port that was free a moment ago; squid binds it itself.
int free_port(const std::string& host) {
    sockaddr_in address = address_of(host, 0);
    socklen_t length = sizeof address;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 &&
                       bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0)
        close(fd);
    if (!bound)
        fail("no free port on " + host);
    return ntohs(address.sin_port);
}

bool accepts(const std::string& host, int port) {
    const sockaddr_in address = address_of(host, port);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// squid names its shared memory segments after its service name, and
// /dev/shm is shared with every other run on this machine (other network
// namespaces and chroots included): a name of this squid's own keeps them
// from colliding.
std::string service_name() {
    static std::atomic<int> started{0};
    return "qlgate32x" + std::to_string(getpid()) + "x" + std::to_string(++started);
}

// The end of a log, for a failure message that outlives a removed directory.
std::string tail(const std::string& file, std::size_t lines) {
    std::ifstream in(file);
    std::deque<std::string> last;
    for (std::string line; std::getline(in, line);) {
        last.push_back(line);
        if (last.size() > lines)
            last.pop_front();
    }
    std::string text;
    for (const std::string& line : last)
        text += "\n  " + line;
    return text;
}

}  // namespace

SquidProxy::SquidProxy(std::string username, std::string password, SquidOptions options)
    : options_(std::move(options)) {
    make_directory();
    try {
        write_passwords(username, password);
        // The port is chosen before squid binds it; another program may take
        // it in between, so try a few.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (start())
                return;
        }
        fail("did not start on " + options_.host + "; " + dir_ +
             "/cache.log ends:" + tail(dir_ + "/cache.log", 8) + tail(dir_ + "/squid.out", 4));
    } catch (...) {
        if (temporary_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
        throw;
    }
}

SquidProxy::~SquidProxy() {
    stop();
    if (temporary_) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string SquidProxy::url() const {
    return "http://" + options_.host + ":" + std::to_string(port_);
}

void SquidProxy::make_directory() {
    if (options_.directory.empty()) {
        char pattern[] = "/tmp/qlgate-squid-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            fail("no temporary directory");
        dir_ = pattern;
        temporary_ = true;
    } else {
        // An earlier run's files may belong to another user than this run's
        // squid, so each run starts from an empty directory.
        dir_ = options_.directory;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        if (mkdir(dir_.c_str(), 0755) != 0)
            fail("cannot make " + dir_);
    }
    // Started by root, squid runs as an unprivileged user that writes its
    // logs and pid file here.
    if (geteuid() == 0)
        chmod(dir_.c_str(), 0777);
}

void SquidProxy::write_passwords(const std::string& username, const std::string& password) const {
    // htpasswd takes the password on its standard input, so it stays out of
    // the process list.
    const std::string file = dir_ + "/passwd";
    const std::string command = "htpasswd -c -i -B '" + file + "' '" + username + "' 2>/dev/null";
    std::FILE* htpasswd = popen(command.c_str(), "w");
    if (htpasswd == nullptr)
        fail("cannot run htpasswd");
    std::fputs(password.c_str(), htpasswd);
    if (pclose(htpasswd) != 0)
        fail("htpasswd failed");
    chmod(file.c_str(), 0644);
}

bool SquidProxy::start() {
    port_ = free_port(options_.host);
    const std::string conf = dir_ + "/squid.conf";
    {
        std::ofstream out(conf);
        out << "http_port " << options_.host << ":" << port_ << "\n"
            << "pid_filename " << dir_ << "/squid.pid\n"
            << "cache_log " << dir_ << "/cache.log\n"
            << "access_log stdio:" << dir_ << "/access.log\n"
            << "cache_store_log none\n"
            << "coredump_dir " << dir_ << "\n"
            << "netdb_filename none\n"
            // A name of its own: otherwise squid looks the machine's name up in
            // DNS at start, which takes a minute where no DNS server answers.
            << "visible_hostname qlgate32-test-squid\n"
            << "pinger_enable off\n"
            << "icp_port 0\n"
            << "htcp_port 0\n"
            << "shutdown_lifetime 0 seconds\n"
            << "logfile_rotate 0\n"
            << "cache deny all\n"
            << "cache_mem 8 MB\n"
            << "auth_param basic program " << kBasicAuthHelper << " " << dir_ << "/passwd\n"
            << "auth_param basic children 2 startup=1\n"
            << "auth_param basic realm qlgate32 test proxy\n"
            << "acl loopback_dst dst 127.0.0.0/8\n"
            << "acl authed proxy_auth REQUIRED\n"
            << "http_access deny !loopback_dst\n";
        if (!options_.allow_connect)
            out << "http_access deny CONNECT\n";
        out << "http_access allow authed\n"
            << "http_access deny all\n";
        if (!out)
            fail("cannot write " + conf);
    }

    const std::string service = service_name();
    std::vector<std::string> args;
    if (geteuid() == 0) {
        // squid refuses to run as root. Start it as its own user with one
        // capability, to search directories, kept across exec: that user may
        // not reach this directory (or even "/", in a root made by mktemp),
        // so squid's own switch of user fails, and a user namespace is not to
        // be had inside a chroot.
        const passwd* user = getpwnam("proxy");
        if (user == nullptr)
            user = getpwnam("nobody");
        if (user == nullptr)
            fail("no unprivileged user to run as");
        args = {kSetpriv,
                "--reuid=" + std::to_string(user->pw_uid),
                "--regid=" + std::to_string(user->pw_gid),
                "--init-groups",
                "--inh-caps=+dac_read_search",
                "--ambient-caps=+dac_read_search"};
    }
    args.insert(args.end(), {kSquid, "-N", "-n", service, "-f", conf});
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = dir_ + "/squid.out";
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        fail("cannot start " + args[0]);
    }
    // Up when it accepts connections; gone when it exits (the port was taken).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (accepts(options_.host, port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

void SquidProxy::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

std::vector<SquidLogEntry> SquidProxy::requests(std::size_t at_least,
                                                std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::vector<SquidLogEntry> entries;
        std::ifstream log(dir_ + "/access.log");
        std::string line;
        for (std::size_t n = 0; std::getline(log, line); ++n) {
            if (n < skipped_)
                continue;
            // time elapsed client result/status bytes method url user hierarchy type
            std::istringstream fields(line);
            std::string time, elapsed, client, result, bytes;
            SquidLogEntry entry;
            fields >> time >> elapsed >> client >> result >> bytes >> entry.method >> entry.url >>
                entry.user;
            const std::size_t slash = result.find('/');
            entry.result = result.substr(0, slash);
            if (slash != std::string::npos)
                entry.status = std::atoi(result.c_str() + slash + 1);
            // A connection that sent no request (the start-up probe) is no request.
            if (entry.method != "NONE" && entry.url.compare(0, 6, "error:") != 0)
                entries.push_back(entry);
        }
        if (entries.size() >= at_least || std::chrono::steady_clock::now() > deadline)
            return entries;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void SquidProxy::clear() {
    std::ifstream log(dir_ + "/access.log");
    std::string line;
    std::size_t n = 0;
    while (std::getline(log, line))
        ++n;
    skipped_ = n;
}

}  // namespace qlgate::test
