// The loopback servers' accepted connections: qlgate-sim's and the tests'
// own. Their replies are written as a head and then a body; with Nagle's
// rule on, the body waits for the client's delayed acknowledgement (40 ms)
// on every request of a kept connection.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sim/sim_model.h"
#include "sim/sim_server.h"
#include "support/auth_proxy.h"
#include "support/fake_gateway.h"
#include "support/test_ca.h"
#include "transport/protocol.h"

namespace qlgate::test {
namespace {

int local_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

int peer_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

// The server's end of the client's connection, among this process's
// descriptors: local port `server_port`, peer the client's port. -1 when it
// has not been accepted yet.
int accepted_end(int server_port, int client_port) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != dirfd(dir) && local_port(fd) == server_port && peer_port(fd) == client_port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

class Connection {
  public:
    explicit Connection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() {
        if (fd_ >= 0)
            close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    int port() const { return local_port(fd_); }

    bool send_all(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // One reply's head and body (by its Content-Length); "" when the server
    // closed first.
    std::string reply() {
        std::string in;
        char buffer[4096];
        for (;;) {
            const std::size_t head = in.find("\r\n\r\n");
            if (head != std::string::npos) {
                const std::size_t field = in.find("Content-Length: ");
                const std::size_t length =
                    field == std::string::npos ? 0 : std::stoul(in.substr(field + 16));
                if (in.size() >= head + 4 + length)
                    return in;
            }
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return "";
            in.append(buffer, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_;
    bool connected_ = false;
};

// The simulator's server, as qlgate-sim runs it, on one listener of its own.
class Simulator {
  public:
    explicit Simulator(bool tls) : gateway_(qlsim::default_config()) {
        std::string error;
        EXPECT_TRUE(gateway_.start(error)) << error;
        qlsim::ServerOptions options;
        options.listeners.push_back({0, tls});
        if (tls) {
            const TlsFiles files = shared_ca().valid();
            options.cert_file = files.cert_file;
            options.key_file = files.key_file;
        }
        server_ = std::make_unique<qlsim::SimServer>(gateway_, options, nullptr);
        EXPECT_TRUE(server_->start(error)) << error;
    }
    int port() const { return server_->bound().empty() ? -1 : server_->bound().front().port; }

  private:
    qlsim::Gateway gateway_;
    std::unique_ptr<qlsim::SimServer> server_;
};

TEST(ServerSockets, AcceptedConnectionsHaveNoDelaySet) {
    // Each start gives a running server (kept alive by the pointer) and its port.
    struct Case {
        const char* server;
        std::function<std::shared_ptr<void>(int& port)> start;
    };
    const Case cases[] = {
        {"qlgate-sim, HTTP",
         [](int& port) {
             auto sim = std::make_shared<Simulator>(false);
             port = sim->port();
             return sim;
         }},
        {"qlgate-sim, HTTPS",
         [](int& port) {
             auto sim = std::make_shared<Simulator>(true);
             port = sim->port();
             return sim;
         }},
        {"fake gateway, HTTP",
         [](int& port) {
             auto gateway = std::make_shared<FakeGateway>();
             port = gateway->port();
             return gateway;
         }},
        {"fake gateway, HTTPS",
         [](int& port) {
             const TlsFiles files = shared_ca().valid();
             auto gateway = std::make_shared<FakeGateway>("127.0.0.1", 0, &files);
             port = gateway->port();
             return gateway;
         }},
        {"authenticating proxy",
         [](int& port) {
             auto proxy = std::make_shared<AuthProxy>("proxyuser", "proxypass");
             port = proxy->port();
             return proxy;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        int port = -1;
        std::shared_ptr<void> server = c.start(port);
        ASSERT_GT(port, 0);
        Connection client(port);
        ASSERT_TRUE(client.connected());
        // The server accepts on its own thread; wait for its end (bounded).
        int accepted = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((accepted = accepted_end(port, client.port())) < 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(accepted, 0) << "the server never accepted the connection";
        int no_delay = 0;
        socklen_t length = sizeof no_delay;
        ASSERT_EQ(getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
        EXPECT_NE(no_delay, 0);
    }
}

// A caller that keeps its connection keeps it for many requests, as with a
// gateway: the server library's own limit of five made every fifth HTTPS
// call pay a new handshake.
TEST(ServerSockets, TheSimulatorKeepsAConnectionForManyRequests) {
    Simulator sim(false);
    Connection client(sim.port());
    ASSERT_TRUE(client.connected());
    const std::string body = "username=demo&password=demo-pass";
    const std::string request = std::string("POST ") + protocol::kPathCredits +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    for (int n = 1; n <= 50; ++n) {
        SCOPED_TRACE("request " + std::to_string(n));
        ASSERT_TRUE(client.send_all(request));
        const std::string reply = client.reply();
        ASSERT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
        ASSERT_EQ(reply.find("Connection: close"), std::string::npos) << reply;
    }
}

}  // namespace
}  // namespace qlgate::test
