// The connection pool on its own, with plain libcurl transfers on its
// handles against loopback servers that count the connections they see.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/connection_pool_curl.h"
#include "support/loopback_listener.h"
#include "support/test_ca.h"

namespace qlgate::net {
namespace {

using std::chrono::milliseconds;

constexpr const char kBody[] = "username=u&password=p&to=27830000000&text=hello";

// An HTTP or HTTPS server on 127.0.0.1 that answers every POST with "ok" and
// keeps the client ports it saw, one per connection.
class CountingServer {
  public:
    explicit CountingServer(bool https, int keep_alive_s = 5) {
        if (https) {
            const test::TlsFiles files = test::shared_ca().valid();
            server_ = std::make_unique<httplib::SSLServer>(files.cert_file.c_str(),
                                                           files.key_file.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        server_->new_task_queue = [] { return new httplib::ThreadPool(72); };
        server_->set_keep_alive_timeout(keep_alive_s);
        server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ports_.insert(request.remote_port);
                bodies_.push_back(request.body);
            }
            response.set_content("ok", "text/plain");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running())
            std::this_thread::sleep_for(milliseconds(1));
        url_ = std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
               "/eapi/1.0/get_credits.mc";
    }
    ~CountingServer() {
        server_->stop();
        thread_.join();
    }

    const std::string& url() const { return url_; }
    int port() const { return port_; }
    std::size_t connections() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ports_.size();
    }
    std::size_t requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_.size();
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::string url_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::set<int> ports_;
    std::vector<std::string> bodies_;
};

size_t keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Counts the request heads libcurl writes: one per request it sends.
int count_heads(CURL*, curl_infotype type, char*, size_t, void* heads) {
    if (type == CURLINFO_HEADER_OUT)
        ++*static_cast<int*>(heads);
    return 0;
}

// One POST on the lease's handle; the handle goes back when the reply was
// read whole. `heads`: how often the request was written, on any connection.
CURLcode post(ConnectionPool::Lease& lease, const std::string& url, long* status = nullptr,
              int* heads = nullptr) {
    CURL* easy = lease.easy();
    std::string reply;
    int written = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, test::shared_ca().ca_file().c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, count_heads);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &written);
    TextBody source(kBody);
    RequestBody body(source);
    body.attach(easy);
    const CURLcode result = curl_easy_perform(easy);
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (status != nullptr)
        *status = code;
    if (heads != nullptr)
        *heads = written;
    if (result == CURLE_OK && code == 200 && reply == "ok")
        lease.complete();
    return result;
}

ConnectionRoute route_to(const CountingServer& server, bool https) {
    ConnectionRoute route;
    route.scheme = https ? "https" : "http";
    route.host = "127.0.0.1";
    route.port = static_cast<uint16_t>(server.port());
    return route;
}

TEST(ConnectionPool, ReusesOneConnectionOnARoute) {
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        CountingServer server(https);
        ConnectionPool pool;
        const ConnectionRoute route = route_to(server, https);
        for (int i = 0; i < 5; ++i) {
            ConnectionPool::Lease lease = pool.take(route);
            ASSERT_NE(lease.easy(), nullptr);
            EXPECT_EQ(lease.reused(), i > 0);
            ASSERT_EQ(post(lease, server.url()), CURLE_OK);
        }
        EXPECT_EQ(server.requests(), 5u);
        EXPECT_EQ(server.connections(), 1u);
        EXPECT_EQ(pool.idle_count(), 1u);
    }
}

// A handle given back unused is enough to see what the pool matches on.
TEST(ConnectionPool, NeverHandsAHandleToAnotherRoute) {
    ConnectionRoute base;
    base.scheme = "https";
    base.host = "gateway.test";
    base.port = 443;
    base.proxy = "http://proxy.test:3128";
    base.proxy_username = "user";
    base.proxy_password = "secret";
    base.trust = "store 1";
    struct Variant {
        const char* name;
        void (*change)(ConnectionRoute&);
    };
    const Variant variants[] = {
        {"scheme", [](ConnectionRoute& r) { r.scheme = "http"; }},
        {"host", [](ConnectionRoute& r) { r.host = "gateway2.test"; }},
        {"port", [](ConnectionRoute& r) { r.port = 444; }},
        {"proxy", [](ConnectionRoute& r) { r.proxy = "http://proxy.test:3129"; }},
        {"direct", [](ConnectionRoute& r) { r.proxy = ""; }},
        {"proxy user", [](ConnectionRoute& r) { r.proxy_username = "user2"; }},
        {"proxy password", [](ConnectionRoute& r) { r.proxy_password = "secret2"; }},
        {"user and password split elsewhere",
         [](ConnectionRoute& r) {
             r.proxy_username = "users";
             r.proxy_password = "ecret";
         }},
        {"peer not verified", [](ConnectionRoute& r) { r.verify_peer = false; }},
        {"host not verified", [](ConnectionRoute& r) { r.verify_host = 0; }},
        {"other trust anchors", [](ConnectionRoute& r) { r.trust = "store 2"; }},
    };
    ConnectionPool pool;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        {
            ConnectionPool::Lease lease = pool.take(base);
            lease.complete();
        }
        ConnectionRoute other = base;
        v.change(other);
        {
            ConnectionPool::Lease lease = pool.take(other);
            EXPECT_FALSE(lease.reused());
        }
        ConnectionPool::Lease again = pool.take(base);
        EXPECT_TRUE(again.reused());
        again.complete();
    }
}

