// The simulator's listeners: every path of the gateway on every port, the
// status page at / and the loopback-only control endpoints under /sim/.
#ifndef QLGATE_SIM_SERVER_H
#define QLGATE_SIM_SERVER_H

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_faults.h"
#include "sim/sim_model.h"

namespace httplib {
class Server;
}

namespace qlsim {

constexpr char kPathInject[] = "/sim/inject";
constexpr char kPathSubmissions[] = "/sim/submissions";
constexpr char kPathReset[] = "/sim/reset";
constexpr char kPathFaults[] = "/sim/faults";

struct ListenerConfig {
    int port = 0;  // 0: any free port
    bool tls = false;
};

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::vector<ListenerConfig> listeners;
    std::string cert_file;
    std::string key_file;
    Faults faults;  // from the command line; /sim/faults replaces them
};

// True for 127.0.0.0/8 and ::1, in either notation, and for "localhost".
bool is_loopback_address(const std::string& address);

struct HttpUrl {
    bool tls = false;
    std::string host;  // an IPv6 address without its brackets
    int port = 0;
    std::string path;  // "" for none or "/"
};
// http[s]://HOST[:PORT][/PATH]; nothing when it is not of that form.
std::optional<HttpUrl> parse_http_url(const std::string& text);

class SimServer {
  public:
    // `log` (may be null) receives one line per request; it is never given a password.
    SimServer(Gateway& gateway, ServerOptions options, std::ostream* log);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds every listener and starts serving; false with a reason otherwise.
    bool start(std::string& error);
    void stop();

    struct Bound {
        std::string url;  // http://address:port or https://...
        int port = 0;
        bool tls = false;
    };
    const std::vector<Bound>& bound() const { return bound_; }

    std::string status_page() const;

    // One line of the request log (control bytes shown as '.').
    void log_line(const std::string& line);

  private:
    struct Listener;
    void install_routes(httplib::Server& server, int port);

    Gateway& gateway_;
    ServerOptions options_;
    std::ostream* log_;
    std::mutex log_mutex_;
    FaultInjector faults_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::vector<Bound> bound_;
};

}  // namespace qlsim

#endif
