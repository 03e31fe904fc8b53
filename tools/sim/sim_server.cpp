#include "sim/sim_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "qlgate32_tools.h"
#include "shared/whole_number.h"
#include "sim/sim_form.h"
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
constexpr char kTextPlain[] = "text/plain";
constexpr char kTextXml[] = "text/xml";
constexpr char kTextHtml[] = "text/html; charset=utf-8";

std::string regex_for(const char* path) {
    std::string pattern;
    for (const char* p = path; *p != '\0'; ++p) {
        if (std::string("\\^$.|?*+()[]{}").find(*p) != std::string::npos)
            pattern += '\\';
        pattern += *p;
    }
    return pattern;
}

// The page's texts: the XML entities serve HTML as well.
std::string html_escape(const std::string& text) {
    return qlgate::xml_escape(text);
}

// The reply's first line, shortened; log_line shows its control bytes as '.'.
std::string log_excerpt(const std::string& reply) {
    std::string line = reply.substr(0, reply.find('\n'));
    bool more = line.size() < reply.size() && reply.find('\n') + 1 < reply.size();
    if (line.size() > kLoggedReplyLength) {
        line = line.substr(0, kLoggedReplyLength);
        more = true;
    }
    return "\"" + line + (more ? " ..." : "") + "\"";
}

std::string now_text() {
    return format_local_time(Clock::now());
}

// Closes a connection without an answer. The HTTP library does not hand out
// the socket, so it is found among the process's descriptors by its two ends;
// shut down, not closed, since the library still owns the descriptor.
void drop_connection(const httplib::Request& req) {
    auto address_of = [](const sockaddr_storage& a, int& port) {
        char text[INET6_ADDRSTRLEN] = "";
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        return std::string(text);
    };
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    while (dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == ::dirfd(dir))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
            continue;
        }
        int local_port = -1, peer_port = -1;
        std::string local_address = address_of(local, local_port);
        std::string peer_address = address_of(peer, peer_port);
        if (local_port == req.local_port && peer_port == req.remote_port &&
            local_address == req.local_addr && peer_address == req.remote_addr) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    ::closedir(dir);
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
};

SimServer::SimServer(Gateway& gateway, ServerOptions options, std::ostream* log)
    : gateway_(gateway), options_(std::move(options)), log_(log), faults_(options_.faults) {}

SimServer::~SimServer() {
    stop();
}

void SimServer::log_line(const std::string& line) {
    if (log_ == nullptr)
        return;
    // Paths, user names and method names come from the caller: a line feed
    // among them must not start a line of its own.
    std::string shown = line;
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '.';
    }
    std::lock_guard<std::mutex> lock(log_mutex_);
    *log_ << shown << std::endl;
}