TEST(ConnectionPool, KeepsOnlyWhatTheCapsAllowAndOnlyCompleteReplies) {
    PoolLimits limits;
    limits.per_route = 2;
    limits.total = 3;
    ConnectionPool pool(limits);
    ConnectionRoute a;
    a.scheme = "http";
    a.host = "a.test";
    ConnectionRoute b = a;
    b.host = "b.test";
    auto give_back = [&pool](const ConnectionRoute& route, int count) {
        std::vector<ConnectionPool::Lease> leases;
        for (int i = 0; i < count; ++i)
            leases.push_back(pool.take(route));
        for (ConnectionPool::Lease& lease : leases)
            lease.complete();
    };
    give_back(a, 4);
    EXPECT_EQ(pool.idle_count(), 2u);
    give_back(b, 2);
    EXPECT_EQ(pool.idle_count(), 3u);  // the oldest of a went
    // b's two are both there; a keeps one.
    std::vector<ConnectionPool::Lease> taken;
    for (const ConnectionRoute* route : {&b, &b, &a}) {
        taken.push_back(pool.take(*route));
        EXPECT_TRUE(taken.back().reused());
    }
    EXPECT_EQ(pool.idle_count(), 0u);
    taken.clear();  // not complete: closed, not kept
    EXPECT_EQ(pool.idle_count(), 0u);
    EXPECT_FALSE(pool.take(a).reused());
}

TEST(ConnectionPool, ClosesIdleHandlesAfterTheTimeOut) {
    CountingServer server(false);
    PoolLimits limits;
    limits.idle_timeout = milliseconds(150);
    ConnectionPool pool(limits);
    const ConnectionRoute route = route_to(server, false);
    {
        ConnectionPool::Lease lease = pool.take(route);
        ASSERT_EQ(post(lease, server.url()), CURLE_OK);
    }
    std::this_thread::sleep_for(milliseconds(50));
    {
        ConnectionPool::Lease lease = pool.take(route);
        EXPECT_TRUE(lease.reused());
        ASSERT_EQ(post(lease, server.url()), CURLE_OK);
    }
    std::this_thread::sleep_for(milliseconds(250));
    EXPECT_EQ(pool.idle_count(), 1u);  // nothing closes it before the next call
    ConnectionPool::Lease lease = pool.take(route);
    EXPECT_FALSE(lease.reused());
    EXPECT_EQ(pool.idle_count(), 0u);
    ASSERT_EQ(post(lease, server.url()), CURLE_OK);
    EXPECT_EQ(server.connections(), 2u);
}

// The server ends idle connections after a second; the next call opens a
// new one without an error, and writes its request once. (A TLS server's
// close alert waiting on the socket passes libcurl's own check: it would
// write the request onto the dead connection and send it again.)
TEST(ConnectionPool, ReplacesAnIdleConnectionTheServerClosed) {
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        CountingServer server(https, 1);
        ConnectionPool pool;
        const ConnectionRoute route = route_to(server, https);
        for (int i = 0; i < 2; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(milliseconds(1600));
            ConnectionPool::Lease lease = pool.take(route);
            EXPECT_EQ(lease.reused(), i > 0);
            int heads = 0;
            ASSERT_EQ(post(lease, server.url(), nullptr, &heads), CURLE_OK);
            EXPECT_EQ(heads, 1);
        }
        EXPECT_EQ(server.requests(), 2u);
        EXPECT_EQ(server.connections(), 2u);
    }
}

// A keep-alive HTTP server on plain sockets, a thread per connection, with a
// backlog that takes 64 connections at once. With `silent_on` n it reads the
// n-th request of a connection whole and closes without answering: what a
// gateway that took a submission and crashed looks like. `after_first` is
// sent unasked after the first answer of a connection, as servers send a 408
// before they close an idle connection.
class KeepAliveServer {
  public:
    explicit KeepAliveServer(int silent_on = 0, std::string after_first = "")
        : silent_on_(silent_on), after_first_(std::move(after_first)) {
        listener_ = test::listen_on_loopback(128, port_);
        accepting_ = std::thread([this] { accept_all(); });
    }
    ~KeepAliveServer() {
        shutdown(listener_, SHUT_RDWR);
        accepting_.join();
        close(listener_);
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : sockets_)
            shutdown(fd, SHUT_RDWR);
        for (std::thread& thread : serving_)
            thread.join();
        for (int fd : sockets_)
            close(fd);
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
    int requests() const { return requests_; }
    int connections() const { return connections_; }

