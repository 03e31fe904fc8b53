// post_form over this platform's backend: real exchanges against the
// loopback fixtures (the gateway, proxies, a TLS server), judged by the bytes
// that reach them and the reply the exchange reports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "interface/qlgate32.h"
#include "platform/connection_pool_curl.h"
#include "support/auth_proxy.h"
#include "support/fake_gateway.h"
#include "support/keep_alive_server.h"
#include "support/loopback_addresses.h"
#include "support/raw_server.h"
#include "support/records.h"
#include "support/test_ca.h"
#include "transport/exchange.h"
#include "transport/protocol.h"

namespace qlgate {
namespace {

using test::AuthProxy;
using test::FakeGateway;
using test::RawReplyServer;
using test::reply_with;

// The address and port a TLS gateway must use: HTTPS always goes to 443.
constexpr const char* kFixedHost = test::kExchangeAddress;
constexpr int kHttpsPort = 443;

ConnectionSettings direct_to(const std::string& host, int port) {
    ConnectionSettings settings;
    settings.access_type = net::kOpenTypeDirect;
    settings.server_host = host;
    settings.server_port = port;
    return settings;
}

ConnectionSettings direct_to(const FakeGateway& gateway) {
    return direct_to(gateway.host(), gateway.port());
}

ConnectionSettings through(const AuthProxy& proxy, const std::string& host, int port,
                           const std::string& username, const std::string& password) {
    ConnectionSettings settings = direct_to(host, port);
    settings.access_type = net::kOpenTypeProxy;
    settings.proxy_host = "127.0.0.1";
    settings.proxy_port = proxy.port();
    settings.proxy_username = username;
    settings.proxy_password = password;
    return settings;
}

ConnectionSettings through(const AuthProxy& proxy, const FakeGateway& gateway,
                           const std::string& username, const std::string& password) {
    return through(proxy, gateway.host(), gateway.port(), username, password);
}

// A port on the loopback address that nothing listens on.
int closed_port() {
    FakeGateway gone;
    return gone.port();
}

const FormRequest kForm{"username=user&password=secret", protocol::kPathCredits};

// --- the request as the gateway sees it ---------------------------------

TEST(ExchangeRequest, IsOnePostWithTheFixedAgentHeaderAndBody) {
    FakeGateway gateway;
    gateway.reply(reply_with(200, "ok"));
    // The body is sent by its length, bytes beyond any zero included.
    const FormRequest form{std::string("a=1&b=\x01\xff\0z", 9), "/eapi/submission/send_sms/2/2.0"};
    ExchangeReply reply;
    ASSERT_TRUE(post_form(direct_to(gateway), form, reply));

    ASSERT_EQ(gateway.request_count(), 1u);
    test::RecordedRequest request = gateway.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, form.path);
    EXPECT_EQ(request.path, form.path);
    EXPECT_EQ(request.port, gateway.port());
    EXPECT_EQ(request.header("User-Agent"), "source_id=QLNMX.W32M.00.00.01");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, form.body);
    EXPECT_FALSE(request.has_header("Authorization"));
    EXPECT_FALSE(request.has_header("Proxy-Authorization"));
    EXPECT_FALSE(request.has_header("Expect"));
}

// --- outcomes of a direct exchange ---------------------------------------

std::string binary_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = i % 97 == 0 ? '\0' : static_cast<char>('a' + i % 26);
    }
    return body;
}

struct OutcomeCase {
    const char* name;
    test::Reply reply;
    bool ok;
    int32_t status;
    int32_t error;
    std::string text;
};

TEST(ExchangeOutcome, StatusAndBodyGiveTheReplyOfTheTable) {
    test::Reply redirect = reply_with(302, "moved");
    redirect.headers = {{"Location", "/elsewhere"}};
    const std::string long_body = binary_body(3 * 2048 + 17);  // several read chunks
    const OutcomeCase cases[] = {
        {"balance", reply_with(200, "1234.5"), true, 200, 0, "1234.5"},
        {"empty body", reply_with(200, ""), true, 200, 0, ""},
        // A zero byte does not drop the rest of its chunk.
        {"several chunks with zero bytes", reply_with(200, long_body), true, 200, 0, long_body},
        {"not found", reply_with(404, "no such path"), false, 404, 1610, ""},
        {"server error", reply_with(500, "boom"), false, 500, 1610, ""},
        {"redirect not followed", redirect, false, 302, 1610, ""},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway gateway;
        gateway.reply(c.reply);
        ExchangeReply reply;
        EXPECT_EQ(post_form(direct_to(gateway), kForm, reply), c.ok);
        EXPECT_EQ(reply.http_status, c.status);
        EXPECT_EQ(reply.error_code, c.error);
        EXPECT_EQ(reply.text.size(), c.text.size());
        EXPECT_TRUE(reply.text == c.text);
        EXPECT_EQ(gateway.request_count(), 1u);  // never sent again
    }
}

TEST(ExchangeOutcome, BodyBrokenOffAfterOkKeepsTheStatusAndFailsTheRead) {
    FakeGateway gateway;
    gateway.reply(test::reset_mid_body(std::string(10000, 'x'), 3000));
    ExchangeReply reply;
    EXPECT_FALSE(post_form(direct_to(gateway), kForm, reply));
    EXPECT_EQ(reply.http_status, 200);
    EXPECT_NE(reply.error_code, 0);
    EXPECT_NE(reply.error_code, protocol::kErrorNoExchange);
    EXPECT_TRUE(reply.text.empty());
    // A failed exchange never reports 200.
    EXPECT_EQ(report_exchange_failure(reply).result_code, reply.error_code);
}

