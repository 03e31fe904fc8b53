// A loopback server that answers every connection with the same raw bytes
// and closes it (or resets it): for replies no HTTP server library would
// send. It reads each request's head and body first and keeps them.
#ifndef QLGATE32_TESTS_RAW_SERVER_H
#define QLGATE32_TESTS_RAW_SERVER_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qlgate::test {

class RawReplyServer {
  public:
    // After the bytes: FIN, RST, or nothing until the server stops.
    enum class End { kClose, kReset, kHold };

    // `pace`: the pause before each byte after the head's blank line (none:
    // all bytes at once).
    explicit RawReplyServer(std::string bytes, End end = End::kClose,
                            std::chrono::milliseconds pace = std::chrono::milliseconds(0));
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }
    std::vector<std::string> requests() const;  // each as received, head and body

  private:
    void serve();

    void send_reply(int client);

    std::string bytes_;
    End end_;
    std::chrono::milliseconds pace_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace qlgate::test

#endif
