// The authenticating forward proxy: an httplib server taking absolute-form
// request targets. Only loopback origins are ever connected.
#include "support/auth_proxy.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <strings.h>

#include <mutex>
#include <thread>

#include "support/server_util.h"

namespace qlgate::test {
namespace {

// The challenge sent with both 407 replies, the one in serve() and the one for CONNECT.
constexpr const char kRealm[] = "Basic realm=\"qlgate32 test proxy\"";

// Builds the full header value, scheme included, so serve() can compare it with the received
// header as a plain string.
std::string basic_credentials(const std::string& username, const std::string& password) {
    std::string plain = username + ":" + password;
    // Base64 gives 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL, hence the
    // +1. For "user:pass", 9 bytes, the buffer is 13 long; the call returns 12 and the resize cuts
    // the NUL off.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size()));
    encoded.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return "Basic " + encoded;
}

// 127.0.0.0/8 or localhost; nothing here is ever resolved.
bool is_loopback(const std::string& host) {
    if (strcasecmp(host.c_str(), "localhost") == 0)
        return true;
    in_addr address{};
    // Accepts dotted IPv4 only, so any other name and IPv6 literals such as ::1 count as not
    // loopback.
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

// Splits "http://host[:port]/path?query"; false when it is not absolute.
bool split_target(const std::string& target, ProxiedRequest& out, std::string& origin_path) {
    std::string rest;
    int default_port = 0;
    if (target.compare(0, 7, "http://") == 0) {
        rest = target.substr(7);
        default_port = 80;
    } else if (target.compare(0, 8, "https://") == 0) {
        rest = target.substr(8);
        default_port = 443;
    } else {
        return false;
    }
    std::size_t slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    origin_path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (origin_path.front() != '/')
        origin_path.insert(0, "/");
    out.path = origin_path.substr(0, origin_path.find('?'));

    // The last colon marks a port only if no ']' follows it. "[::1]:8080" gives port 8080, while
    // the last colon of "[::1]" lies inside the brackets and the default port stays.
    std::size_t colon = authority.rfind(':');
    out.port = default_port;
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        out.port = std::atoi(authority.c_str() + colon + 1);
        authority.resize(colon);
    }
    out.host = authority;
    return !out.host.empty();
}

// Also lists Host and Content-Length, which the upstream client writes itself for the new
// connection. Dropping Proxy-Authorization keeps the proxy's credentials from the origin.
bool is_hop_by_hop(const std::string& name) {
    static const char* const kDropped[] = {
        "Proxy-Authorization", "Proxy-Connection", "Connection", "Keep-Alive", "Host",
        "Content-Length",      "Transfer-Encoding"};
    for (const char* dropped : kDropped) {
        if (strcasecmp(name.c_str(), dropped) == 0)
            return true;
    }
    return false;
}

}  // namespace

// The mutex guards the fields declared after it. Those before it are set up in the constructor
// before the server thread starts, so the handlers read them without a lock.
struct AuthProxy::Impl {
    std::string expected;  // the Proxy-Authorization value that passes
    std::string host;
    int port = 0;
    httplib::Server server;
    std::thread thread;

    mutable std::mutex mutex;
    bool demand_always = false;
    int offsite_status = 503;
    std::string offsite_body = "not forwarded beyond loopback";
    std::vector<ProxiedRequest> recorded;

    // Takes the mutex itself, and std::mutex is not recursive: a caller that already holds it
    // would deadlock.
    void record(const ProxiedRequest& request) {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(request);
    }

    // Records the request before any decision, so refused ones are seen as well. The checks then
    // run in order: 400 for a target that is not absolute, 407 without good credentials, the
    // offsite reply, and only then forwarding.
    void serve(const httplib::Request& in, const std::string& body, httplib::Response& out) {
        ProxiedRequest request;
        request.method = in.method;
        request.target = in.target;
        request.client_port = in.remote_port;
        request.proxy_authorization = in.get_header_value("Proxy-Authorization");
        request.authorization = in.get_header_value("Authorization");
        request.body = body;
        std::string origin_path;
        bool absolute = split_target(in.target, request, origin_path);
        bool always;
        int offsite_code;
        std::string offsite_text;
        {
            // The settings are copied so the lock is gone before record() takes it again and
            // before forward() waits on the origin.
            std::lock_guard<std::mutex> lock(mutex);
            always = demand_always;
            offsite_code = offsite_status;
            offsite_text = offsite_body;
        }
        request.authorised = !always && request.proxy_authorization == expected;
        record(request);

        if (!absolute) {
            out.status = 400;
            out.set_content("a proxy request needs an absolute URL", "text/plain");
            return;
        }
        if (!request.authorised) {
            out.status = 407;
            out.set_header("Proxy-Authenticate", kRealm);
            out.set_content("proxy authentication required", "text/plain");
            return;
        }
        // An https target gets the offsite reply even on loopback, since forward() speaks plain
        // HTTP only.
        if (!is_loopback(request.host) || request.target.compare(0, 7, "http://") != 0) {
            out.status = offsite_code;
            out.set_content(offsite_text, "text/plain");
            return;
        }
        forward(in, body, request, origin_path, out);
    }

