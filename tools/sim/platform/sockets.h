// The simulator's socket work that both platforms share (sockets.cpp), and
// the few calls in which Winsock differs, in the per-platform files.
#ifndef QLGATE_SIM_PLATFORM_SOCKETS_H
#define QLGATE_SIM_PLATFORM_SOCKETS_H

#include <string>

#include "sim/platform/sim_http.h"  // the system's socket headers come with it

#ifndef _WIN32
#include <netdb.h>
#endif

namespace qlsim::platform {

// True when `sock` is a connected socket from local_address:local_port to
// peer_address:peer_port (numeric addresses, as the HTTP library gives them).
bool has_ends(socket_t sock, const std::string& local_address, int local_port,
              const std::string& peer_address, int peer_port);

// Per platform: a TCP socket for `address` (not inherited by child
// processes), or an invalid one; its closing; the system's text of the last
// socket call's failure on this thread, and of a getaddrinfo code.
socket_t open_socket(const addrinfo& address);
void close_socket(socket_t sock);
std::string last_socket_error();
std::string lookup_error(int code);

}  // namespace qlsim::platform

#endif
