// The proxy cases through a real proxy (squid with Basic authentication):
// the credential loop, and what reaches the gateway once squid has added its
// own headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_gateway.h"
#include "support/loopback_addresses.h"
#include "support/squid_proxy.h"
#include "support/test_ca.h"
#include "transport/exchange.h"
#include "transport/protocol.h"

namespace qlgate {
namespace {

using test::FakeGateway;
using test::reply_with;
using test::SquidProxy;

// Posts forms with post_form through one shared squid to a fake gateway, then compares three views
// of the exchange: the reply the client got, the requests squid logged, and the requests the
// gateway recorded. named() builds settings that point at both servers, and logged_statuses()
// reads back squid's side. The proxy and its log outlive a single test, so the log has to be
// cleared before sends are counted. The gateways belong to the tests, which set the answer before
// they post. The last two tests take the proxy from environment variables, which they remove again
// once the posts are done.
const FormRequest kForm{"username=user&password=secret", protocol::kPathCredits};

class Squid : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { squid_ = std::make_unique<SquidProxy>("puser", "ppass"); }
    static void TearDownTestSuite() { squid_.reset(); }
    // Entries left by an earlier test would otherwise be counted among the last requests that
    // logged_statuses() asks for.
    void SetUp() override { squid_->clear(); }

    // Reads squid_, so it works only between SetUpTestSuite and TearDownTestSuite. It sets up a
    // named proxy over plain HTTP; tests that need the system proxy or HTTPS change the returned
    // copy.
    static ConnectionSettings named(const FakeGateway& gateway, const std::string& username,
                                    const std::string& password) {
        ConnectionSettings settings;
        settings.access_type = net::kOpenTypeProxy;
        settings.proxy_host = squid_->host();
        settings.proxy_port = squid_->port();
        settings.proxy_username = username;
        settings.proxy_password = password;
        settings.server_host = gateway.host();
        settings.server_port = gateway.port();
        return settings;
    }

    // The statuses of the last `count` requests in squid's log, each checked
    // for its method and URL.
    static std::vector<int> logged_statuses(std::size_t count, const std::string& method,
                                            const std::string& url) {
        std::vector<int> statuses;
        for (const test::SquidLogEntry& entry : squid_->requests(count)) {
            statuses.push_back(entry.status);
            EXPECT_EQ(entry.method, method);
            EXPECT_EQ(entry.url, url);
        }
        return statuses;
    }

    // A client sends a proxy the absolute URL for plain HTTP, so squid's log holds host and port
    // as well as the path.
    static std::string url_of(const FakeGateway& gateway, const char* path) {
        return "http://127.0.0.1:" + std::to_string(gateway.port()) + path;
    }

    static std::unique_ptr<SquidProxy> squid_;
};
std::unique_ptr<SquidProxy> Squid::squid_;

// The first send carries no credentials and draws a 407. Good credentials then need one more send,
// giving 407, 200. A wrong password is tried three times after the first send, 1 + 3 = 4 entries
// of 407. Without a user name there is nothing to answer with, so the first 407 is final.
TEST_F(Squid, AnswersItsDemandWithTheStoredCredentialsAtMostThreeTimes) {
    struct Case {
        const char* name;
        std::string username;
        std::string password;
        std::vector<int> statuses;  // of every send, in squid's log
        bool ok;
        int32_t status;
    };
    const Case cases[] = {
        {"good credentials", "puser", "ppass", {407, 200}, true, 200},
        {"wrong password", "puser", "wrong", {407, 407, 407, 407}, false, 407},
        {"no user name", "", "ppass", {407}, false, 407},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        squid_->clear();
        // A new gateway for each case starts its request count at zero.
        FakeGateway gateway;
        gateway.reply(reply_with(200, "42"));
        ExchangeReply reply;
        EXPECT_EQ(post_form(named(gateway, c.username, c.password), kForm, reply), c.ok);
        EXPECT_EQ(reply.http_status, c.status);
        // A final 407 reaches the caller as the HTTP status together with an error code, and with
        // no text: the page a proxy sends along is not passed off as a gateway reply.
        EXPECT_EQ(reply.error_code, c.ok ? 0 : protocol::kErrorNoExchange);
        EXPECT_EQ(reply.text, c.ok ? "42" : "");
        EXPECT_EQ(
            logged_statuses(c.statuses.size(), "POST", url_of(gateway, protocol::kPathCredits)),
            c.statuses);
        // Sends that squid refuses stop there, so even the good case, with two entries in squid's
        // log, is one request at the gateway.
        EXPECT_EQ(gateway.request_count(), c.ok ? 1u : 0u);
    }
}

// squid answers its demand as soon as the head is in and reads no more of
// the body: a body of megabytes, streamed, still gets through on the send
// with credentials, whole.
TEST_F(Squid, ALargeBodyGetsThroughItsDemandWhole) {
    FakeGateway gateway;
    gateway.reply(reply_with(200, "0|accepted"));
    // 4 << 20 is 4194304 bytes of filler behind the ordinary fields.
    const FormRequest form{"username=user&password=secret&batch_data=" + std::string(4 << 20, 'x'),
                           protocol::kPathSendBatch};
    ExchangeReply reply;
    ASSERT_TRUE(post_form(named(gateway, "puser", "ppass"), form, reply)) << reply.error_code;
    EXPECT_EQ(reply.text, "0|accepted");
    ASSERT_EQ(gateway.request_count(), 1u);
    // The second send has to start the body over. Going on from where the 407 cut off the first
    // would lose the front of it.
    EXPECT_EQ(gateway.last_request().body, form.body);
    EXPECT_EQ(logged_statuses(2, "POST", url_of(gateway, protocol::kPathSendBatch)),
              (std::vector<int>{407, 200}));
}

TEST_F(Squid, GatewayGetsTheRequestWithSquidsHeadersAndNoCredentials) {
    FakeGateway gateway;
    const std::string body(5000, 'b');
    // The two replies differ so that a cached answer would show: the second post would then return
    // the first text again.
    gateway.script({reply_with(200, "first " + body), reply_with(200, "second")});
    ExchangeReply first, second;
    ASSERT_TRUE(post_form(named(gateway, "puser", "ppass"), kForm, first));
    // The same request again is answered by the gateway, never from a cache.
    ASSERT_TRUE(post_form(named(gateway, "puser", "ppass"), kForm, second));
    EXPECT_EQ(first.text, "first " + body);
    EXPECT_EQ(second.text, "second");

    std::vector<test::RecordedRequest> seen = gateway.requests();
    // Two exchanges give two requests here, since the sends answered with 407 end at squid.
    ASSERT_EQ(seen.size(), 2u);
    for (const test::RecordedRequest& request : seen) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, protocol::kPathCredits);
        EXPECT_EQ(request.body, kForm.body);
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(request.header("User-Agent"), protocol::kClientId);
        // squid's own: Via, and a Cache-Control that would allow a cached
        // answer; the second reply above shows that none was given.
        EXPECT_NE(request.header("Via").find("squid"), std::string::npos);
        EXPECT_TRUE(request.has_header("Cache-Control"));
        // Proxy-Authorization is meant for the proxy alone and is used up there. The Authorization
        // check covers credentials sent under the wrong header.
        EXPECT_FALSE(request.has_header("Proxy-Authorization"));
        EXPECT_FALSE(request.has_header("Authorization"));
    }
}

