// Debian's squid as a real forward proxy on a loopback address, with Basic
// proxy authentication against a password file made for it. It forwards to
// loopback destinations only (plain requests and, unless told otherwise,
// CONNECT tunnels), caches nothing, and keeps its configuration, logs and
// pid file in a directory of its own. Started in the constructor, stopped in
// the destructor.
#ifndef QLGATE32_TESTS_SQUID_PROXY_H
#define QLGATE32_TESTS_SQUID_PROXY_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qlgate::test {

// One line of squid's access log.
struct SquidLogEntry {
    std::string result;  // e.g. "TCP_DENIED", "TCP_MISS", "TCP_TUNNEL"
    int status = 0;      // the status squid answered with
    std::string method;  // "POST", "CONNECT", ...
    std::string url;     // the absolute URL, or host:port for CONNECT
    std::string user;    // the proxy user name squid accepted, "-" when none
};

struct SquidOptions {
    std::string host = "127.0.0.1";  // the address it listens on
    bool allow_connect = true;       // tunnels, for HTTPS through it
    // Empty: a temporary directory, removed at the end. Otherwise this one,
    // emptied at start and left behind for a look at the logs.
    std::string directory;
};

class SquidProxy {
  public:
    SquidProxy(std::string username, std::string password, SquidOptions options = {});
    ~SquidProxy();
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    const std::string& host() const { return options_.host; }
    int port() const { return port_; }
    std::string url() const;  // "http://host:port"

    // The access log so far; waits (bounded) until it holds at least
    // `at_least` lines, since squid writes a line once a request is done.
    std::vector<SquidLogEntry> requests(
        std::size_t at_least = 0,
        std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) const;
    // Forgets what the log holds so far.
    void clear();

  private:
    void make_directory();
    void write_passwords(const std::string& username, const std::string& password) const;
    bool start();
    void stop();

    SquidOptions options_;
    std::string dir_;
    bool temporary_ = false;
    int port_ = 0;
    pid_t pid_ = -1;
    std::size_t skipped_ = 0;  // log lines before the last clear()
};

}  // namespace qlgate::test

#endif
