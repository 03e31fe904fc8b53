// The HTTP library's servers and clients as the platform builds them (with
// TLS or without), and its listening sockets' options; implemented in the
// same per-platform files as sim_platform.h.
#ifndef QLGATE_SIM_PLATFORM_HTTP_H
#define QLGATE_SIM_PLATFORM_HTTP_H

#include <httplib.h>

#include <memory>
#include <string>

namespace qlsim::platform {

// Applied to each listening socket: a port in use by another simulator
// makes binding fail, while one left in TIME_WAIT does not.
void set_listening_socket_options(socket_t sock);

// An HTTP or (where kServesHttps) HTTPS server or client; null for TLS in a
// build without it.
std::unique_ptr<httplib::Server> make_server(bool tls, const std::string& cert_file,
                                             const std::string& key_file);
std::unique_ptr<httplib::ClientImpl> make_client(bool tls, const std::string& host, int port);

}  // namespace qlsim::platform

#endif
