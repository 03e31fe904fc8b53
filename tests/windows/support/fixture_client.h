// The Windows test's side of the Linux fixture server: what it published
// (hosts, ports, the CA), the replies the gateway is to give, and what
// reached the gateway and the proxies, read over the control channel.
#ifndef QLGATE32_TESTS_WINDOWS_FIXTURE_CLIENT_H
#define QLGATE32_TESTS_WINDOWS_FIXTURE_CLIENT_H

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qlgate::wintest {

// fixture.txt of the running fixture server (QLGATE32_FIXTURE_FILE names it).
class Fixture {
  public:
    std::string text(const std::string& key) const;  // fails the test when missing
    int port(const std::string& key) const;

  private:
    friend const Fixture& fixture();
    std::map<std::string, std::string> values_;
};
const Fixture& fixture();

struct GatewayRequest {
    std::string host;  // the address it arrived on
    int port = 0;
    std::string method;
    std::string target;  // as on the request line
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(const std::string& name) const;  // "" when absent
    bool has_header(const std::string& name) const;
};

struct ProxyRequest {
    int proxy_port = 0;  // which of the fixture's proxies saw it
    std::string method;
    std::string target;
    std::string proxy_authorization;  // "" when absent
    std::string authorization;
    std::string body;
};

enum class Behaviour { kNormal, kResetMidBody, kStall, kEndless };

// A token of letters and digits, unique over every test program of a run;
// put into a path or a body, it ties the fixture's records to one test.
std::string unique_token(const std::string& what);

// The gateway answers every request carrying `token` (in its target or body) so.
void set_reply(const std::string& token, int status, const std::string& body,
               Behaviour behaviour = Behaviour::kNormal, std::size_t reset_after = 0);

// Requests that carried `token`, in arrival order per server.
std::vector<GatewayRequest> gateway_requests(const std::string& token);
// Requests the fixture's own proxies saw with `token`, and every CONNECT.
std::vector<ProxyRequest> proxy_requests(const std::string& token);

}  // namespace qlgate::wintest

#endif