TEST(ExchangeOutcome, ReplyBrokenOffInItsHeadersIsAFailedSend) {
    // No whole response arrived, so there is no status to report, and a
    // half-sent 407 is no reason to send again.
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"status line only", "HTTP/1.1 200 OK\r\n"},
        {"inside a header", "HTTP/1.1 200 OK\r\nContent-Le"},
        {"407 inside a header", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Auth"},
        {"after a whole 100 block", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawReplyServer server(c.bytes);
        ConnectionSettings settings = direct_to("127.0.0.1", server.port());
        settings.proxy_username = "puser";
        settings.proxy_password = "ppass";
        ExchangeReply reply;
        EXPECT_FALSE(post_form(settings, kForm, reply));
        EXPECT_EQ(reply.http_status, 0);
        EXPECT_NE(reply.error_code, 0);
        EXPECT_NE(reply.error_code, protocol::kErrorNoExchange);
        EXPECT_TRUE(reply.text.empty());
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(report_exchange_failure(reply).text,
                  "(" + std::to_string(reply.error_code) +
                      "): Please ensure you are connected to the Internet.");
    }
}

TEST(ExchangeOutcome, UnreachableHostGivesThePlatformErrorCode) {
    ExchangeReply reply;
    EXPECT_FALSE(post_form(direct_to("127.0.0.1", closed_port()), kForm, reply));
    EXPECT_EQ(reply.http_status, 0);
    EXPECT_NE(reply.error_code, 0);
    EXPECT_NE(reply.error_code, protocol::kErrorNoExchange);
    EXPECT_TRUE(reply.text.empty());
}

// The time-out set for one test, the previous one back afterwards.
class ExchangeTimeout {
  public:
    explicit ExchangeTimeout(uint32_t milliseconds) : previous_(exchange_timeout_ms()) {
        set_exchange_timeout_ms(milliseconds);
    }
    ~ExchangeTimeout() { set_exchange_timeout_ms(previous_); }

  private:
    uint32_t previous_;
};

// A wait for data ends once nothing has arrived for the whole time-out, at
// whatever stage the reply stalled; the status is kept when it had arrived.
TEST(ExchangeOutcome, AStallEndsByTheTimeoutAtItsStage) {
    constexpr uint32_t kTimeoutMs = 2000;
    const ExchangeTimeout timeout(kTimeoutMs);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int http_status;
    };
    const Case cases[] = {
        {"nothing after the request", "", 0},
        {"part of the head", "HTTP/1.1 200 OK\r\nContent-Le", 0},
        {"the head", head, 200},
        {"part of the body", head + "half of it", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawReplyServer server(c.bytes, RawReplyServer::End::kHold);
        ExchangeReply reply;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(post_form(direct_to("127.0.0.1", server.port()), kForm, reply));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        EXPECT_EQ(reply.http_status, c.http_status);
        EXPECT_EQ(reply.error_code, static_cast<int32_t>(net::kErrorInternetTimeout));
        EXPECT_TRUE(reply.text.empty());
        EXPECT_EQ(server.connections(), 1);
        // Not before the time-out, and not a window of seconds after it:
        // the stall is looked at about once a second.
        EXPECT_GE(waited, kTimeoutMs);
        EXPECT_LT(waited, kTimeoutMs + 2000);
    }
}

// The time-out bounds each wait, not the average speed: a reply that comes
// slower than a byte a second, but never pauses for the whole time-out,
// arrives whole.
TEST(ExchangeOutcome, ASlowReplyThatNeverStallsArrives) {
    const ExchangeTimeout timeout(2000);
    RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nslowly",
                          RawReplyServer::End::kClose, std::chrono::milliseconds(1500));
    ExchangeReply reply;
    EXPECT_TRUE(post_form(direct_to("127.0.0.1", server.port()), kForm, reply));
    EXPECT_EQ(reply.http_status, 200);
    EXPECT_EQ(reply.error_code, 0);
    EXPECT_EQ(reply.text, "slowly");
}

// A process out of file descriptors cannot open the connection: the export
// says so with the platform's code for too many open files, not as a host
// that refused the connection.
// What an export reports ("ok result_code") from a child process whose file
// descriptors are all in use.
std::string credits_without_descriptors(const std::string& host, int port) {
    // The child closes the idle connections it inherits, which would give
    // it descriptors back.
    net::ConnectionPool::process().close_idle();
    int report[2];
    if (pipe(report) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        // Lowered a little above what is open, then filled.
        close(report[0]);
        test::Records records(host, port);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 256;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(2);
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        const SMSAPI_BOOL ok =
            smsapi_getcredits(&records.network, &records.account, &records.response);
        const std::string line =
            std::to_string(ok) + " " + std::to_string(records.response.result_code);
        const ssize_t written = write(report[1], line.data(), line.size());
        _exit(written == static_cast<ssize_t>(line.size()) ? 0 : 3);
    }
    close(report[1]);
    std::string line;
    char chunk[256];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;)
        line.append(chunk, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with status " + std::to_string(status);
    return line;
}

// A process out of file descriptors cannot open the connection: the export
// says so with the platform's code for too many open files
// (ERROR_TOO_MANY_OPEN_FILES), not as a host that refused the connection.
TEST(ExchangeOutcome, NoDescriptorLeftGivesTooManyOpenFiles) {
    FakeGateway gateway;
    gateway.reply(reply_with(200, "1"));
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(credits_without_descriptors(host, gateway.port()), "0 4");
    }
    EXPECT_EQ(gateway.request_count(), 0u);
}

// --- hostile replies ------------------------------------------------------

// Header lines "X-Filler-N: ..." of about `total` bytes in all.
std::string filler_headers(std::size_t total) {
    std::string headers;
    for (int n = 0; headers.size() < total; ++n)
        headers += "X-Filler-" + std::to_string(n) + ": " + std::string(100, 'f') + "\r\n";
    return headers;
}

