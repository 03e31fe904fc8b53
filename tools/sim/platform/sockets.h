// The simulator's socket work that both platforms share (sockets.cpp), and
// the few calls in which Winsock differs, in the per-platform files.
#ifndef QLGATE_SIM_PLATFORM_SOCKETS_H
#define QLGATE_SIM_PLATFORM_SOCKETS_H

#include <functional>
#include <string>
#include <vector>

#include "sim/platform/sim_http.h"  // the system's socket headers come with it

#ifndef _WIN32
#include <netdb.h>
#endif

namespace qlsim::platform {

// One end of a socket: its numeric address, as the HTTP library gives it, and port.
struct SocketEnd {
    std::string address;
    int port = -1;
};

// True when `sock` is a connected socket from local_address:local_port to
// peer_address:peer_port.
bool has_ends(socket_t sock, const std::string& local_address, int local_port,
              const std::string& peer_address, int peer_port);

// The address and port `sock` is bound to; port -1 when it is no socket.
SocketEnd local_end(socket_t sock);

// Shuts down the connection with these two ends without closing its socket,
// which the HTTP library still owns and does not hand out.
void shut_down_connection(const std::string& local_address, int local_port,
                          const std::string& peer_address, int peer_port);

// Shuts down every connection accepted on one of `listening` (the ends the
// listeners were bound to; a wildcard address takes any) for which `busy`,
// given its local and its peer's end, is false: a worker waiting for the
// next request on a kept connection ends, while one that is answering is left
// to finish.
void shut_down_idle_connections(
    const std::vector<SocketEnd>& listening,
    const std::function<bool(const SocketEnd& local, const SocketEnd& peer)>& busy);

// Per platform: calls `visit` with each of this process's sockets (and
// perhaps other descriptors or handles, on which the socket calls fail)
// until it returns false.
void for_each_socket(const std::function<bool(socket_t)>& visit);

// Per platform: a TCP socket for `address` (not inherited by child
// processes), or an invalid one; its closing; the system's text of the last
// socket call's failure on this thread, and of a getaddrinfo code.
socket_t open_socket(const addrinfo& address);
void close_socket(socket_t sock);
std::string last_socket_error();
std::string lookup_error(int code);

}  // namespace qlsim::platform

#endif
