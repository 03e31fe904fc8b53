// The connection pool on its own, with plain libcurl transfers on its
// handles against loopback servers that count the connections they see.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/connection_pool_curl.h"
#include "platform/request_body_curl.h"
#include "support/keep_alive_server.h"
#include "support/server_util.h"
#include "support/test_ca.h"

namespace qlgate::net {
namespace {

using std::chrono::milliseconds;
using test::KeepAliveServer;

constexpr const char kBody[] = "username=u&password=p&to=27830000000&text=hello";

// An HTTP or HTTPS server on 127.0.0.1 that answers every POST with "ok" and
// keeps the client ports it saw, one per connection; `keep_alive` is sent as
// its Keep-Alive header, whatever it does.
class CountingServer {
  public:
    explicit CountingServer(bool https, int keep_alive_s = 5, std::string keep_alive = "") {
        if (https) {
            const test::TlsFiles files = test::shared_ca().valid();
            server_ = std::make_unique<httplib::SSLServer>(files.cert_file.c_str(),
                                                           files.key_file.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        server_->new_task_queue = [] { return new httplib::ThreadPool(72); };
        server_->set_keep_alive_timeout(keep_alive_s);
        server_->Post(
            ".*", [this, keep_alive](const httplib::Request& request, httplib::Response& response) {
                if (!keep_alive.empty())
                    response.set_header("Keep-Alive", keep_alive);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ports_.insert(request.remote_port);
                    bodies_.push_back(request.body);
                }
                response.set_content("ok", "text/plain");
            });
        port_ = test::bind_server(*server_, "127.0.0.1", 0, "counting server");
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

// How one POST went.
struct Sent {
    CURLcode result = CURLE_OK;
    long status = 0;
    int heads = 0;  // how often the request was written, on any connection
    bool resend_refused = false;
};

// One POST on the lease's handle, its body with the head in one write or
// streamed; the handle goes back when the reply was read whole.
Sent post_as(ConnectionPool::Lease& lease, const std::string& url, bool in_one_piece) {
    CURL* easy = lease.easy();
    std::string reply;
    Sent sent;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, test::shared_ca().ca_file().c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, count_heads);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &sent.heads);
    TextBody source(kBody);
    RequestBody body(source);
    EXPECT_TRUE(body.attach(easy, in_one_piece));
    sent.result = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &sent.status);
    sent.resend_refused = body.resend_refused();
    if (sent.result == CURLE_OK && sent.status == 200 && reply == "ok")
        lease.complete();
    return sent;
}

CURLcode post(ConnectionPool::Lease& lease, const std::string& url, long* status = nullptr,
              int* heads = nullptr) {
    const Sent sent = post_as(lease, url, true);
    if (status != nullptr)
        *status = sent.status;
    if (heads != nullptr)
        *heads = sent.heads;
    return sent.result;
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
        {"proxy user", [](ConnectionRoute& r) { r.proxy_username = "user"; }},
        {"proxy password", [](ConnectionRoute& r) { r.proxy_password = "secret"; }},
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

// A handle whose route has proxy credentials is closed when it is given
// back: libcurl keeps its copies of them with the connection, and an idle
// connection may wait for as long as the process runs.
TEST(ConnectionPool, KeepsNoHandleThatCarriedProxyCredentials) {
    ConnectionPool pool;
    ConnectionRoute without;
    without.scheme = "http";
    without.host = "gateway.test";
    without.proxy = "http://proxy.test:3128";
    struct Case {
        const char* name;
        const char* username;
        const char* password;
        std::size_t kept;
    };
    const Case cases[] = {
        {"none", "", "", 1},
        {"user and password", "user", "secret", 0},
        {"user only", "user", "", 0},
        {"password only", "", "secret", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pool.close_idle();
        ConnectionRoute route = without;
        route.proxy_username = c.username;
        route.proxy_password = c.password;
        pool.take(route).complete();
        EXPECT_EQ(pool.idle_count(), c.kept);
    }
}

// A thread gets back the handle it gave back itself, even when another
// thread's is the more recent one; without its own, it takes the most recent.
TEST(ConnectionPool, GivesAThreadTheHandleItGaveBack) {
    ConnectionPool pool;
    ConnectionRoute route;
    route.scheme = "http";
    route.host = "a.test";
    auto on_other_thread = [](const std::function<void()>& body) { std::thread(body).join(); };
    ConnectionPool::Lease mine = pool.take(route);
    CURL* const my_handle = mine.easy();
    CURL* their_handle = nullptr;
    on_other_thread([&] {
        ConnectionPool::Lease theirs = pool.take(route);
        their_handle = theirs.easy();
        theirs.complete();
    });
    mine.complete();
    mine = ConnectionPool::Lease();  // given back after theirs: the most recent
    on_other_thread([&] {
        ConnectionPool::Lease again = pool.take(route);
        EXPECT_EQ(again.easy(), their_handle);
        again.complete();
    });
    ConnectionPool::Lease again = pool.take(route);
    EXPECT_EQ(again.easy(), my_handle);
    ConnectionPool::Lease third = pool.take(route);
    EXPECT_EQ(third.easy(), their_handle);  // not this thread's: the one left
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

// The server says that it closes an idle connection after N seconds (and
// keeps it for 5): the pool retires it a second before (half of it, for N
// below 2), so that a request does not meet the server's close on the way.
TEST(ConnectionPool, RetiresAConnectionBeforeTheServersKeepAliveTimeOut) {
    struct Case {
        const char* header;
        milliseconds idle;
        bool reused;
    };
    const Case cases[] = {
        {"timeout=2, max=100", milliseconds(300), true},
        {"timeout=2, max=100", milliseconds(1300), false},
        {"max=100", milliseconds(1300), true},  // no time-out said
        {"Timeout=1", milliseconds(700), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " after " + std::to_string(c.idle.count()) + " ms");
        CountingServer server(false, 5, c.header);
        ConnectionPool pool;
        const ConnectionRoute route = route_to(server, false);
        {
            ConnectionPool::Lease lease = pool.take(route);
            ASSERT_EQ(post(lease, server.url()), CURLE_OK);
        }
        std::this_thread::sleep_for(c.idle);
        ConnectionPool::Lease lease = pool.take(route);
        EXPECT_EQ(lease.reused(), c.reused);
        ASSERT_EQ(post(lease, server.url()), CURLE_OK);
        EXPECT_EQ(server.connections(), c.reused ? 1u : 2u);
    }
}

// The server ends idle connections after a second (saying nine, so that the
// pool does not retire them first); the next call opens a new one without an
// error, and writes its request once. (A TLS server's
// close alert waiting on the socket passes libcurl's own check: it would
// write the request onto the dead connection and send it again.)
TEST(ConnectionPool, ReplacesAnIdleConnectionTheServerClosed) {
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        CountingServer server(https, 1, "timeout=9");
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

ConnectionRoute route_to(const KeepAliveServer& server) {
    ConnectionRoute route;
    route.scheme = "http";
    route.host = "127.0.0.1";
    route.port = static_cast<uint16_t>(server.port());
    return route;
}

// The lease for a second POST on the server's route, after a first one
// whose connection the pool kept.
ConnectionPool::Lease second_lease(ConnectionPool& pool, const KeepAliveServer& server,
                                   bool in_one_piece) {
    const ConnectionRoute route = route_to(server);
    {
        ConnectionPool::Lease lease = pool.take(route);
        EXPECT_EQ(post_as(lease, server.url(), in_one_piece).result, CURLE_OK);
    }
    return pool.take(route);
}

// The server reads the second request of the kept connection whole and
// closes without an answer. libcurl would send it again on a new connection;
// the guard lets it open none, with the body in one piece or streamed.
TEST(ConnectionPool, NeverSendsARequestTwiceOnANewConnection) {
    for (bool in_one_piece : {true, false}) {
        SCOPED_TRACE(in_one_piece ? "one piece" : "streamed");
        KeepAliveServer server(2);
        ConnectionPool pool;
        ConnectionPool::Lease lease = second_lease(pool, server, in_one_piece);
        EXPECT_TRUE(lease.reused());
        const Sent sent = post_as(lease, server.url(), in_one_piece);
        EXPECT_NE(sent.result, CURLE_OK);
        EXPECT_TRUE(sent.resend_refused);
        EXPECT_EQ(sent.heads, 1);
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(server.requests(), 2);
        EXPECT_EQ(server.connections(), 1);
    }
}

// The kept connection is dead before the request is written, and nothing
// shows it on the socket (this side ended it, the server holds its end): the
// write fails, no byte of the request went out, and libcurl sends it on a new
// connection, once.
TEST(ConnectionPool, SendsOnANewConnectionWhatAKeptOneDidNotTake) {
    for (bool in_one_piece : {true, false}) {
        SCOPED_TRACE(in_one_piece ? "one piece" : "streamed");
        KeepAliveServer server(0, "", true);
        ConnectionPool pool;
        ConnectionPool::Lease lease = second_lease(pool, server, in_one_piece);
        ASSERT_TRUE(lease.reused());
        curl_socket_t kept = CURL_SOCKET_BAD;
        ASSERT_EQ(curl_easy_getinfo(lease.easy(), CURLINFO_ACTIVESOCKET, &kept), CURLE_OK);
        ASSERT_NE(kept, CURL_SOCKET_BAD);
        shutdown(kept, SHUT_WR);
        const Sent sent = post_as(lease, server.url(), in_one_piece);
        EXPECT_EQ(sent.result, CURLE_OK);
        EXPECT_EQ(sent.status, 200);
        EXPECT_FALSE(sent.resend_refused);
        EXPECT_EQ(sent.heads, 1);  // written once: the failed write took nothing
        EXPECT_EQ(server.requests(), 2);
        EXPECT_EQ(server.connections(), 2);
    }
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

// A child that closed the number of its parent's idle socket and opened a
// file under it (as a daemon does) keeps that file when it uses the pool.
TEST(ConnectionPool, AForkedChildLeavesWhatItOpenedUnderASocketsNumber) {
    KeepAliveServer server;
    ConnectionPool pool;
    const ConnectionRoute route = route_to(server);
    curl_socket_t kept = CURL_SOCKET_BAD;
    {
        ConnectionPool::Lease lease = pool.take(route);
        ASSERT_EQ(post(lease, server.url()), CURLE_OK);
        ASSERT_EQ(curl_easy_getinfo(lease.easy(), CURLINFO_ACTIVESOCKET, &kept), CURLE_OK);
        ASSERT_NE(kept, CURL_SOCKET_BAD);
    }
    ASSERT_EQ(pool.idle_count(), 1u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int file = open("/dev/null", O_RDONLY);
        if (file < 0 || dup2(file, kept) != kept)
            _exit(1);
        close(file);
        const std::size_t idle = pool.idle_count();  // the child's first use
        struct stat info;
        const bool still_open = fstat(kept, &info) == 0 && S_ISCHR(info.st_mode);
        _exit(idle == 0 && still_open ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