void SimServer::install_routes(httplib::Server& server, int port) {
    using Handler = std::function<Answer(const httplib::Request&, const std::string& body)>;
    auto log_answer = [this, port](const httplib::Request& req, const std::string& username,
                                   const std::string& outcome,
                                   std::chrono::steady_clock::time_point started) {
        auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        std::ostringstream line;
        line << now_text() << " :" << port << " " << req.remote_addr << " " << req.method << " "
             << req.path << " user=" << (username.empty() ? "-" : username) << " -> " << outcome
             << " (" << took.count() / 1000.0 << " ms)";
        log_line(line.str());
    };
    auto finish = [log_answer](const httplib::Request& req, httplib::Response& res,
                               const char* content_type, const Answer& answer,
                               std::chrono::steady_clock::time_point started) {
        res.status = 200;
        res.set_content(answer.reply, content_type);
        log_answer(req, answer.username,
                   "200 " + (answer.note.empty() ? log_excerpt(answer.reply) : answer.note),
                   started);
    };
    // POST bodies come through a content reader: the HTTP library's own reading
    // refuses form bodies over 8 KiB with 413, whatever the payload limit says.
    // Gateway paths then meet the faults; control paths never do.
    auto post = [this, &server, finish, log_answer](const char* path, const char* content_type,
                                                    bool gateway, Handler handler) {
        server.Post(regex_for(path), [this, finish, log_answer, content_type, gateway, handler](
                                         const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
            auto started = std::chrono::steady_clock::now();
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
            if (gateway)
                fault = faults_.decide(req.path);
            auto drop = [&](const std::string& username, const std::string& outcome) {
                drop_connection(req);
                res.status = 500;  // never sent
                res.set_content("dropped\n", kTextPlain);
                log_answer(req, username, outcome + " (fault)", started);
            };
            if (fault.action == FaultInjector::Action::kDrop) {
                drop("", fault.note);
                return;
            }
            if (fault.action == FaultInjector::Action::kStatus) {
                res.status = fault.status;
                if (fault.status == kRateLimitedStatus)
                    res.set_header("Retry-After", "1");
                res.set_content("qlgate-sim: " + std::string(fault.note) + ", HTTP " +
                                    std::to_string(fault.status) + "\n",
                                kTextPlain);
                log_answer(req, "", std::to_string(fault.status) + " (" + fault.note + ")",
                           started);
                return;
            }
            Answer answer = handler(req, body);
            if (fault.action == FaultInjector::Action::kDropReply) {
                drop(answer.username, std::string(fault.note) + " " + log_excerpt(answer.reply));
                return;
            }
            if (*fault.note != '\0')
                answer.note = (answer.note.empty() ? log_excerpt(answer.reply) : answer.note) +
                              " (" + fault.note + ")";
            finish(req, res, content_type, answer, started);
        });
    };
    auto get = [&server, finish](const char* path, const char* content_type,
                                 std::function<Answer(const httplib::Request&)> handler) {
        server.Get(regex_for(path), [finish, content_type, handler](const httplib::Request& req,
                                                                    httplib::Response& res) {
            auto started = std::chrono::steady_clock::now();
            finish(req, res, content_type, handler(req), started);
        });
    };
    auto form_route = [&](const char* path, Answer (Gateway::*member)(const Form&)) {
        post(path, kTextPlain, true,
             [this, member](const httplib::Request&, const std::string& body) {
                 return (gateway_.*member)(Form(body));
             });
    };
    form_route(protocol::kPathCredits, &Gateway::credits);
    form_route(protocol::kPathSendSms, &Gateway::send_sms);
    form_route(protocol::kPathSendBatch, &Gateway::send_batch);
    form_route(protocol::kPathReport, &Gateway::report);
    form_route(protocol::kPathInbox, &Gateway::inbox);
    form_route(protocol::kPathLoginSession, &Gateway::login_session);
    form_route(protocol::kPathVoucherClaim, &Gateway::claim_voucher);

    post(protocol::kPathXmlRpc, kTextXml, true,
         [this](const httplib::Request&, const std::string& body) {
             return answer_xmlrpc(gateway_, body);
         });

    // Control endpoints: loopback callers only, whatever address the simulator serves.
    auto control = [](const httplib::Request& req, std::function<Answer()> body) {
        if (!is_loopback_address(req.remote_addr)) {
            return Answer{
                refusal(kStatusValidation, "control requests are taken from loopback only"), "",
                ""};
        }
        return body();
    };
    post(kPathInject, kTextPlain, false,
         [this, control](const httplib::Request& req, const std::string& body) {
             return control(req, [&] {
                 Form form(body);
                 std::string user = form.get("username");
                 if (user.empty()) {
                     Gateway::Snapshot snap = gateway_.snapshot();
                     if (!snap.accounts.empty())
                         user = snap.accounts.front().username;
                 }
                 return gateway_.inject(user, form.get("from"), form.get("text"), form.get("to"));
             });
         });
    post(kPathReset, kTextPlain, false,
         [this, control](const httplib::Request& req, const std::string&) {
             return control(req, [&] {
                 faults_.reset();
                 return gateway_.reset();
             });
         });
    auto faults_reply = [](const Faults& faults) {
        return std::string("0|") + kWordFaults + "|" + (faults.any() ? "1" : "0") + "\n" +
               faults.describe() + "\n";
    };
    post(kPathFaults, kTextPlain, false,
         [this, control, faults_reply](const httplib::Request& req, const std::string& body) {
             return control(req, [&] {
                 Faults faults;
                 std::string error;
                 if (!parse_faults(Form(body), faults, error))
                     return Answer{refusal(kStatusValidation, error), "", ""};
                 faults_.set(faults);
                 return Answer{faults_reply(faults_.get()), "", ""};
             });
         });
    get(kPathFaults, kTextPlain, [this, control, faults_reply](const httplib::Request& req) {
        return control(req, [&] { return Answer{faults_reply(faults_.get()), "", ""}; });
    });
    get(kPathSubmissions, kTextPlain, [this, control](const httplib::Request& req) {
        return control(req, [&] { return Answer{gateway_.submissions_listing(), "", ""}; });
    });
    get("/", kTextHtml, [this](const httplib::Request&) {
        return Answer{status_page(), "", "status page"};
    });

    server.set_error_handler([this, port](const httplib::Request& req, httplib::Response& res) {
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
    });
}

