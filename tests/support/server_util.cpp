#include "support/server_util.h"

#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

namespace qlgate::test {

// Tries each descriptor below 1024 instead of asking the server for its socket. getsockopt() fails
// on closed descriptors and on files, which skips them; other listening sockets of the process are
// widened too.
void widen_listen_backlogs() {
    // listen() again on a listening socket only changes its backlog.
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t length = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening)
            listen(fd, 1024);
    }
}

int bind_server(httplib::Server& server, const std::string& host, int port, const char* what) {
    // Replies go out as a head and then a body: under Nagle's rule the body
    // would wait for the client's delayed acknowledgement (40 ms) on every
    // request of a kept connection. Accepted sockets take it from the listener.
    server.set_tcp_nodelay(true);
    if (port == 0) {
        int bound = server.bind_to_any_port(host);
        if (bound > 0) {
            widen_listen_backlogs();
            return bound;
        }
    } else {
        // A fixed port may be held for a while by another test program of
        // this project (they run in parallel); wait for it, bounded.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        do {
            if (server.bind_to_port(host, port)) {
                widen_listen_backlogs();
                return port;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
    }
    throw std::runtime_error(std::string(what) + ": cannot listen on " + host + ":" +
                             std::to_string(port));
}

// The thread holds the server by reference, so the server must outlive it. When the wait times
// out, the thread has already been started and stays with the caller.
void start_server(httplib::Server& server, std::thread& thread, const char* what) {
    thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() only works on a running server, so wait for it (bounded).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(std::string(what) + ": server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The body reaches httplib handlers in two ways: through a reader for the methods registered with
// one, or already in the request. Both wrappers turn this into one string, and each keeps its own
// copy of the handler.
void route_everything(httplib::Server& server, BodyHandler handler) {
    auto with_reader = [handler](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
        std::string body;
        // Called once per piece of the body; returning true asks for the next piece.
        reader([&body](const char* data, std::size_t length) {
            body.append(data, length);
            return true;
        });
        handler(request, body, response);
    };
    auto without_body = [handler](const httplib::Request& request, httplib::Response& response) {
        handler(request, request.body, response);
    };
    server.Post(".*", with_reader);
    server.Put(".*", with_reader);
    server.Patch(".*", with_reader);
    server.Delete(".*", with_reader);
    server.Get(".*", without_body);
    server.Options(".*", without_body);
}

std::vector<std::pair<std::string, std::string>> recorded_headers(const httplib::Request& request) {
    // httplib puts these connection details among the request's headers. Leaving them out keeps
    // the record to what the client sent; a client header with one of these names, in any case, is
    // dropped as well.
    static const char* const kAdded[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : request.headers) {
        bool added = false;
        for (const char* own : kAdded)
            added = added || strcasecmp(name.c_str(), own) == 0;
        if (!added)
            headers.emplace_back(name, value);
    }
    return headers;
}

}  // namespace qlgate::test