TEST(ExchangeHostile, MalformedRepliesGiveTheirPlatformCodes) {
    const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    struct HostileCase {
        const char* name;
        std::string bytes;
        RawReplyServer::End end;
        bool ok;
        int32_t status;
        int32_t error;
        std::string text;
    };
    using End = RawReplyServer::End;
    const HostileCase cases[] = {
        {"garbage status line", "garbage\r\n\r\nok", End::kClose, false, 0, 12152, ""},
        {"no status line (HTTP/0.9)", "1234.5", End::kClose, false, 0, 12152, ""},
        {"version HTTP/0.9", "HTTP/0.9 200 OK\r\nContent-Length: 2\r\n\r\nok", End::kClose, false,
         0, 12152, ""},
        {"no status code", "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok", End::kClose, false, 0,
         12152, ""},
        {"status 99999", "HTTP/1.1 99999 Big\r\nContent-Length: 2\r\n\r\nok", End::kClose, false, 0,
         12152, ""},
        {"status -200", "HTTP/1.1 -200 OK\r\nContent-Length: 2\r\n\r\nok", End::kClose, false, 0,
         12152, ""},
        {"one header line of 1 MB", ok_head + "X-Big: " + std::string(1 << 20, 'b') + "\r\n\r\nok",
         End::kClose, false, 0, 12152, ""},
        {"headers over 300 KB", ok_head + filler_headers(310 * 1024) + "\r\nok", End::kClose, false,
         0, 12152, ""},
        {"closed without a reply", "", End::kClose, false, 0, 12152, ""},
        {"reset without a reply", "", End::kReset, false, 0, 12031, ""},
        {"body cut off", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", End::kClose, false,
         200, 12030, ""},
        {"chunked body cut off",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", End::kClose, false,
         200, 12030, ""},
        {"reset in the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", End::kReset,
         false, 200, 12031, ""},
        {"100-continue first", "HTTP/1.1 100 Continue\r\n\r\n" + ok_head + "\r\nok", End::kClose,
         true, 200, 0, "ok"},
        // A gateway that asks for proxy credentials without a proxy gets the
        // request once: credentials can only ever go to a proxy.
        {"direct 407",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
         "realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
         End::kClose, false, 407, 1610, ""},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawReplyServer server(c.bytes, c.end);
        ConnectionSettings settings = direct_to("127.0.0.1", server.port());
        settings.proxy_username = "puser";
        settings.proxy_password = "ppass";
        ExchangeReply reply;
        EXPECT_EQ(post_form(settings, kForm, reply), c.ok);
        EXPECT_EQ(reply.http_status, c.status);
        EXPECT_EQ(reply.error_code, c.error);
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(server.connections(), 1);
        for (const std::string& request : server.requests())
            EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos);
    }
}

// A 200 reply longer than any gateway's is refused before it fills the
// memory, whether it never ends or announces such a length.
TEST(ExchangeHostile, AReplyBeyondAnyGatewaysSizeIsRefused) {
    {
        SCOPED_TRACE("endless");
        FakeGateway gateway;
        gateway.reply(test::endless(std::string(64 * 1024, 'x')));
        ExchangeReply reply;
        EXPECT_FALSE(post_form(direct_to(gateway), kForm, reply));
        EXPECT_EQ(reply.http_status, 200);
        EXPECT_EQ(reply.error_code, 12152);
        EXPECT_EQ(reply.text, "");
    }
    {
        SCOPED_TRACE("announced");
        RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: " +
                              std::to_string(net::kMaxReplyBytes + 1) + "\r\n\r\nshort");
        ExchangeReply reply;
        EXPECT_FALSE(post_form(direct_to("127.0.0.1", server.port()), kForm, reply));
        EXPECT_EQ(reply.http_status, 200);
        EXPECT_EQ(reply.error_code, 12152);
        EXPECT_EQ(reply.text, "");
    }
}

// --- proxy authentication ------------------------------------------------

struct ProxyCase {
    const char* name;
    std::string username;
    std::string password;
    bool always_demand;
    std::size_t sends;
    bool ok;
    int32_t status;
    int32_t error;
};

TEST(ExchangeProxy, AnswersA407WithTheStoredCredentialsAtMostThreeTimes) {
    const ProxyCase cases[] = {
        {"good credentials", "puser", "ppass", false, 2, true, 200, 0},
        {"wrong password", "puser", "wrong", false, 4, false, 407, 1610},
        {"proxy never satisfied", "puser", "ppass", true, 4, false, 407, 1610},
        {"no user name", "", "ppass", false, 1, false, 407, 1610},
        {"no password", "puser", "", false, 1, false, 407, 1610},
    };
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway gateway;
        gateway.reply(reply_with(200, "42"));
        AuthProxy proxy("puser", "ppass");
        proxy.always_demand_auth(c.always_demand);
        ExchangeReply reply;
        EXPECT_EQ(post_form(through(proxy, gateway, c.username, c.password), kForm, reply), c.ok);
        EXPECT_EQ(reply.http_status, c.status);
        EXPECT_EQ(reply.error_code, c.error);
        EXPECT_EQ(reply.text, c.ok ? "42" : "");
        EXPECT_EQ(proxy.request_count(), c.sends);
        EXPECT_EQ(gateway.request_count(), c.ok ? 1u : 0u);

        std::vector<test::ProxiedRequest> seen = proxy.requests();
        ASSERT_FALSE(seen.empty());
        // The first send offers no credentials; the proxy has to ask.
        EXPECT_EQ(seen.front().proxy_authorization, "");
        for (const test::ProxiedRequest& request : seen) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.target, "http://127.0.0.1:" + std::to_string(gateway.port()) +
                                          protocol::kPathCredits);
            EXPECT_EQ(request.authorization, "");
            EXPECT_EQ(request.body, kForm.body);
        }
        for (const test::RecordedRequest& request : gateway.requests()) {
            EXPECT_FALSE(request.has_header("Authorization"));
            EXPECT_FALSE(request.has_header("Proxy-Authorization"));
        }
    }
}