bool SimServer::start(std::string& error) {
    for (const ListenerConfig& wanted : options_.listeners) {
        auto listener = std::make_unique<Listener>();
        if (wanted.tls) {
            if (options_.cert_file.empty() || options_.key_file.empty()) {
                error = "HTTPS listeners need --cert and --key";
                return false;
            }
            listener->server = std::make_unique<httplib::SSLServer>(options_.cert_file.c_str(),
                                                                    options_.key_file.c_str());
        } else {
            listener->server = std::make_unique<httplib::Server>();
        }
        httplib::Server& server = *listener->server;
        if (!server.is_valid()) {
            error = "cannot load the certificate " + options_.cert_file + " and key " +
                    options_.key_file;
            return false;
        }
        // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a
        // second simulator share a port that is in use instead of failing to start.
        auto listening_socket = std::make_shared<socket_t>(INVALID_SOCKET);
        server.set_socket_options([listening_socket](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            *listening_socket = sock;
        });
        // A reply goes out as a head and then a body: under Nagle's rule the body
        // would wait for the client's delayed acknowledgement (40 ms) on every
        // request of a kept connection. Set on the listening socket, from which
        // each accepted one takes it (on Linux as with Winsock).
        server.set_tcp_nodelay(true);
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
        if (*listening_socket != INVALID_SOCKET)
            ::listen(*listening_socket, kListenBacklog);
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
    for (auto& listener : listeners_)
        listener->server->stop();
    for (auto& listener : listeners_) {
        if (listener->thread.joinable())
            listener->thread.join();
    }
    listeners_.clear();
}

std::string SimServer::status_page() const {
    Gateway::Snapshot snap = gateway_.snapshot();
    Clock::time_point now = Clock::now();
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
            "<meta http-equiv=\"refresh\" content=\"2\"><title>qlgate-sim</title><style>"
            "body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;margin-bottom:"
            "1.5em}td,th{border:1px solid #bbb;padding:.25em .6em;text-align:left}"
            "th{background:#eee}.s11{color:#070}.s50,.s53,.s70{color:#a00}</style></head><body>\n"
            "<h1>qlgate-sim</h1>\n<p>Local gateway simulator. Delivery takes "
         << snap.delivery_delay.count() << " ms. Numbers ending in ";
    for (const Outcome& outcome : kOutcomes) {
        if (*outcome.suffix != '\0')
            page << outcome.suffix << ": " << outcome.name << "; ";
    }
    page << "others: delivered.</p>\n";

    page << "<h2>Accounts</h2>\n<table><tr><th>Account</th><th>Credits</th><th>Sender "
            "IDs</th></tr>\n";
    for (const Account& a : snap.accounts) {
        std::string ids;
        for (const std::string& id : a.sender_ids)
            ids += (ids.empty() ? "" : ", ") + id;
        page << "<tr><td>" << html_escape(a.username) << "</td><td>" << a.credits << "</td><td>"
             << html_escape(ids) << "</td></tr>\n";
    }
    page << "</table>\n";

    page << "<h2>Submissions (" << snap.submissions.size()
         << ")</h2>\n<table><tr><th>Batch</th>"
            "<th>Account</th><th>Kind</th><th>Submitted</th><th>Send at</th><th>Sender</th>"
            "<th>Recipient</th><th>Message</th><th>Parts</th><th>State</th></tr>\n";
    for (auto it = snap.submissions.rbegin(); it != snap.submissions.rend(); ++it) {
        const Submission& s = *it;
        for (const Recipient& r : s.recipients) {
            RecipientState state = gateway_.state_of(s, r, now);
            page << "<tr><td>" << s.batch_id << "</td><td>" << html_escape(s.username)
                 << "</td><td>" << (s.kind == Kind::kSingle ? "single" : "batch") << "</td><td>"
                 << format_local_time(s.submitted) << "</td><td>"
                 << (s.send_at ? format_local_time(*s.send_at) : "") << "</td><td>"
                 << html_escape(s.sender.empty() ? "(repliable)" : s.sender) << "</td><td>"
                 << html_escape(r.msisdn) << "</td><td>" << html_escape(r.message) << "</td><td>"
                 << r.parts << "</td><td class=\"s" << state.status << "\">" << state.status << " "
                 << html_escape(qlgate::status_text(state.status)) << "</td></tr>\n";
        }
    }
    page << "</table>\n";

    page << "<h2>Inbox (" << snap.inbox.size()
         << ")</h2>\n<table><tr><th>Id</th><th>Account</th>"
            "<th>From</th><th>To</th><th>Received</th><th>Reply to</th><th>Text</th></tr>\n";
    for (const InboundMessage& m : snap.inbox) {
        page << "<tr><td>" << m.id << "</td><td>" << html_escape(m.username) << "</td><td>"
             << html_escape(m.from) << "</td><td>" << html_escape(m.to) << "</td><td>"
             << format_local_time(m.received) << "</td><td>" << m.reply_to << "</td><td>"
             << html_escape(m.text) << "</td></tr>\n";
    }
    page << "</table>\n</body></html>\n";
    return page.str();
}

}  // namespace qlsim
