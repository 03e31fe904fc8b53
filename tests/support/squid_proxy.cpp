#include "squid_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qlgate::test {
namespace {

constexpr const char kSquid[] = "/usr/sbin/squid";
constexpr const char kBasicAuthHelper[] = "/usr/lib/squid/basic_ncsa_auth";

// A port that was free a moment ago; squid binds it itself.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("squid proxy: no free port");
    }
    int port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

int remove_entry(const char* path, const struct stat*, int, FTW*) {
    return remove(path);
}

// The user squid drops root privileges to; it must be able to write the
// directory.
const char* squid_user() {
    return getpwnam("proxy") != nullptr ? "proxy" : "nobody";
}

int give_to_squid_user(const char* path, const struct stat*, int, FTW*) {
    const passwd* owner = getpwnam(squid_user());
    return owner != nullptr ? chown(path, owner->pw_uid, owner->pw_gid) : -1;
}

}  // namespace

SquidProxy::SquidProxy(std::string username, std::string password) {
    char pattern[] = "/tmp/qlgate-squid-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("squid proxy: no temporary directory");
    dir_ = pattern;
    try {
        write_files(username, password);
        // The port is chosen before squid binds it; another program may take
        // it in between, so try a few.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (start())
                return;
        }
        throw std::runtime_error("squid proxy: did not start (see " + dir_ + "/cache.log)");
    } catch (...) {
        nftw(dir_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
        throw;
    }
}

SquidProxy::~SquidProxy() {
    stop();
    nftw(dir_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

std::string SquidProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void SquidProxy::write_files(const std::string& username, const std::string& password) {
    // htpasswd takes the password on its standard input, so it stays out of
    // the process list.
    std::string command = "htpasswd -c -i -m '" + dir_ + "/passwd' '" + username + "' 2>/dev/null";
    FILE* htpasswd = popen(command.c_str(), "w");
    if (htpasswd == nullptr)
        throw std::runtime_error("squid proxy: cannot run htpasswd");
    std::fputs(password.c_str(), htpasswd);
    if (pclose(htpasswd) != 0)
        throw std::runtime_error("squid proxy: htpasswd failed");
}

bool SquidProxy::start() {
    port_ = free_port();
    const std::string conf = dir_ + "/squid.conf";
    {
        std::ofstream out(conf);
        out << "http_port 127.0.0.1:" << port_ << "\n"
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
            << "shutdown_lifetime 0 seconds\n"
            << "logfile_rotate 0\n"
            << "cache deny all\n"
            << "cache_mem 8 MB\n"
            << "auth_param basic program " << kBasicAuthHelper << " " << dir_ << "/passwd\n"
            << "auth_param basic children 2 startup=1\n"
            << "auth_param basic realm qlgate test proxy\n"
            << "acl loopback_dst dst 127.0.0.0/8\n"
            << "acl authed proxy_auth REQUIRED\n"
            << "http_access deny !loopback_dst\n"
            << "http_access allow authed\n"
            << "http_access deny all\n";
        if (geteuid() == 0)
            out << "cache_effective_user " << squid_user() << "\n";
    }
    if (geteuid() == 0)
        nftw(dir_.c_str(), give_to_squid_user, 8, FTW_PHYS);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = dir_ + "/squid.out";
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string config = conf;
    char* argv[] = {const_cast<char*>(kSquid), const_cast<char*>("-N"), const_cast<char*>("-f"),
                    config.data(), nullptr};
    int spawned = posix_spawn(&pid_, kSquid, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("squid proxy: cannot start " + std::string(kSquid));
    }
    // Up when it accepts connections; gone when it exits (the port was taken).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (accepts(port_))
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
    auto deadline = std::chrono::steady_clock::now() + wait;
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
            std::size_t slash = result.find('/');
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