// The connection that carried the proxy credentials is closed as its call
// ends (an idle one would keep libcurl's copies of them for as long as the
// process runs): the next call sends them on a connection of its own.
TEST(ExchangeProxy, NoConnectionThatCarriedCredentialsIsKept) {
    net::ConnectionPool::process().close_idle();
    FakeGateway gateway;
    gateway.reply(reply_with(200, "42"));
    AuthProxy proxy("puser", "ppass");
    for (int call = 0; call < 2; ++call) {
        ExchangeReply reply;
        ASSERT_TRUE(post_form(through(proxy, gateway, "puser", "ppass"), kForm, reply))
            << reply.error_code;
    }
    std::set<int> with_credentials;
    std::size_t answered = 0;
    for (const test::ProxiedRequest& request : proxy.requests()) {
        if (!request.proxy_authorization.empty()) {
            with_credentials.insert(request.client_port);
            ++answered;
        }
    }
    EXPECT_EQ(answered, 2u);
    EXPECT_EQ(with_credentials.size(), 2u);
    EXPECT_LE(net::ConnectionPool::process().idle_count(), 1u);  // the one the 407 came on
}

// Calls one after another on different routes: each goes its own way,
// never over a connection an earlier call made for another route.
TEST(ExchangeProxy, EachCallTakesItsOwnRoute) {
    FakeGateway gateway;
    gateway.reply(reply_with(200, "42"));
    AuthProxy proxy_a("puser", "ppass");
    AuthProxy proxy_b("puser", "ppass");
    const ConnectionSettings direct = direct_to(gateway);
    ConnectionSettings nothing_listens = through(proxy_a, gateway, "puser", "ppass");
    nothing_listens.proxy_port = closed_port();
    struct Step {
        const char* name;
        ConnectionSettings settings;
        int32_t error_code;
        std::size_t gateway_total, a_total, b_total;  // requests each has seen so far
    };
    const Step steps[] = {
        {"direct", direct, 0, 1, 0, 0},
        {"proxy A", through(proxy_a, gateway, "puser", "ppass"), 0, 2, 2, 0},
        {"proxy B", through(proxy_b, gateway, "puser", "ppass"), 0, 3, 2, 2},
        {"a proxy where nothing listens", nothing_listens,
         static_cast<int32_t>(net::kErrorInternetCannotConnect), 3, 2, 2},
        {"direct again", direct, 0, 4, 2, 2},
        {"proxy A without credentials", through(proxy_a, gateway, "", ""),
         protocol::kErrorNoExchange, 4, 3, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ExchangeReply reply;
        post_form(step.settings, kForm, reply);
        EXPECT_EQ(reply.error_code, step.error_code);
        EXPECT_EQ(gateway.request_count(), step.gateway_total);
        EXPECT_EQ(proxy_a.request_count(), step.a_total);
        EXPECT_EQ(proxy_b.request_count(), step.b_total);
    }
}

TEST(ExchangeProxy, HttpsDoesNotUseTheHttpSchemeProxy) {
    test::TlsFiles files = test::shared_ca().valid();
    FakeGateway gateway(kFixedHost, kHttpsPort, &files);
    gateway.reply(reply_with(200, "secure"));
    AuthProxy proxy("puser", "ppass");
    ConnectionSettings settings = through(proxy, gateway, "puser", "ppass");
    settings.use_https = 1;
    settings.server_port = 5567;  // ignored for HTTPS

    ExchangeReply reply;
    EXPECT_TRUE(post_form(settings, kForm, reply));
    EXPECT_EQ(reply.text, "secure");
    EXPECT_EQ(proxy.request_count(), 0u);
    ASSERT_EQ(gateway.request_count(), 1u);
    EXPECT_EQ(gateway.last_request().port, kHttpsPort);
}

// The proxy variables of the environment: direct access and the named proxy
// ignore them, so neither a proxy nor a bypass list can be slipped in.
class ProxyEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    static constexpr std::array<const char*, 8> kNames{"http_proxy", "https_proxy", "HTTPS_PROXY",
                                                       "all_proxy",  "ALL_PROXY",   "no_proxy",
                                                       "NO_PROXY",   "HTTP_PROXY"};

    void clear_all() {
        for (const char* name : kNames)
            unsetenv(name);
    }

  private:
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(ProxyEnvironment, NamedProxyIsUsedWhateverNoProxySays) {
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    FakeGateway gateway;
    gateway.reply(reply_with(200, "via proxy"));
    AuthProxy proxy("puser", "ppass");
    ExchangeReply reply;
    EXPECT_TRUE(post_form(through(proxy, gateway, "puser", "ppass"), kForm, reply));
    EXPECT_EQ(reply.text, "via proxy");
    EXPECT_EQ(proxy.request_count(), 2u);  // the challenge, then the answer
}

TEST_F(ProxyEnvironment, DirectAccessIgnoresTheProxyVariables) {
    AuthProxy proxy("puser", "ppass");
    std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
    setenv("http_proxy", url.c_str(), 1);
    setenv("ALL_PROXY", url.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    FakeGateway gateway;
    gateway.reply(reply_with(200, "direct"));
    ExchangeReply reply;
    EXPECT_TRUE(post_form(direct_to(gateway), kForm, reply));
    EXPECT_EQ(reply.text, "direct");
    EXPECT_EQ(proxy.request_count(), 0u);
}

// The raw server closes the connection after each reply, and says so: a
// connection kept for the next send would race that close.
const char kProxyDemand[] =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
    "realm=\"p\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char kGoodProxyAuthorization[] =
    "Proxy-Authorization: Basic cHVzZXI6cHBhc3M=";  // puser:ppass

// Sends of one exchange as a raw server saw them: the first carries no
// credentials, each later one the stored ones.
void expect_credential_loop(const RawReplyServer& server, std::size_t sends,
                            const std::string& request_line) {
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), sends);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].compare(0, request_line.size(), request_line), 0) << requests[i];
        EXPECT_EQ(requests[i].find(kGoodProxyAuthorization) != std::string::npos, i > 0);
    }
}

