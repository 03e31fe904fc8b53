/*
 * Finds live connections by the addresses and ports of their two ends and shuts them down, and
 * makes a trial connection to learn why a connect fails. Both shutdown functions walk the
 * process's handles through for_each_socket and let ends_of weed out what is no connected socket.
 * The sockets found this way stay open; connect_error closes those it opened itself.
 */
#include "sim/platform/sockets.h"

#include "sim/platform/sim_platform.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace qlsim::platform {
namespace {

#ifdef _WIN32
constexpr int kShutBoth = SD_BOTH;
#else
constexpr int kShutBoth = SHUT_RDWR;
#endif

// For a family other than IPv4 and IPv6 the text stays empty and `port` is left as the caller set
// it, so end_of then returns SocketEnd's default of -1.
std::string address_of(const sockaddr_storage& a, int& port) {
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
}

SocketEnd end_of(const sockaddr_storage& a) {
    SocketEnd end;
    end.address = address_of(a, end.port);
    return end;
}

bool is_wildcard(const std::string& address) {
    return address == "0.0.0.0" || address == "::";
}

// The two ends of a connected socket; false for anything else.
bool ends_of(socket_t sock, SocketEnd& local, SocketEnd& peer) {
    sockaddr_storage local_address{}, peer_address{};
    socklen_t local_size = sizeof local_address, peer_size = sizeof peer_address;
    // getpeername fails on a listening or unconnected socket, which keeps the listeners themselves
    // out of the shutdowns below. On failure neither output is touched.
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local_address), &local_size) != 0 ||
        ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer_address), &peer_size) != 0) {
        return false;
    }
    local = end_of(local_address);
    peer = end_of(peer_address);
    return true;
}

}  // namespace

bool has_ends(socket_t sock, const std::string& local_address, int local_port,
              const std::string& peer_address, int peer_port) {
    SocketEnd local, peer;
    return ends_of(sock, local, peer) && local.address == local_address &&
           local.port == local_port && peer.address == peer_address && peer.port == peer_port;
}

SocketEnd local_end(socket_t sock) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return SocketEnd{};
    return end_of(local);
}

void shut_down_connection(const std::string& local_address, int local_port,
                          const std::string& peer_address, int peer_port) {
    for_each_socket([&](socket_t sock) {
        if (!has_ends(sock, local_address, local_port, peer_address, peer_port))
            return true;
        ::shutdown(sock, kShutBoth);
        // False ends the walk, so one connection at most is shut down.
        return false;
    });
}

void shut_down_idle_connections(
    const std::vector<SocketEnd>& listening,
    const std::function<bool(const SocketEnd& local, const SocketEnd& peer)>& busy) {
    for_each_socket([&](socket_t sock) {
        // Accepted connections have a listener's end as their own; the
        // process's own outgoing ones do not.
        SocketEnd local, peer;
        if (!ends_of(sock, local, peer))
            return true;
        for (const SocketEnd& end : listening) {
            if (end.port == local.port &&
                (end.address == local.address || is_wildcard(end.address))) {
                if (!busy(local, peer))
                    ::shutdown(sock, kShutBoth);
                // Leaving at the first match asks `busy` once for a connection, even when two
                // listeners fit it.
                break;
            }
        }
        return true;
    });
}

std::string connect_error(const std::string& host, int port) {
    // The family stays zero (AF_UNSPEC), so the lookup may give both IPv6 and IPv4 addresses to
    // try.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        return lookup_error(rc);
    std::string reason;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        socket_t sock = open_socket(*a);
        if (sock == INVALID_SOCKET)
            continue;
        bool connected = ::connect(sock, a->ai_addr, static_cast<socklen_t>(a->ai_addrlen)) == 0;
        // The error is read before close_socket, whose own call may replace it. A later address
        // overwrites the reason, and a successful connect empties it.
        reason = connected ? "" : last_socket_error();
        close_socket(sock);
        if (connected)
            break;
    }
    ::freeaddrinfo(found);
    return reason;
}

}  // namespace qlsim::platform
