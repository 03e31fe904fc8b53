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

}  // namespace

bool has_ends(socket_t sock, const std::string& local_address, int local_port,
              const std::string& peer_address, int peer_port) {
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
        return false;
    }
    int found_local_port = -1, found_peer_port = -1;
    return address_of(local, found_local_port) == local_address && found_local_port == local_port &&
           address_of(peer, found_peer_port) == peer_address && found_peer_port == peer_port;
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
        return false;
    });
}

void shut_down_idle_connections(
    const std::vector<SocketEnd>& listening,
    const std::function<bool(const SocketEnd& local, const SocketEnd& peer)>& busy) {
    for_each_socket([&](socket_t sock) {
        sockaddr_storage peer{};
        socklen_t peer_size = sizeof peer;
        SocketEnd local = local_end(sock);
        // Accepted connections have a peer and a listener's end as their own;
        // the process's own outgoing ones have neither.
        if (local.port < 0 ||
            ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
            return true;
        }
        for (const SocketEnd& end : listening) {
            if (end.port == local.port &&
                (end.address == local.address || is_wildcard(end.address))) {
                if (!busy(local, end_of(peer)))
                    ::shutdown(sock, kShutBoth);
                break;
            }
        }
        return true;
    });
}

std::string connect_error(const std::string& host, int port) {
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
        reason = connected ? "" : last_socket_error();
        close_socket(sock);
        if (connected)
            break;
    }
    ::freeaddrinfo(found);
    return reason;
}

}  // namespace qlsim::platform