// The settings with `access_type`, a proxy on the loopback port and the
// credentials kGoodProxyAuthorization carries.
ConnectionSettings with_loopback_proxy(ConnectionSettings settings, int32_t access_type,
                                       int proxy_port) {
    settings.access_type = access_type;
    settings.proxy_host = "127.0.0.1";
    settings.proxy_port = proxy_port;
    settings.proxy_username = "puser";
    settings.proxy_password = "ppass";
    return settings;
}

TEST_F(ProxyEnvironment, ARealProxyThatKeepsAskingSeesFourSends) {
    const std::string gateway = "http://127.0.0.1:5999" + std::string(protocol::kPathCredits);
    struct Case {
        const char* name;
        int32_t access_type;
        const char* variable;  // set to the proxy's URL, for the system settings
    };
    for (const Case& c :
         {Case{"named proxy", 3, nullptr}, Case{"system http_proxy", 0, "http_proxy"},
          Case{"system all_proxy", 0, "ALL_PROXY"}}) {
        SCOPED_TRACE(c.name);
        RawReplyServer server(kProxyDemand);
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
        clear_all();
        if (c.variable != nullptr)
            setenv(c.variable, url.c_str(), 1);
        ConnectionSettings settings =
            with_loopback_proxy(direct_to("127.0.0.1", 5999), c.access_type, server.port());
        ExchangeReply reply;
        EXPECT_FALSE(post_form(settings, kForm, reply));
        EXPECT_EQ(reply.http_status, 407);
        EXPECT_EQ(reply.error_code, 1610);
        expect_credential_loop(server, 4, "POST " + gateway + " HTTP/1.1");
    }
}

