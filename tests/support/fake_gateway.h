// A scriptable gateway on the loopback address: records every request it
// gets and answers with what the test chose.
#ifndef QLGATE32_TESTS_FAKE_GATEWAY_H
#define QLGATE32_TESTS_FAKE_GATEWAY_H

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/test_ca.h"

namespace qlgate::test {

struct RecordedRequest {
    std::string method;
    std::string target;   // as on the request line
    std::string version;  // "HTTP/1.1", as on the request line
    std::string path;
    int port = 0;         // the port the request arrived on
    int client_port = 0;  // the client's end: one per connection
    // By name, as the server parsed them (same-name headers in order).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive), or "" when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

struct Reply {
    enum class Behaviour {
        kNormal,
        kResetMidBody,  // promise the whole body, send `reset_after` bytes, close
        kStall,         // send nothing until the gateway stops
        kEndless,       // the body over and over, with no length, until the client goes
    };
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    Behaviour behaviour = Behaviour::kNormal;
    std::size_t reset_after = 0;
};

// Short forms of the replies tests use most.
Reply reply_with(int status, std::string body = "");
Reply reset_mid_body(std::string body, std::size_t reset_after);
Reply stall();
Reply endless(std::string body);

class FakeGateway {
  public:
    // Listens on host:port (port 0 picks a free port; a fixed port held by
    // another test program is waited for); over TLS when `tls` is given.
    explicit FakeGateway(std::string host = "127.0.0.1", int port = 0,
                         const TlsFiles* tls = nullptr);
    ~FakeGateway();  // stops and joins
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    const std::string& host() const;
    int port() const;

    void reply(Reply reply);                              // to every request
    void reply_to(const std::string& path, Reply reply);  // to one path
    void script(std::vector<Reply> replies);              // in order; the last repeats
    void set_handler(std::function<Reply(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    RecordedRequest last_request() const;  // fails the test when there is none
    std::size_t request_count() const;
    void clear();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qlgate::test

#endif
