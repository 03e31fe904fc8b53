// Shared pieces of the loopback test servers.
#ifndef QLGATE32_TESTS_SERVER_UTIL_H
#define QLGATE32_TESTS_SERVER_UTIL_H

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qlgate::test {

// Binds host:port (0: a free port) and returns the port; throws on failure.
// A fixed port that is in use is tried again for a while. Its connections
// send without delay (TCP_NODELAY).
int bind_server(httplib::Server& server, const std::string& host, int port, const char* what);
// The server library listens with a backlog of 5, which many clients that
// connect at once overflow (connections reset under load): every listening
// socket of this process is given room for 1024. bind_server calls it.
void widen_listen_backlogs();
// Runs the accept loop on `thread` and returns once the server accepts.
void start_server(httplib::Server& server, std::thread& thread, const char* what);
// A handler given the request body, which the server library does not keep
// in the request for these routes.
using BodyHandler =
    std::function<void(const httplib::Request&, const std::string& body, httplib::Response&)>;
// Routes every method and path to `handler`. Bodies are read through a
// content reader: the server library refuses form bodies over 8 KiB when it
// reads them itself.
void route_everything(httplib::Server& server, BodyHandler handler);

// The request's headers without the ones the server library adds itself.
std::vector<std::pair<std::string, std::string>> recorded_headers(const httplib::Request& request);

}  // namespace qlgate::test

#endif
