// A listening TCP socket on 127.0.0.1 at a port the system picks, for the
// test servers written on plain sockets. Header-only: the helgrind program
// links the shared library alone, not the test support library.
#ifndef QLGATE32_TESTS_LOOPBACK_LISTENER_H
#define QLGATE32_TESTS_LOOPBACK_LISTENER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qlgate::test {

// The listening socket with `port` set, or -1 (nothing left open). Neither
// allocates nor throws: each caller fails in its own way.
inline int listen_on_loopback(int backlog, int& port) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, backlog) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

}  // namespace qlgate::test

#endif