    // Uses no Impl state and opens a new client for each request, so parallel requests do not wait
    // for each other here.
    static void forward(const httplib::Request& in, const std::string& body,
                        const ProxiedRequest& request, const std::string& origin_path,
                        httplib::Response& out) {
        httplib::Client client(request.host, request.port);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        client.set_write_timeout(10);

        httplib::Request upstream;
        upstream.method = in.method;
        upstream.path = origin_path;
        upstream.body = body;
        for (const auto& [name, value] : recorded_headers(in)) {
            if (!is_hop_by_hop(name))
                upstream.headers.emplace(name, value);
        }
        httplib::Result result = client.send(upstream);
        // No reply from the origin, such as a refused connection or a timeout, becomes a 502 with
        // the reason in its body.
        if (!result) {
            out.status = 502;
            out.set_content("origin failed: " + httplib::to_string(result.error()), "text/plain");
            return;
        }
        out.status = result->status;
        // Status, body and content type are all that goes back; other origin headers, such as
        // Set-Cookie, do not reach the client.
        std::string type = result->get_header_value("Content-Type");
        out.set_content(result->body, type.empty() ? "text/plain" : type.c_str());
    }
};

AuthProxy::AuthProxy(std::string username, std::string password, std::string host, int port)
    : impl_(std::make_unique<Impl>()) {
    impl_->expected = basic_credentials(username, password);
    impl_->host = std::move(host);
    httplib::Server& server = impl_->server;
    // Drops an idle connection after a second, so it does not keep a server thread busy for
    // longer.
    server.set_keep_alive_timeout(1);
    route_everything(server,
                     [impl = impl_.get()](const httplib::Request& in, const std::string& body,
                                          httplib::Response& out) { impl->serve(in, body, out); });
    // The server library refuses CONNECT before routing, so it is answered
    // here: 407 until the credentials are right, then 405, since no tunnel
    // is ever opened.
    httplib::Server::HandlerWithResponse answer_connect =
        [impl = impl_.get()](const httplib::Request& in, httplib::Response& out) {
            // The library also calls this handler for other error replies, including the 400 and
            // 407 set by serve(). Unhandled leaves those as they are.
            if (in.method != "CONNECT")
                return httplib::Server::HandlerResponse::Unhandled;
            ProxiedRequest request;
            request.method = in.method;
            request.target = in.target;
            request.proxy_authorization = in.get_header_value("Proxy-Authorization");
            // A CONNECT target is host:port without a scheme, so split_target() does not fit.
            // "example.test:443" gives port 443; without a colon the whole target is the host and
            // the port stays 0.
            std::size_t colon = in.target.rfind(':');
            request.host = in.target.substr(0, colon);
            if (colon != std::string::npos)
                request.port = std::atoi(in.target.c_str() + colon + 1);
            {
                // The block ends the lock before record() takes the same mutex.
                std::lock_guard<std::mutex> lock(impl->mutex);
                request.authorised =
                    !impl->demand_always && request.proxy_authorization == impl->expected;
            }
            impl->record(request);
            if (!request.authorised) {
                out.status = 407;
                out.set_header("Proxy-Authenticate", kRealm);
                out.set_content("proxy authentication required", "text/plain");
            } else {
                out.status = 405;
                out.set_content("CONNECT is not offered", "text/plain");
            }
            return httplib::Server::HandlerResponse::Handled;
        };
    server.set_error_handler(answer_connect);

    // Both handlers are in place before the server is bound and started, because its threads read
    // them without a lock.
    impl_->port = bind_server(server, impl_->host, port, "auth proxy");
    start_server(server, impl_->thread, "auth proxy");
}

// The join must come before impl_ is freed: the handlers hold a raw pointer to it, and destroying
// a thread that is still joinable terminates the process.
AuthProxy::~AuthProxy() {
    impl_->server.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

int AuthProxy::port() const {
    return impl_->port;
}

void AuthProxy::always_demand_auth(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->demand_always = on;
}

// Both values change under one lock, so serve() cannot pair the new status with the old body.
void AuthProxy::set_offsite_reply(int status, std::string body) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->offsite_status = status;
    impl_->offsite_body = std::move(body);
}

std::size_t AuthProxy::request_count() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded.size();
}

// Returns a copy, which stays valid while the server thread goes on recording.
std::vector<ProxiedRequest> AuthProxy::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded;
}

// Empties the record only; the demand for authentication and the offsite reply stay as set.
void AuthProxy::clear() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorded.clear();
}

}  // namespace qlgate::test
