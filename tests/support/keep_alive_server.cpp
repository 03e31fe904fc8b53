/*
 * Runs scripted keep-alive connections on plain sockets, with one accept thread and one more
 * thread per connection. The accept thread stores each socket and starts its serving thread under
 * the mutex. A serving thread then reads a whole request, counts it and sends the fixed answer,
 * until a read fails or the silent request comes. Sockets are only shut down while threads may use
 * them; the destructor closes them after the joins.
 */
#include "keep_alive_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "loopback_listener.h"

namespace qlgate::test {

KeepAliveServer::KeepAliveServer(int silent_on, std::string after_first, bool hold_on_end)
    : silent_on_(silent_on), after_first_(std::move(after_first)), hold_on_end_(hold_on_end) {
    listener_ = listen_on_loopback(128, port_);
    if (listener_ < 0)
        throw std::runtime_error("keep-alive server: cannot listen");
    accepting_ = std::thread([this] { accept_all(); });
}

KeepAliveServer::~KeepAliveServer() {
    // Wakes the blocked accept() with an error, which ends accept_all(). Once that thread is
    // joined, nothing can add to sockets_ or serving_.
    shutdown(listener_, SHUT_RDWR);
    accepting_.join();
    close(listener_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : sockets_)
        shutdown(fd, SHUT_RDWR);
    // Joining under the lock cannot deadlock, because serve() never takes the mutex.
    for (std::thread& thread : serving_)
        thread.join();
    for (int fd : sockets_)
        close(fd);
}

bool KeepAliveServer::read_request(int fd) {
    std::string in;
    char buffer[4096];
    for (;;) {
        const std::size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos) {
            const std::size_t field = in.find("Content-Length: ");
            const std::size_t length =
                field == std::string::npos ? 0 : std::stoul(in.substr(field + 16));
            // With the blank line found at 50 and a length of 10, the request is whole at 64
            // bytes.
            if (in.size() >= head + 4 + length)
                return true;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        in.append(buffer, static_cast<std::size_t>(n));
    }
}

void KeepAliveServer::accept_all() {
    for (;;) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(fd);
        serving_.emplace_back([this, fd] { serve(fd); });
    }
}

void KeepAliveServer::serve(int fd) {
    for (int n = 1; read_request(fd); ++n) {
        ++requests_;
        // Counting starts at 1, so a silent_on of 0 matches no request.
        if (n == silent_on_)
            break;
        static const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        send(fd, kOk, sizeof kOk - 1, MSG_NOSIGNAL);
        if (n == 1 && !after_first_.empty())
            send(fd, after_first_.data(), after_first_.size(), MSG_NOSIGNAL);
    }
    if (!hold_on_end_)
        shutdown(fd, SHUT_RDWR);
}

}  // namespace qlgate::test
