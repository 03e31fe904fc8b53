// A forward HTTP proxy on the loopback address that demands Basic proxy
// authentication with 407. It forwards authorised requests to loopback
// origins only; a request for any other host is recorded and answered
// without being forwarded, so tests can see which host the library chose.
// CONNECT gets the same 407 demand, and 405 once authorised (no tunnel).
#ifndef QLGATE32_TESTS_AUTH_PROXY_H
#define QLGATE32_TESTS_AUTH_PROXY_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qlgate::test {

struct ProxiedRequest {
    std::string method;
    std::string target;  // the absolute URL of the request line
    std::string host;    // its host part
    int port = 0;        // its port (80 when the URL names none)
    std::string path;
    std::string proxy_authorization;  // the header as sent, "" when absent
    std::string authorization;        // an origin Authorization header, "" when absent
    bool authorised = false;
    std::string body;
    int client_port = 0;  // the client's end: one per connection
};

class AuthProxy {
  public:
    AuthProxy(std::string username, std::string password, std::string host = "127.0.0.1",
              int port = 0);
    ~AuthProxy();
    AuthProxy(const AuthProxy&) = delete;
    AuthProxy& operator=(const AuthProxy&) = delete;

    int port() const;
    void always_demand_auth(bool on);  // 407 to every request, good credentials or not
    // What a request for a host other than loopback is answered with.
    void set_offsite_reply(int status, std::string body);

    std::size_t request_count() const;  // every request seen, 407s included
    std::vector<ProxiedRequest> requests() const;
    void clear();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qlgate::test

#endif