TEST_F(ProxyEnvironment, A407WithoutAProxyIsNotAnswered) {
    // The gateway itself demands proxy credentials: one send, whatever the settings.
    test::TlsFiles files = test::shared_ca().valid();
    FakeGateway tls_gateway(kFixedHost, kHttpsPort, &files);
    test::Reply demand = reply_with(407, "");
    demand.headers = {{"Proxy-Authenticate", "Basic realm=\"g\""}};
    tls_gateway.reply(demand);
    FakeGateway gateway;
    gateway.reply(demand);
    AuthProxy unused("puser", "ppass");
    struct Case {
        const char* name;
        int32_t access_type;
        bool https;
        const char* variable;  // set to an unused proxy that must not matter
    };
    const Case cases[] = {
        {"direct", 1, false, "http_proxy"},
        {"HTTPS past an http-scheme proxy list", 3, true, nullptr},
        {"system settings without a proxy", 0, false, nullptr},
        {"system settings with a proxy for HTTPS only", 0, false, "https_proxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_all();
        if (c.variable != nullptr)
            setenv(c.variable, ("http://127.0.0.1:" + std::to_string(unused.port())).c_str(), 1);
        FakeGateway& target = c.https ? tls_gateway : gateway;
        target.clear();
        ConnectionSettings settings =
            with_loopback_proxy(direct_to(target), c.access_type, unused.port());
        settings.use_https = c.https ? 1 : 0;
        ExchangeReply reply;
        EXPECT_FALSE(post_form(settings, kForm, reply));
        EXPECT_EQ(reply.http_status, 407);
        EXPECT_EQ(reply.error_code, 1610);
        EXPECT_EQ(target.request_count(), 1u);
        EXPECT_FALSE(target.last_request().has_header("Proxy-Authorization"));
        EXPECT_EQ(unused.request_count(), 0u);
    }
}

TEST_F(ProxyEnvironment, TheTunnelsDemandIsAnsweredLikeAPlainOne) {
    // HTTPS through the system's proxy: its 407 to CONNECT reaches the
    // exchange as status 407 and gets the stored credentials.
    const std::string connect = std::string("CONNECT ") + kFixedHost + ":443 HTTP/1.1";
    for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
        SCOPED_TRACE(variable);
        RawReplyServer server(kProxyDemand);
        clear_all();
        setenv(variable, ("http://127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
        ConnectionSettings settings = direct_to(kFixedHost, 80);
        settings.access_type = net::kOpenTypePreconfig;
        settings.use_https = 1;
        settings.proxy_username = "puser";
        settings.proxy_password = "ppass";
        ExchangeReply reply;
        EXPECT_FALSE(post_form(settings, kForm, reply));
        EXPECT_EQ(reply.http_status, 407);
        EXPECT_EQ(reply.error_code, 1610);
        expect_credential_loop(server, 4, connect);
    }

    // The test proxy, with wrong credentials, then without any.
    AuthProxy proxy("puser", "right");
    clear_all();
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    for (const auto& [username, sends] : {std::pair<const char*, std::size_t>{"puser", 4},
                                          std::pair<const char*, std::size_t>{"", 1}}) {
        SCOPED_TRACE(username);
        proxy.clear();
        ConnectionSettings settings = direct_to(kFixedHost, 80);
        settings.access_type = net::kOpenTypePreconfig;
        settings.use_https = 1;
        settings.proxy_username = username;
        settings.proxy_password = "ppass";
        ExchangeReply reply;
        EXPECT_FALSE(post_form(settings, kForm, reply));
        EXPECT_EQ(reply.http_status, 407);
        EXPECT_EQ(reply.error_code, 1610);
        std::vector<test::ProxiedRequest> seen = proxy.requests();
        ASSERT_EQ(seen.size(), sends);
        for (const test::ProxiedRequest& request : seen) {
            EXPECT_EQ(request.method, "CONNECT");
            EXPECT_EQ(request.target, std::string(kFixedHost) + ":443");
            EXPECT_FALSE(request.authorised);
        }
    }
}

// --- TLS -----------------------------------------------------------------

// A second CA in a directory of its own, which the library does not trust
// unless a test adds it.
class OtherCa {
  public:
    OtherCa() {
        char pattern[] = "/tmp/qlgate32-other-ca-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        directory_ = pattern;
        ca_ = std::make_unique<test::TestCa>(directory_);
    }
    ~OtherCa() {
        ca_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    test::TestCa& ca() { return *ca_; }
    const std::string& directory() const { return directory_; }

  private:
    std::string directory_;
    std::unique_ptr<test::TestCa> ca_;
};

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ExchangeReply https_call(const test::TlsFiles& files) {
    FakeGateway gateway(kFixedHost, kHttpsPort, &files);
    gateway.reply(reply_with(200, "secure"));
    ConnectionSettings settings = direct_to(kFixedHost, 80);
    settings.use_https = 1;
    ExchangeReply reply;
    post_form(settings, kForm, reply);
    return reply;
}

TEST(ExchangeTls, CertificatesAreValidated) {
    struct TlsCase {
        const char* name;
        test::TlsFiles files;
        bool ok;
        int32_t error;
    };
    test::TestCa& ca = test::shared_ca();
    OtherCa other;
    // The valid case runs first: the refusals after it are decided by the
    // trust store the process keeps from then on.
    const TlsCase cases[] = {
        {"valid", ca.valid(), true, 0},
        {"expired", ca.expired(), false, net::kErrorInternetCertDateInvalid},
        {"issued for another host", ca.wrong_host(), false, net::kErrorInternetCertNameInvalid},
        {"signed by an untrusted CA", other.ca().valid(), false, net::kErrorInternetInvalidCa},
        {"valid, again", ca.valid(), true, 0},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway gateway(kFixedHost, kHttpsPort, &c.files);
        gateway.reply(reply_with(200, "secure"));
        ConnectionSettings settings = direct_to(kFixedHost, 80);
        settings.use_https = 1;
        ExchangeReply reply;
        EXPECT_EQ(post_form(settings, kForm, reply), c.ok);
        EXPECT_EQ(reply.text, c.ok ? "secure" : "");
        EXPECT_EQ(gateway.request_count(), c.ok ? 1u : 0u);
        if (c.ok)
            continue;
        EXPECT_EQ(reply.http_status, 0);
        EXPECT_EQ(reply.error_code, c.error);
    }
}

// The trust store is read once, but read again when it changes on disk or
// another file is named.
TEST(ExchangeTls, AChangedTrustStoreIsUsedByTheNextCall) {
    const std::string saved = std::getenv("SSL_CERT_FILE");
    OtherCa other;
    const test::TlsFiles files = other.ca().valid();
    const std::string trust_file = other.directory() + "/trust.pem";
    {
        std::ofstream out(trust_file, std::ios::binary);
        out << file_text(test::shared_ca().ca_file());
    }
    setenv("SSL_CERT_FILE", trust_file.c_str(), 1);

    EXPECT_EQ(https_call(files).error_code, net::kErrorInternetInvalidCa);
    {
        std::ofstream out(trust_file, std::ios::binary | std::ios::app);
        out << file_text(other.ca().ca_file());
    }
    ExchangeReply trusted = https_call(files);
    EXPECT_EQ(trusted.error_code, 0);
    EXPECT_EQ(trusted.text, "secure");

    setenv("SSL_CERT_FILE", saved.c_str(), 1);  // the first file again
    EXPECT_EQ(https_call(files).error_code, net::kErrorInternetInvalidCa);
    EXPECT_EQ(https_call(test::shared_ca().valid()).text, "secure");

    // A file that cannot be read fails the call as it always did, and is
    // read once it exists.
    const std::string later = other.directory() + "/later.pem";
    setenv("SSL_CERT_FILE", later.c_str(), 1);
    EXPECT_EQ(https_call(files).error_code, net::kErrorInternetSecureFailure);
    {
        std::ofstream out(later, std::ios::binary);
        out << file_text(other.ca().ca_file());
    }
    EXPECT_EQ(https_call(files).text, "secure");
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
}

// --- connections kept between calls ---------------------------------------

// A gateway of either scheme (HTTPS on 443) answering "12.5", records
// pointed at it, and no idle connection in the process to begin with.
struct GatewayOfScheme {
    GatewayOfScheme(bool https, const test::TlsFiles& files)
        : gateway(https ? kFixedHost : "127.0.0.1", https ? kHttpsPort : 0,
                  https ? &files : nullptr),
          records(gateway.host(), gateway.port()) {
        net::ConnectionPool::process().close_idle();
        gateway.reply(reply_with(200, "12.5"));
        records.network.use_https = https ? 1 : 0;
    }
    // The connections the gateway saw: one client port each.
    std::size_t connections() const {
        std::set<int> ports;
        for (const test::RecordedRequest& request : gateway.requests())
            ports.insert(request.client_port);
        return ports.size();
    }

    FakeGateway gateway;
    test::Records records;
};

// Runs `body` against a gateway of each scheme in turn.
void on_each_scheme(const std::function<void(GatewayOfScheme&)>& body) {
    const test::TlsFiles files = test::shared_ca().valid();
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        GatewayOfScheme on(https, files);
        body(on);
    }
}

// Mixed exports on one route, one after another: the server sees every
// request arrive over one connection, HTTP and HTTPS.
TEST(ExchangeConnections, CallsOnOneRouteShareOneConnection) {
    on_each_scheme([](GatewayOfScheme& on) {
        test::Records& records = on.records;
        SMSAPI_MESSAGEINFO message;
        smsapi_initialize_defaults(&message, sizeof message);
        message.msisdn = "15555550100";
        test::set_text(message.message, "Hello");
        SMSAPI_BATCHITEM items[2] = {};
        for (SMSAPI_BATCHITEM& item : items) {
            test::set_text(item.msisdn, "15555550101");
            test::set_text(item.message, "Hi");
        }
        SMSAPI_BATCHINFO batch;
        smsapi_initialize_defaults(&batch, sizeof batch);
        batch.items = items;
        batch.item_count = 2;
        test::Records& r = records;
        const std::function<SMSAPI_BOOL()> calls[] = {
            [&] { return smsapi_getcredits(&r.network, &r.account, &r.response); },
            [&] { return smsapi_sendsms(&r.network, &r.account, &message, &r.response); },
            [&] { return smsapi_sendbatch(&r.network, &r.account, &batch, &r.response); },
            [&] { return smsapi_getreport(&r.network, &r.account, 7, &r.response); },
            [&] { return smsapi_getinbox(&r.network, &r.account, 0, &r.response); },
        };  // as many as the gateway serves on one connection
        for (const auto& call : calls) {
            records.resize_buffer(4096);
            EXPECT_EQ(call(), 1);
            EXPECT_EQ(records.response.result_code, 200) << &call - calls;
        }
        EXPECT_EQ(on.gateway.request_count(), std::size(calls));
        EXPECT_EQ(on.connections(), 1u);
    });
}

// Calls on seven routes, twice round: every connection carries the requests
// of one route only (a proxy's, with or without credentials), and each route
// keeps its one connection, except that one that carried credentials is
// closed with its call. A plain request to the HTTPS port fails, never
// riding the TLS connection to it.
TEST(ExchangeConnections, NoConnectionServesTwoRoutes) {
    net::ConnectionPool::process().close_idle();
    const std::string saved_trust = std::getenv("SSL_CERT_FILE");
    OtherCa other;  // for its directory
    const std::string same_ca = other.directory() + "/same-ca.pem";
    {
        std::ofstream out(same_ca, std::ios::binary);
        out << file_text(test::shared_ca().ca_file());
    }
    const test::TlsFiles files = test::shared_ca().valid();
    FakeGateway plain;
    plain.reply(reply_with(200, "plain"));
    FakeGateway secure(kFixedHost, kHttpsPort, &files);
    secure.reply(reply_with(200, "secure"));
    AuthProxy proxy_a("puser", "ppass");
    AuthProxy proxy_b("puser", "ppass");
    for (AuthProxy* proxy : {&proxy_a, &proxy_b})
        proxy->set_offsite_reply(200, "proxied");
    // Through a proxy to a host it answers for itself.
    auto proxied = [](const AuthProxy& proxy, const char* username, const char* password) {
        return through(proxy, "gateway.invalid", 5567, username, password);
    };
    ConnectionSettings https = direct_to(kFixedHost, 80);
    https.use_https = 1;
    struct Step {
        const char* name;
        ConnectionSettings settings;
        const char* trust_file;  // SSL_CERT_FILE, null: the test's own
        bool ok;
    };
    const Step steps[] = {
        {"direct", direct_to(plain), nullptr, true},
        {"proxy A", proxied(proxy_a, "puser", "ppass"), nullptr, true},
        {"proxy B", proxied(proxy_b, "puser", "ppass"), nullptr, true},
        {"proxy A without credentials", proxied(proxy_a, "", ""), nullptr, false},
        {"https", https, nullptr, true},
        {"http to the https port", direct_to(kFixedHost, kHttpsPort), nullptr, false},
        {"https, the same CA in another file", https, same_ca.c_str(), true},
    };
    std::map<std::pair<const void*, int>, std::set<std::string>> routes_of_connection;
    std::map<std::string, std::set<std::pair<const void*, int>>> connections_of_route;
    auto seen = [&](const void* server, int client_port, const std::string& route) {
        routes_of_connection[{server, client_port}].insert(route);
        connections_of_route[route].insert({server, client_port});
    };
    for (int round = 0; round < 2; ++round) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            setenv("SSL_CERT_FILE", step.trust_file ? step.trust_file : saved_trust.c_str(), 1);
            for (FakeGateway* gateway : {&plain, &secure})
                gateway->clear();
            for (AuthProxy* proxy : {&proxy_a, &proxy_b})
                proxy->clear();
            ExchangeReply reply;
            EXPECT_EQ(post_form(step.settings, kForm, reply), step.ok) << reply.error_code;
            for (FakeGateway* gateway : {&plain, &secure}) {
                for (const test::RecordedRequest& request : gateway->requests())
                    seen(gateway, request.client_port, step.name);
            }
            for (AuthProxy* proxy : {&proxy_a, &proxy_b}) {
                for (const test::ProxiedRequest& request : proxy->requests()) {
                    seen(proxy, request.client_port,
                         std::string(proxy == &proxy_a ? "proxy A" : "proxy B") +
                             (request.proxy_authorization.empty() ? " without" : " with") +
                             " credentials");
                }
            }
        }
    }
    setenv("SSL_CERT_FILE", saved_trust.c_str(), 1);
    for (const auto& [connection, routes] : routes_of_connection)
        EXPECT_EQ(routes.size(), 1u) << *routes.begin() << " shares its connection";
    // A connection that carried proxy credentials is not kept: one per round.
    for (const auto& [route, connections] : connections_of_route) {
        const bool with_credentials = route.find(" with credentials") != std::string::npos;
        EXPECT_EQ(connections.size(), with_credentials ? 2u : 1u) << route;
    }
    EXPECT_EQ(connections_of_route.size(), 7u);  // the failing plain request got no route
}

