// Idle libcurl connections kept per process, as WinINet keeps its own: a
// call takes an idle easy handle of its route (the one its own thread gave
// back, if any; or a new one), runs its request on it and gives it back once
// the reply is complete.
//
// Each pooled easy handle keeps at most one connection of its own
// (CURLOPT_MAXCONNECTS 1) and is handed out only for the route it was made
// for, so a connection is never used across routes: the route is decided
// here, from everything that makes a connection different (scheme, host,
// port, proxy and its credentials, certificate checks, trust anchors), not
// by libcurl's matching of shared connections. A shared connection cache
// (CURLSH) would leave that decision to libcurl, whose matching does not
// see the trust anchors handed over in the TLS context callback, and would
// put a lock into every transfer. The handle also keeps its own TLS session
// cache, so a handle whose connection was closed resumes its session on the
// next one.
//
// A pooled request's body goes through RequestBody (request_body_curl.h),
// which keeps libcurl from sending it twice.
//
// An idle connection that the server closed is found before anything is
// written to it: libcurl's own check sees a plain connection's close, and
// the pool sees any byte waiting on an idle socket (a TLS close alert,
// which libcurl's check counts as alive) and has the handle open a fresh
// connection. libcurl's own limit on a connection's idle age
// (CURLOPT_MAXAGE_CONN) is set to the pool's idle time-out.
//
// After fork() the child never uses or closes a handle of its parent (a
// TLS shutdown would write into the parent's session): the child's pool
// starts empty, the parent's handles are dropped and only their sockets
// closed.
#ifndef QLGATE32_PLATFORM_CONNECTION_POOL_CURL_H
#define QLGATE32_PLATFORM_CONNECTION_POOL_CURL_H

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlgate::net {

// Everything that makes one connection unfit for another request.
struct ConnectionRoute {
    std::string scheme;  // "http" or "https"
    std::string host;
    uint16_t port = 0;
    std::string proxy;  // the proxy in effect; empty: direct
    std::string_view proxy_username;
    std::string_view proxy_password;  // only a salted digest of the two is kept
    bool verify_peer = true;
    long verify_host = 2;
    std::string trust;  // what identifies the trust anchors the peer was checked against
};

struct PoolLimits {
    // As many idle handles of one route as a program's threads commonly
    // send on at once, so that each finds one kept for it.
    std::size_t per_route = 16;  // idle handles of one route
    std::size_t total = 32;      // idle handles of all routes
    std::chrono::milliseconds idle_timeout{60000};
};

class ConnectionPool {
  public:
    class Lease;

    explicit ConnectionPool(PoolLimits limits = {});
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The process's pool. It is never destroyed: a call on another thread
    // may still be running while the process exits.
    static ConnectionPool& process();

    // An idle handle of the route, or a new one (null handle: out of memory).
    // Its options are libcurl's defaults and the pool's own; the caller sets
    // its request's options.
    Lease take(const ConnectionRoute& route);

    std::size_t idle_count() const;
    void close_idle();  // closes every idle handle now

  private:
    struct State;
    void give_back(CURL* easy, std::string key, unsigned generation) noexcept;
    State& current_state();

    PoolLimits limits_;
    std::string salt_;
    std::atomic<State*> state_;
};

// Makes the descriptors that libcurl keeps with a new handle close-on-exec,
// so that a child the host starts keeps none of them: libcurl (7.88) opens
// the socket pair that wakes up a transfer's wait without it, on the
// handle's first transfer, and keeps it until the handle is closed. Called
// once, before the handle's first transfer; the sockets of its connections
// are opened close-on-exec by the open-socket callbacks.
void seal_descriptors(CURL* easy) noexcept;

// One handle taken from the pool. It goes back idle only when the caller
// calls complete() (the reply was read to its end) and its route has no
// proxy credentials; otherwise it is closed with its connection, since the
// connection is in an unknown state or holds libcurl's copies of the
// credentials, which must not wait in an idle connection for as long as the
// process runs.
class ConnectionPool::Lease {
  public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

    CURL* easy() const { return easy_; }
    bool reused() const { return reused_; }  // an idle handle of the route
    // Whether the handle's last transfer ended with its reply read whole.
    void complete(bool whole = true) { complete_ = whole; }

  private:
    friend class ConnectionPool;
    void release();

    ConnectionPool* pool_ = nullptr;
    CURL* easy_ = nullptr;
    std::string key_;
    unsigned generation_ = 0;
    bool reused_ = false;
    bool complete_ = false;
    bool with_credentials_ = false;  // its connection holds proxy credentials
};

}  // namespace qlgate::net

#endif
