/*
 * Answers connections one after another on a single thread: wait for a client, read its request,
 * store it, send the fixed bytes, then end the connection the chosen way. The waits for a client
 * and the paced or holding reply look at the stop flag, which the destructor sets before it joins
 * the thread and closes the listener. The stored requests are shared with the test under a mutex.
 */
#include "raw_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#include "loopback_listener.h"

namespace qlgate::test {

RawReplyServer::RawReplyServer(std::string bytes, End end, std::chrono::milliseconds pace)
    : bytes_(std::move(bytes)), end_(end), pace_(pace) {
    listener_ = listen_on_loopback(8, port_);
    if (listener_ < 0)
        throw std::runtime_error("raw reply server: cannot listen");
    thread_ = std::thread([this] { serve(); });
}

RawReplyServer::~RawReplyServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
}

std::vector<std::string> RawReplyServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void RawReplyServer::serve() {
    // Bounded: 100 polls of 100 ms, and a few connections at most.
    for (int round = 0; round < 100 && !stop_ && connections_ < 8; ++round) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        ++connections_;
        // The request's head, then as many body bytes as it announces.
        std::string request;
        // npos stands for "head not complete yet" and keeps the loop reading. With the blank line
        // at 60 and a Content-Length of 5, wanted becomes 60 + 4 + 5 = 69.
        std::size_t wanted = std::string::npos;
        char chunk[4096];
        while (request.size() < wanted) {
            pollfd readable{client, POLLIN, 0};
            // A client silent for 2 seconds ends the read; what came so far is still stored and
            // answered.
            if (poll(&readable, 1, 2000) <= 0)
                break;
            ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.append(chunk, static_cast<std::size_t>(n));
            std::size_t head_end = request.find("\r\n\r\n");
            if (wanted == std::string::npos && head_end != std::string::npos) {
                std::size_t length = request.find("Content-Length: ");
                wanted = head_end + 4;
                if (length != std::string::npos && length < head_end)
                    wanted += std::strtoul(request.c_str() + length + 16, nullptr, 10);
            }
        }
        {
            // Stored before the reply goes out, so a test that has its answer already finds the
            // request in requests().
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        send_reply(client);
        if (end_ == End::kReset) {
            // Lingering with a zero timeout makes close() send RST instead of FIN.
            linger abort_on_close{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        }
        close(client);
    }
}

void RawReplyServer::send_reply(int client) {
    const std::size_t head_end = bytes_.find("\r\n\r\n");
    // A paced reply sends the head in one piece: a blank line at 30 gives 34 bytes at once, then
    // single bytes.
    const std::size_t at_once =
        pace_.count() == 0 || head_end == std::string::npos ? bytes_.size() : head_end + 4;
    send(client, bytes_.data(), at_once, MSG_NOSIGNAL);
    for (std::size_t i = at_once; i < bytes_.size() && !stop_; ++i) {
        std::this_thread::sleep_for(pace_);
        if (send(client, &bytes_[i], 1, MSG_NOSIGNAL) != 1)
            break;
    }
    // Holding blocks the only thread, so no later connection is served until the stop.
    while (end_ == End::kHold && !stop_)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace qlgate::test