TEST_F(Squid, SystemSettingsReachItThroughTheProxyVariable) {
    setenv("http_proxy", squid_->url().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    FakeGateway gateway;
    gateway.reply(reply_with(200, "7"));
    ConnectionSettings settings = named(gateway, "puser", "ppass");
    settings.access_type = net::kOpenTypePreconfig;
    ExchangeReply reply;
    // EXPECT rather than ASSERT, so that a failed post still reaches the unsetenv below and later
    // tests do not inherit the proxy.
    EXPECT_TRUE(post_form(settings, kForm, reply));
    unsetenv("http_proxy");
    EXPECT_EQ(reply.text, "7");
    std::vector<test::SquidLogEntry> seen = squid_->requests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].status, 407);
    EXPECT_EQ(seen[1].status, 200);
    // squid logs the name it authenticated, which ties the 200 to the credentials in the settings.
    EXPECT_EQ(seen[1].user, "puser");
}

TEST_F(Squid, HttpsThroughTheSystemProxyAnswersTheTunnelsDemand) {
    // HTTPS always goes to 443, which only this address may bind.
    test::TlsFiles files = test::shared_ca().valid();
    // Port 443 is fixed, so one gateway serves both cases and is cleared between them, unlike the
    // gateway made for each case in the plain HTTP test.
    FakeGateway gateway(test::kCreditsAddress, 443, &files);
    gateway.reply(reply_with(200, "secure"));
    setenv("https_proxy", squid_->url().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    struct Case {
        const char* name;
        std::string password;
        std::vector<int> statuses;  // of every CONNECT, in squid's log
        bool ok;
    };
    const Case cases[] = {
        {"good credentials", "ppass", {407, 200}, true},
        {"wrong password", "wrong", {407, 407, 407, 407}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        squid_->clear();
        // Resets the request count but has to leave the reply in place, since the first case
        // already expects "secure" after it.
        gateway.clear();
        ConnectionSettings settings = named(gateway, "puser", c.password);
        settings.access_type = net::kOpenTypePreconfig;
        settings.use_https = 1;
        ExchangeReply reply;
        EXPECT_EQ(post_form(settings, kForm, reply), c.ok);
        // When the tunnel is refused no HTTP status comes from the gateway, so the caller sees the
        // 407 that answered the CONNECT.
        EXPECT_EQ(reply.http_status, c.ok ? 200 : 407);
        EXPECT_EQ(reply.error_code, c.ok ? 0 : protocol::kErrorNoExchange);
        EXPECT_EQ(reply.text, c.ok ? "secure" : "");
        // For a tunnel squid logs only host and port, without scheme or path.
        EXPECT_EQ(logged_statuses(c.statuses.size(), "CONNECT",
                                  std::string(test::kCreditsAddress) + ":443"),
                  c.statuses);
        ASSERT_EQ(gateway.request_count(), c.ok ? 1u : 0u);
        if (c.ok) {
            // Inside the tunnel squid adds nothing and sees nothing.
            EXPECT_FALSE(gateway.last_request().has_header("Via"));
            // The credentials went with the CONNECT and must not be repeated in the request inside
            // the tunnel.
            EXPECT_FALSE(gateway.last_request().has_header("Proxy-Authorization"));
            EXPECT_EQ(gateway.last_request().body, kForm.body);
        }
    }
    unsetenv("https_proxy");
}

}  // namespace
}  // namespace qlgate
