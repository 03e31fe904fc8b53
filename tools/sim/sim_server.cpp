#include "sim/sim_server.h"

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "qlgate32_tools.h"
#include "shared/form_encode.h"
#include "shared/whole_number.h"
#include "sim/platform/sim_http.h"
#include "sim/platform/sim_platform.h"
#include "sim/platform/sockets.h"
#include "sim/sim_form.h"
#include "sim/sim_page.h"
#include "sim/sim_xmlrpc.h"

namespace qlsim {
namespace {

namespace protocol = qlgate::protocol;

constexpr std::size_t kWorkerThreads = 48;
constexpr int kListenBacklog = 128;
constexpr time_t kKeepAliveSeconds = 2;
// Requests on one kept connection. The server library's default of five made
// every fifth HTTPS call of a client pay a new handshake; the bound still hands
// a busy connection's thread to a waiting one now and then.
constexpr std::size_t kRequestsPerConnection = 1000;
// The largest request body taken (docs/simulator.md); a larger one gets 413.
constexpr std::size_t kMaxBodyMiB = 64;
constexpr std::size_t kMaxBody = kMaxBodyMiB * 1024 * 1024;
constexpr std::size_t kLoggedReplyLength = 80;
constexpr std::size_t kPageLogLines = 50;
constexpr char kTextPlain[] = "text/plain";
constexpr char kTextXml[] = "text/xml";
constexpr char kTextHtml[] = "text/html; charset=utf-8";

// The HTTP library reads route patterns as regular expressions. A backslash before each special
// character makes the path match literally: "/a.b" becomes "/a\.b" and no longer matches "/axb".
std::string regex_for(const char* path) {
    std::string pattern;
    for (const char* p = path; *p != '\0'; ++p) {
        if (std::string("\\^$.|?*+()[]{}").find(*p) != std::string::npos)
            pattern += '\\';
        pattern += *p;
    }
    return pattern;
}

// The reply's first line, shortened; log_line shows its control bytes as '.'.
std::string log_excerpt(const std::string& reply) {
    std::string line = reply.substr(0, reply.find('\n'));
    // A lone line feed at the end does not count as more text: for "0|OK\n" the line has 3 or more
    // bytes less one than the reply, but nothing follows the feed. Without a line feed the first
    // test is already false, so the wrapped-around npos + 1 is not consulted.
    bool more = line.size() < reply.size() && reply.find('\n') + 1 < reply.size();
    if (line.size() > kLoggedReplyLength) {
        line = line.substr(0, kLoggedReplyLength);
        more = true;
    }
    return "\"" + line + (more ? " ..." : "") + "\"";
}

// The host of a Host header ("127.0.0.1:5567", "[::1]:5567", "localhost").
std::string host_of(const std::string& header) {
    if (!header.empty() && header.front() == '[')
        return header.substr(1, header.find(']') - 1);
    return header.substr(0, header.find(':'));
}

// Why a control request is refused, or nothing. A browser on this machine
// passes the loopback test for any page it shows, so a request that a page
// sends (it names its origin) is taken only from the simulator's own page,
// reached by a loopback name.
std::optional<std::string> control_refusal(const httplib::Request& req) {
    if (!is_loopback_address(req.remote_addr))
        return std::string("control requests are taken from loopback only");
    std::string origin = req.get_header_value("Origin");
    if (origin.empty())
        return std::nullopt;
    std::string host = req.get_header_value("Host");
    std::size_t scheme = origin.find("://");
    if (scheme == std::string::npos || origin.substr(scheme + 3) != host ||
        !is_loopback_address(host_of(host)))
        return std::string("control requests are taken from the simulator's own page only");
    return std::nullopt;
}

std::string now_text() {
    return format_local_time(Clock::now());
}

std::string connection_key(const std::string& local_address, int local_port,
                           const std::string& peer_address, int peer_port) {
    return local_address + " " + std::to_string(local_port) + " " + peer_address + " " +
           std::to_string(peer_port);
}

// Closes a connection without an answer; shut down, not closed, since the
// library still owns the socket.
void drop_connection(const httplib::Request& req) {
    platform::shut_down_connection(req.local_addr, req.local_port, req.remote_addr,
                                   req.remote_port);
}

}  // namespace

bool is_loopback_address(const std::string& address) {
    if (address == "localhost")
        return true;
    // Numeric addresses only: a name such as 127.example.net is no loopback.
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::optional<HttpUrl> parse_http_url(const std::string& text) {
    HttpUrl url;
    std::string rest;
    if (text.rfind("http://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("https://", 0) == 0) {
        url.tls = true;
        rest = text.substr(8);
    } else {
        return std::nullopt;
    }
    // For a bracketed host the search begins at the closing bracket. When that is missing, find()
    // starts at npos and finds no slash, and the unclosed bracket is refused further down.
    std::size_t slash = rest.find('/', rest.empty() || rest.front() != '[' ? 0 : rest.find(']'));
    if (slash != std::string::npos) {
        url.path = rest.substr(slash);
        rest = rest.substr(0, slash);
        if (url.path == "/")
            url.path.clear();
    }
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        // The brackets are dropped: in "[::1]:8080" the closing one is at index 4, so 3 characters
        // from index 1 give "::1", and ":8080" is left for the port.
        url.host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return std::nullopt;
        port = rest.empty() ? "" : rest.substr(1);
    } else {
        std::size_t colon = rest.find(':');
        url.host = rest.substr(0, colon);
        port = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    if (url.host.empty())
        return std::nullopt;
    url.port = url.tls ? 443 : 80;
    // A colon with nothing after it keeps the scheme's default port. A leading '+' is turned down
    // here, before the number is parsed within 1 to 65535.
    if (!port.empty()) {
        int64_t value = 0;
        if (port[0] == '+' || !qltools::parse_integer(port, 1, 65535, value))
            return std::nullopt;
        url.port = static_cast<int>(value);
    }
    return url;
}

struct SimServer::Listener {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    platform::SocketEnd bound;  // as the listening socket was bound
};

// faults_ is set from options_, because the parameter has been moved from by then; options_ must
// therefore be declared before faults_ in the class. The gateway must outlive the server, and a
// null log turns logging off.
SimServer::SimServer(Gateway& gateway, ServerOptions options, std::ostream* log)
    : gateway_(gateway), options_(std::move(options)), log_(log), faults_(options_.faults) {}

// Destroying a std::thread that is still joinable ends the program, so the threads are joined
// before the members go.
SimServer::~SimServer() {
    stop();
}

// From the request's routing to the end of its answer's writing (the
// library's logger), also for answers that are not routed, such as 413.
void SimServer::mark_answering(const httplib::Request& req, bool answering) {
    std::string key =
        connection_key(req.local_addr, req.local_port, req.remote_addr, req.remote_port);
    std::lock_guard<std::mutex> lock(answering_mutex_);
    if (answering) {
        answering_.insert(key);
    } else if (auto found = answering_.find(key); found != answering_.end()) {
        answering_.erase(found);
    }
}

bool SimServer::is_answering(const std::string& connection) {
    std::lock_guard<std::mutex> lock(answering_mutex_);
    return answering_.count(connection) > 0;
}

void SimServer::log_line(const std::string& line) {
    write_log(line, true);
}

void SimServer::write_log(const std::string& line, bool on_page) {
    // Paths, user names and method names come from the caller: a line feed
    // among them must not start a line of its own.
    std::string shown = line;
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '.';
    }
    std::lock_guard<std::mutex> lock(log_mutex_);
    if (on_page) {
        page_log_.push_front(shown);
        if (page_log_.size() > kPageLogLines)
            page_log_.pop_back();
    }
    if (log_ != nullptr)
        *log_ << shown << std::endl;
}

// Who serves a path: the gateway's answers meet the faults; the control
// paths are for loopback callers only; the page is for everyone.
enum class Access { kGateway, kControl, kPage };

struct SimServer::Route {
    const char* path;
    const char* content_type;
    Access access;
    std::function<Answer(SimServer&, const httplib::Request&, const std::string& body)> answer;
};

void SimServer::log_request(int port, const httplib::Request& req, const std::string& username,
                            const std::string& outcome, Started started, bool on_page) {
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    std::ostringstream line;
    line << now_text() << " :" << port << " " << req.remote_addr << " " << req.method << " "
         << req.path << " user=" << (username.empty() ? "-" : username) << " -> " << outcome << " ("
         << took.count() / 1000.0 << " ms)";
    write_log(line.str(), on_page);
}

void SimServer::finish(const Route& route, int port, const httplib::Request& req,
                       httplib::Response& res, const Answer& answer, Started started) {
    res.status = 200;
    res.set_content(answer.reply, route.content_type);
    log_request(port, req, answer.username,
                "200 " + (answer.note.empty() ? log_excerpt(answer.reply) : answer.note), started,
                route.access != Access::kPage);
}

void SimServer::drop(int port, const httplib::Request& req, httplib::Response& res,
                     const std::string& username, const std::string& outcome, Started started) {
    drop_connection(req);
    res.status = 500;  // never sent
    res.set_content("dropped\n", kTextPlain);
    log_request(port, req, username, outcome + " (fault)", started);
}

bool SimServer::answer_fault(const FaultInjector::Decision& fault, int port,
                             const httplib::Request& req, httplib::Response& res, Started started) {
    if (fault.action == FaultInjector::Action::kDrop) {
        drop(port, req, res, "", fault.note, started);
        return true;
    }
    if (fault.action != FaultInjector::Action::kStatus)
        return false;
    res.status = fault.status;
    if (fault.status == kRateLimitedStatus)
        res.set_header("Retry-After", "1");
    res.set_content(
        "qlgate-sim: " + std::string(fault.note) + ", HTTP " + std::to_string(fault.status) + "\n",
        kTextPlain);
    log_request(port, req, "", std::to_string(fault.status) + " (" + fault.note + ")", started);
    return true;
}

// POST bodies come through a content reader: the HTTP library's own reading
// refuses form bodies over 8 KiB with 413, whatever the payload limit says.
void SimServer::serve_post(const Route& route, int port, const httplib::Request& req,
                           httplib::Response& res, const httplib::ContentReader& reader) {
    Started started = std::chrono::steady_clock::now();
    std::string body;
    bool too_large = false;
    bool whole = reader([&body, &too_large](const char* data, std::size_t length) {
        too_large = body.size() + length > kMaxBody;
        if (!too_large)
            body.append(data, length);
        return !too_large;
    });
    if (!whole) {
        // The library sets 413 itself when the length announced is over the limit.
        if (too_large)
            res.status = 413;
        else if (res.status < 400)
            res.status = 400;
        return;
    }
    FaultInjector::Decision fault;
    if (route.access == Access::kGateway)
        fault = faults_.decide(req.path);
    if (answer_fault(fault, port, req, res, started))
        return;
    Answer answer = route.answer(*this, req, body);
    if (fault.action == FaultInjector::Action::kDropReply) {
        drop(port, req, res, answer.username,
             std::string(fault.note) + " " + log_excerpt(answer.reply), started);
        return;
    }
    if (*fault.note != '\0')
        answer.note = (answer.note.empty() ? log_excerpt(answer.reply) : answer.note) + " (" +
                      fault.note + ")";
    if (route.access == Access::kControl && Form(body).get(kFieldFromPage) == "1") {
        // Back to the page, which shows the answer's first line.
        std::string said = answer.reply.substr(0, answer.reply.find('\n'));
        res.status = 303;
        res.set_header("Location", std::string(kPathPage) + "?" + kFieldAnswer + "=" +
                                       qltools::form_encode(said));
        log_request(port, req, answer.username, "303 " + log_excerpt(answer.reply), started);
        return;
    }
    finish(route, port, req, res, answer, started);
}

void SimServer::serve_get(const Route& route, int port, const httplib::Request& req,
                          httplib::Response& res) {
    Started started = std::chrono::steady_clock::now();
    finish(route, port, req, res, route.answer(*this, req, std::string()), started);
}

void SimServer::log_error(int port, const httplib::Request& req, httplib::Response& res) {
    // A body means a handler of ours answered (a fault) and logged it already.
    if (!res.body.empty())
        return;
    std::string text = res.status == 404 ? "not found\n"
                       : res.status == 413
                           ? "request body over " + std::to_string(kMaxBodyMiB) + " MiB\n"
                           : "bad request\n";
    res.set_content(text, kTextPlain);
    std::ostringstream line;
    line << now_text() << " :" << port << " " << req.remote_addr << " " << req.method << " "
         << req.path << " -> " << res.status;
    log_line(line.str());
}

Answer SimServer::inject(const httplib::Request&, const std::string& body) {
    Form form(body);
    std::string user = form.get("username");
    if (user.empty()) {
        Gateway::Snapshot snap = gateway_.snapshot();
        if (!snap.accounts.empty())
            user = snap.accounts.front().username;
    }
    return gateway_.inject(user, form.get("from"), form.get("text"), form.get("to"));
}

Answer SimServer::reset(const httplib::Request&, const std::string&) {
    faults_.reset();
    return gateway_.reset();
}

Answer SimServer::set_faults(const httplib::Request& req, const std::string& body) {
    Faults faults;
    std::string error;
    if (!parse_faults(Form(body), faults, error))
        return Answer{refusal(kStatusValidation, error), "", ""};
    faults_.set(faults);
    return show_faults(req, body);
}

Answer SimServer::show_faults(const httplib::Request&, const std::string&) {
    Faults faults = faults_.get();
    return Answer{std::string("0|") + kWordFaults + "|" + (faults.any() ? "1" : "0") + "\n" +
                      faults.describe() + "\n",
                  "", ""};
}

Answer SimServer::list_submissions(const httplib::Request&, const std::string&) {
    return Answer{gateway_.submissions_listing(), "", ""};
}

Answer SimServer::page(const httplib::Request& req, const std::string&) {
    std::optional<PageControls> controls;
    if (!control_refusal(req)) {
        controls = PageControls{faults_.get(), {}, req.get_param_value(kFieldAnswer)};
        std::lock_guard<std::mutex> lock(log_mutex_);
        controls->log.assign(page_log_.begin(), page_log_.end());
    }
    return Answer{render_status_page(gateway_, controls), "", "status page"};
}

void SimServer::install_routes(httplib::Server& server, int port) {
    using Own = Answer (SimServer::*)(const httplib::Request&, const std::string&);
    auto own = [](Own handler) {
        return [handler](SimServer& sim, const httplib::Request& req, const std::string& body) {
            return (sim.*handler)(req, body);
        };
    };
    auto form = [](Answer (Gateway::*request)(const Form&)) {
        return [request](SimServer& sim, const httplib::Request&, const std::string& body) {
            return (sim.gateway_.*request)(Form(body));
        };
    };
    const Route posts[] = {
        {protocol::kPathCredits, kTextPlain, Access::kGateway, form(&Gateway::credits)},
        {protocol::kPathSendSms, kTextPlain, Access::kGateway, form(&Gateway::send_sms)},
        {protocol::kPathSendBatch, kTextPlain, Access::kGateway, form(&Gateway::send_batch)},
        {protocol::kPathReport, kTextPlain, Access::kGateway, form(&Gateway::report)},
        {protocol::kPathInbox, kTextPlain, Access::kGateway, form(&Gateway::inbox)},
        {protocol::kPathLoginSession, kTextPlain, Access::kGateway, form(&Gateway::login_session)},
        {protocol::kPathVoucherClaim, kTextPlain, Access::kGateway, form(&Gateway::claim_voucher)},
        {protocol::kPathXmlRpc, kTextXml, Access::kGateway,
         [](SimServer& sim, const httplib::Request&, const std::string& body) {
             return answer_xmlrpc(sim.gateway_, body);
         }},
        {kPathInject, kTextPlain, Access::kControl, own(&SimServer::inject)},
        {kPathReset, kTextPlain, Access::kControl, own(&SimServer::reset)},
        {kPathFaults, kTextPlain, Access::kControl, own(&SimServer::set_faults)},
    };
    const Route gets[] = {
        {kPathFaults, kTextPlain, Access::kControl, own(&SimServer::show_faults)},
        {kPathSubmissions, kTextPlain, Access::kControl, own(&SimServer::list_submissions)},
        {kPathPage, kTextHtml, Access::kPage, own(&SimServer::page)},
    };
    // The control paths refuse callers off loopback, and other sites' pages.
    auto controlled = [](Route route) {
        if (route.access != Access::kControl)
            return route;
        route.answer = [answer = route.answer](SimServer& sim, const httplib::Request& req,
                                               const std::string& body) {
            if (std::optional<std::string> refused = control_refusal(req))
                return Answer{refusal(kStatusValidation, *refused), "", ""};
            return answer(sim, req, body);
        };
        return route;
    };
    for (const Route& route : posts) {
        server.Post(regex_for(route.path), [this, route = controlled(route), port](
                                               const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
            serve_post(route, port, req, res, reader);
        });
    }
    for (const Route& route : gets) {
        server.Get(regex_for(route.path), [this, route = controlled(route), port](
                                              const httplib::Request& req, httplib::Response& res) {
            serve_get(route, port, req, res);
        });
    }
    server.set_error_handler([this, port](const httplib::Request& req, httplib::Response& res) {
        log_error(port, req, res);
    });
}

bool SimServer::start(std::string& error) {
    for (const ListenerConfig& wanted : options_.listeners) {
        auto listener = std::make_unique<Listener>();
        if (wanted.tls && (options_.cert_file.empty() || options_.key_file.empty())) {
            error = "HTTPS listeners need --cert and --key";
            return false;
        }
        listener->server = platform::make_server(wanted.tls, options_.cert_file, options_.key_file);
        if (!listener->server) {
            error = platform::kHttpOnlyNote;
            return false;
        }
        httplib::Server& server = *listener->server;
        if (!server.is_valid()) {
            error = "cannot load the certificate " + options_.cert_file + " and key " +
                    options_.key_file;
            return false;
        }
        // In place of the library's default, which lets a second simulator share a
        // port in use instead of failing to start.
        auto listening_socket = std::make_shared<socket_t>(INVALID_SOCKET);
        server.set_socket_options([listening_socket](socket_t sock) {
            platform::set_listening_socket_options(sock);
            *listening_socket = sock;
        });
        // A reply goes out as a head and then a body: under Nagle's rule the body
        // would wait for the client's delayed acknowledgement (40 ms) on every
        // request of a kept connection. Set on the listening socket, from which
        // each accepted one takes it (on Linux as with Winsock).
        server.set_tcp_nodelay(true);
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            mark_answering(req, true);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            mark_answering(req, false);
        });
        server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
        server.set_keep_alive_timeout(kKeepAliveSeconds);
        server.set_keep_alive_max_count(kRequestsPerConnection);
        server.set_payload_max_length(kMaxBody);
        int port = wanted.port;
        if (port == 0) {
            port = server.bind_to_any_port(options_.address);
            if (port < 0) {
                error = "cannot listen on " + options_.address + " (any port)";
                return false;
            }
        } else if (!server.bind_to_port(options_.address, port)) {
            error = "cannot listen on " + options_.address + ":" + std::to_string(port) +
                    " (in use, or not allowed)";
            return false;
        }
        // The library listens with a backlog of 5; clients arriving together
        // would wait for SYN retransmissions. Listening again raises it.
        if (*listening_socket != INVALID_SOCKET) {
            ::listen(*listening_socket, kListenBacklog);
            listener->bound = platform::local_end(*listening_socket);
        }
        listener->port = port;
        install_routes(server, port);
        std::string host = options_.address.find(':') != std::string::npos
                               ? "[" + options_.address + "]"
                               : options_.address;
        bound_.push_back(
            Bound{(wanted.tls ? "https://" : "http://") + host + ":" + std::to_string(port), port,
                  wanted.tls});
        listeners_.push_back(std::move(listener));
    }
    for (auto& listener : listeners_) {
        httplib::Server* server = listener->server.get();
        listener->thread = std::thread([server] { server->listen_after_bind(); });
    }
    return true;
}

void SimServer::stop() {
    faults_.shutdown();  // delayed and stalled requests end now
    std::vector<platform::SocketEnd> bound;
    for (auto& listener : listeners_) {
        listener->server->stop();
        bound.push_back(listener->bound);
    }
    // The library's workers would wait out the keep-alive time of each kept
    // connection before they see the server stopping. One that is answering
    // sees it once its answer is out.
    if (!bound.empty()) {
        platform::shut_down_idle_connections(bound, [this](const platform::SocketEnd& local,
                                                           const platform::SocketEnd& peer) {
            return is_answering(connection_key(local.address, local.port, peer.address, peer.port));
        });
    }
    for (auto& listener : listeners_) {
        if (listener->thread.joinable())
            listener->thread.join();
    }
    listeners_.clear();
}

std::string SimServer::status_page() const {
    return render_status_page(gateway_, std::nullopt);
}

}  // namespace qlsim
