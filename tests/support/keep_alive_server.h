// A keep-alive HTTP server on plain sockets, for what a server library
// would not do: taking a request and closing without an answer.
#ifndef QLGATE32_TESTS_KEEP_ALIVE_SERVER_H
#define QLGATE32_TESTS_KEEP_ALIVE_SERVER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qlgate::test {

// A thread per connection, with a backlog that takes 64 connections at once;
// every request is answered "200 ok" on a connection that stays open. With
// `silent_on` n it reads the n-th request of a connection whole and closes
// without answering: what a gateway that took a submission and crashed looks
// like. `after_first` is sent unasked after the first answer of a
// connection, as servers send a 408 before they close an idle connection.
// With `hold_on_end` a connection that the client ended stays open on this
// side until the server goes.
class KeepAliveServer {
  public:
    explicit KeepAliveServer(int silent_on = 0, std::string after_first = "",
                             bool hold_on_end = false);
    ~KeepAliveServer();
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
    int requests() const { return requests_; }
    int connections() const { return connections_; }

  private:
    static bool read_request(int fd);
    void accept_all();
    void serve(int fd);

    const int silent_on_;
    const std::string after_first_;
    const bool hold_on_end_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<int> connections_{0};
    std::thread accepting_;
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> serving_;
};

}  // namespace qlgate::test

#endif
