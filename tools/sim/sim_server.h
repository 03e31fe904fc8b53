// The simulator's listeners: every path of the gateway on every port, the
// status page at / and the loopback-only control endpoints under /sim/.
#ifndef QLGATE_SIM_SERVER_H
#define QLGATE_SIM_SERVER_H

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_faults.h"
#include "sim/sim_model.h"

namespace httplib {
class ContentReader;
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qlsim {

constexpr char kPathInject[] = "/sim/inject";
constexpr char kPathSubmissions[] = "/sim/submissions";
constexpr char kPathReset[] = "/sim/reset";
constexpr char kPathFaults[] = "/sim/faults";
constexpr char kPathPage[] = "/";
// A control form on the status page sends this field; its answer is then
// shown on the page it came from (a redirect) instead of sent as it stands.
constexpr char kFieldFromPage[] = "from_page";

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

    // The page as a caller off loopback sees it: no controls, no request log.
    std::string status_page() const;

    // One line of the request log (control bytes shown as '.').
    void log_line(const std::string& line);

  private:
    struct Listener;
    struct Route;
    using Started = std::chrono::steady_clock::time_point;
    void install_routes(httplib::Server& server, int port);
    void serve_post(const Route& route, int port, const httplib::Request& req,
                    httplib::Response& res, const httplib::ContentReader& reader);
    void serve_get(const Route& route, int port, const httplib::Request& req,
                   httplib::Response& res);
    // A fault's answer (a status, or no answer at all); false when the request is to be served.
    bool answer_fault(const FaultInjector::Decision& fault, int port, const httplib::Request& req,
                      httplib::Response& res, Started started);
    void drop(int port, const httplib::Request& req, httplib::Response& res,
              const std::string& username, const std::string& outcome, Started started);
    void finish(const Route& route, int port, const httplib::Request& req, httplib::Response& res,
                const Answer& answer, Started started);
    void log_request(int port, const httplib::Request& req, const std::string& username,
                     const std::string& outcome, Started started, bool on_page = true);
    void log_error(int port, const httplib::Request& req, httplib::Response& res);
    void write_log(const std::string& line, bool on_page);
    void mark_answering(const httplib::Request& req, bool answering);
    bool is_answering(const std::string& connection);

    // The handlers of the simulator's own paths.
    Answer inject(const httplib::Request& req, const std::string& body);
    Answer reset(const httplib::Request& req, const std::string& body);
    Answer set_faults(const httplib::Request& req, const std::string& body);
    Answer show_faults(const httplib::Request& req, const std::string& body);
    Answer list_submissions(const httplib::Request& req, const std::string& body);
    Answer page(const httplib::Request& req, const std::string& body);

    Gateway& gateway_;
    ServerOptions options_;
    std::ostream* log_;
    mutable std::mutex log_mutex_;
    // The connections (by their two ends) with a request being answered.
    std::mutex answering_mutex_;
    std::multiset<std::string> answering_;
    std::deque<std::string> page_log_;  // the last lines, newest first, for the page
    FaultInjector faults_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::vector<Bound> bound_;
};

}  // namespace qlsim

#endif