// The server closes the kept connection while it is idle, before the time
// its Keep-Alive header says: the next call opens another without the caller
// seeing an error, and sends once.
TEST(ExchangeConnections, AnIdleConnectionTheServerClosedIsReplacedUnseen) {
    on_each_scheme([](GatewayOfScheme& on) {
        test::Reply reply = reply_with(200, "12.5");
        reply.headers = {{"Keep-Alive", "timeout=9"}};
        on.gateway.reply(reply);
        test::Records& records = on.records;
        for (int call = 0; call < 2; ++call) {
            EXPECT_EQ(smsapi_getcredits(&records.network, &records.account, &records.response), 1);
            EXPECT_EQ(records.response.result_code, 200);
            // Past the gateway's keep-alive time-out of one second.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        EXPECT_EQ(on.gateway.request_count(), 2u);
        EXPECT_EQ(on.connections(), 2u);
    });
}

// The gateway reads the second request on the kept connection whole and
// closes it without an answer, as one that took the submission and then
// failed: the call says the connection was reset, and the request is not
// sent again on a new connection.
TEST(ExchangeConnections, ARequestTheKeptConnectionTookIsNotSentAgain) {
    net::ConnectionPool::process().close_idle();
    test::KeepAliveServer gateway(2);
    test::Records records("127.0.0.1", gateway.port());
    SMSAPI_MESSAGEINFO message;
    smsapi_initialize_defaults(&message, sizeof message);
    message.msisdn = "15555550100";
    test::set_text(message.message, "Hello");
    smsapi_sendsms(&records.network, &records.account, &message, &records.response);
    EXPECT_EQ(smsapi_sendsms(&records.network, &records.account, &message, &records.response), 0);
    EXPECT_EQ(records.response.result_code, 12031);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gateway.requests(), 2);
    EXPECT_EQ(gateway.connections(), 1);
}