  private:
    static bool read_request(int fd) {
        std::string in;
        char buffer[4096];
        for (;;) {
            const std::size_t head = in.find("\r\n\r\n");
            if (head != std::string::npos) {
                const std::size_t field = in.find("Content-Length: ");
                const std::size_t length =
                    field == std::string::npos ? 0 : std::stoul(in.substr(field + 16));
                if (in.size() >= head + 4 + length)
                    return true;
            }
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            in.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void accept_all() {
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
    void serve(int fd) {
        for (int n = 1; read_request(fd); ++n) {
            ++requests_;
            if (n == silent_on_)
                break;
            static const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            send(fd, kOk, sizeof kOk - 1, MSG_NOSIGNAL);
            if (n == 1 && !after_first_.empty())
                send(fd, after_first_.data(), after_first_.size(), MSG_NOSIGNAL);
        }
        shutdown(fd, SHUT_RDWR);
    }

    const int silent_on_;
    const std::string after_first_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<int> connections_{0};
    std::thread accepting_;
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> serving_;
};

ConnectionRoute route_to(const KeepAliveServer& server) {
    ConnectionRoute route;
    route.scheme = "http";
    route.host = "127.0.0.1";
    route.port = static_cast<uint16_t>(server.port());
    return route;
}

TEST(ConnectionPool, NeverSendsARequestTwiceOnANewConnection) {
    KeepAliveServer server(2);
    ConnectionPool pool;
    const ConnectionRoute route = route_to(server);
    {
        ConnectionPool::Lease lease = pool.take(route);
        ASSERT_EQ(post(lease, server.url()), CURLE_OK);
    }
    ConnectionPool::Lease lease = pool.take(route);
    EXPECT_TRUE(lease.reused());
    // libcurl would send it again on a new connection; the body refuses to
    // be rewound once it was handed over.
    EXPECT_EQ(post(lease, server.url()), CURLE_SEND_FAIL_REWIND);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(server.connections(), 2);  // libcurl connects again before it rewinds
}

TEST(ConnectionPool, AForkedChildStartsEmpty) {
    KeepAliveServer server;
    ConnectionPool pool;
    const ConnectionRoute route = route_to(server);
    {
        ConnectionPool::Lease lease = pool.take(route);
        ASSERT_EQ(post(lease, server.url()), CURLE_OK);
    }
    ConnectionPool::Lease held = pool.take(route);  // taken before the fork
    ASSERT_TRUE(held.reused());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Checks without gtest: the child's exit status says what failed.
        int failed = pool.idle_count() != 0 ? 1 : 0;
        {
            ConnectionPool::Lease lease = pool.take(route);
            if (lease.reused())
                failed |= 2;
            if (post(lease, server.url()) != CURLE_OK)
                failed |= 4;
        }
        if (pool.idle_count() != 1)
            failed |= 8;
        held = ConnectionPool::Lease();  // the parent's: dropped, never closed here
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's connection was not touched by the child.
    ASSERT_EQ(post(held, server.url()), CURLE_OK);
    held = ConnectionPool::Lease();
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(server.connections(), 2);  // the parent's, and the child's own
}

TEST(ConnectionPool, SixtyFourThreadsShareIt) {
    constexpr int kThreads = 64;
    constexpr int kCalls = 4;
    KeepAliveServer server;
    PoolLimits limits;
    limits.per_route = 4;
    limits.total = 6;
    ConnectionPool pool(limits);
    const ConnectionRoute route = route_to(server);
    ConnectionRoute elsewhere = route;
    elsewhere.trust = "another store";  // another route to the same server
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                ConnectionPool::Lease lease = pool.take(t % 4 == 0 ? elsewhere : route);
                long status = 0;
                const CURLcode result = lease.easy() == nullptr
                                            ? CURLE_OUT_OF_MEMORY
                                            : post(lease, server.url(), &status);
                if (result != CURLE_OK || status != 200) {
                    ADD_FAILURE() << curl_easy_strerror(result) << ", status " << status
                                  << (lease.reused() ? ", reused" : ", new");
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(server.requests(), kThreads * kCalls);
    EXPECT_LE(pool.idle_count(), 6u);
    EXPECT_LT(server.connections(), kThreads * kCalls);  // some were reused
}

}  // namespace
}  // namespace qlgate::net