// A child of fork() never uses its parent's connections: its first call
// opens its own, and the parent's call after it still uses the one it kept.
TEST(ExchangeConnections, AForkedChildOpensItsOwnConnection) {
    net::ConnectionPool::process().close_idle();
    FakeGateway gateway;
    gateway.reply(reply_with(200, "12.5"));
    test::Records records(gateway.host(), gateway.port());
    auto credits = [&records] {
        return smsapi_getcredits(&records.network, &records.account, &records.response) == 1 &&
               records.response.result_code == 200;
    };
    ASSERT_TRUE(credits());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(credits() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(credits());

    const std::vector<test::RecordedRequest> requests = gateway.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].client_port, requests[0].client_port);  // the child's own
    EXPECT_EQ(requests[2].client_port, requests[0].client_port);  // the parent's, kept
}

struct OpenSocket {
    bool inherited;  // no close-on-exec
    int family;
    int local_port;  // of an AF_INET socket
};

// This process's sockets by inode.
std::map<ino_t, OpenSocket> open_sockets() {
    std::map<ino_t, OpenSocket> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        sockets[info.st_ino] = OpenSocket{(fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0,
                                          address.sin_family, ntohs(address.sin_port)};
    }
    return sockets;
}

// The inodes of the sockets a program started by exec() holds.
std::set<ino_t> sockets_of_a_child() {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl("/bin/ls", "ls", "-l", "/proc/self/fd/", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string listing;
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
        listing.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listing;
    std::set<ino_t> inodes;
    const std::string mark = "socket:[";
    for (std::size_t at = listing.find(mark); at != std::string::npos;
         at = listing.find(mark, at + 1)) {
        inodes.insert(std::strtoull(listing.c_str() + at + mark.size(), nullptr, 10));
    }
    return inodes;
}

// A program the host starts after its calls (as system() does) holds none of
// the library's descriptors: neither the kept connections nor libcurl's own
// sockets, over HTTP and HTTPS.
TEST(ExchangeConnections, AProgramTheHostStartsKeepsNoDescriptorOfTheLibrary) {
    on_each_scheme([](GatewayOfScheme& on) {
        const std::map<ino_t, OpenSocket> before = open_sockets();
        ASSERT_EQ(smsapi_getcredits(&on.records.network, &on.records.account, &on.records.response),
                  1);
        ASSERT_EQ(net::ConnectionPool::process().idle_count(), 1u);
        const std::map<ino_t, OpenSocket> now = open_sockets();
        std::size_t of_the_library = 0;
        for (const auto& [inode, socket] : now) {
            // The gateway's end of the connection is the test's own.
            if (before.count(inode) == 0 && socket.local_port != on.gateway.port())
                ++of_the_library;
        }
        EXPECT_GE(of_the_library, 3u);  // the connection and libcurl's socket pair
        for (ino_t inode : sockets_of_a_child()) {
            const auto it = now.find(inode);
            ASSERT_NE(it, now.end()) << inode;
            EXPECT_TRUE(before.count(inode) == 1 || it->second.local_port == on.gateway.port())
                << "the child holds socket " << inode << " of family " << it->second.family;
        }
    });
}

}  // namespace
}  // namespace qlgate
