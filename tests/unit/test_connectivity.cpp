// The connectivity check over the gateway's ports, and its probe.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_gateway.h"
#include "support/loopback_addresses.h"
#include "support/test_ca.h"
#include "unexported/connectivity.h"

namespace qlgate {
namespace {

// The probes go to the gateway's fixed ports; this program has the address
// to itself.
constexpr const char* kHost = test::kAccountAddress;
// The refusal a probe hopes for: it shows that the gateway itself answered on that port, without
// valid credentials.
constexpr const char kRefusal[] = "23|Authentication failure - check your username and password";

// The backend of this platform, with the online state the test chooses.
class ChosenOnlineState final : public net::PlatformInternet {
  public:
    explicit ChosenOnlineState(bool online) : online_(online) {}
    // Fixed for the whole check. An offline state only adds a first progress line; the ports are
    // probed all the same.
    bool online() override { return online_; }

  private:
    bool online_;
};

// Made once and shared by every gateway on 443. It is issued for kHost, the address the probes
// connect to.
const test::TlsFiles& tls_files() {
    static const test::TlsFiles files =
        test::shared_ca().issue("gateway-127-0-0-4", {"localhost"}, {kHost}, -3600, 86400);
    return files;
}

// Gateways that refuse the probe account on the chosen ports.
struct Network {
    // In the order of the open() calls, which tests rely on when they index it. The gateways
    // listen until the Network goes.
    std::vector<std::unique_ptr<test::FakeGateway>> gateways;

    // Only 443 speaks TLS; the other ports answer plain HTTP.
    void open(int port) {
        gateways.push_back(
            std::make_unique<test::FakeGateway>(kHost, port, port == 443 ? &tls_files() : nullptr));
        gateways.back()->reply(test::reply_with(200, kRefusal));
    }
};

// Port and scheme are deliberately unlike those of most probes, so a probe that used them as they
// stand would miss its gateway.
ConnectionSettings gateway_settings() {
    ConnectionSettings settings;
    settings.access_type = 1;
    settings.server_host = kHost;
    // Each probe sets its own port and scheme.
    settings.server_port = 9;
    settings.use_https = 1;
    return settings;
}

// open_ports is what listens, server_port the value expected afterwards, and lines the exact
// progress text in order.
struct CheckCase {
    const char* name;
    std::vector<int> open_ports;
    bool online;
    bool result;
    int32_t server_port;
    std::vector<std::string> lines;
};

// 7512 and 5567 count only as a pair: with both open the port becomes -1. If one is closed the
// check goes on to 80 and then 443, and stops at the first that answers. In the second case 7512
// fails, so 5567 gets no line of its own though it is open, 80 is chosen and 443 is never
// mentioned.
TEST(CheckConnectivity, Outcomes) {
    const CheckCase cases[] = {
        {"gateway ports",
         {7512, 5567, 80, 443},
         true,
         true,
         -1,
         {"Checking ports 7512 and 5567...", "Ports 7512 and 5567 are accessible."}},
        {"port 80",
         {5567, 80, 443},
         true,
         true,
         80,
         {"Checking ports 7512 and 5567...", "Port 7512 is not accessible. Continuing test...",
          "Checking port 80...", "Port 80 is accessible."}},
        {"only HTTPS, seemingly offline",
         {7512, 443},
         false,
         true,
         443,
         {"Computer doesn't seem to be online, checking anyway...",
          "Checking ports 7512 and 5567...", "Port 5567 is not accessible. Continuing test...",
          "Checking port 80...", "Port 80 is not accessible. Continuing test...",
          "Checking port 443...", "Port 443 is accessible."}},
        {"nothing",
         {},
         true,
         false,
         12345,
         {"Checking ports 7512 and 5567...", "Port 7512 is not accessible. Continuing test...",
          "Checking port 80...", "Port 80 is not accessible. Continuing test...",
          "Checking port 443...", "Port 443 is not accessible."}},
    };
    for (const CheckCase& c : cases) {
        // Lives for one case, so that its ports are closed again before the next case, which may
        // need them shut.
        Network network;
        for (int port : c.open_ports)
            network.open(port);
        ChosenOnlineState internet(c.online);

        std::vector<std::string> lines;
        // A marker no probe would choose: when nothing answers, the check must leave the caller's
        // port as it was.
        int32_t server_port = 12345;
        EXPECT_EQ(check_connectivity(internet, gateway_settings(), server_port,
                                     [&lines](const std::string& line) { lines.push_back(line); }),
                  c.result)
            << c.name;
        EXPECT_EQ(server_port, c.server_port) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;

        // Without a sink the check runs the same and says nothing.
        server_port = 12345;
        // The same gateways are still open, so the result and port must match those of the first
        // run.
        EXPECT_EQ(check_connectivity(internet, gateway_settings(), server_port, ProgressSink()),
                  c.result)
            << c.name;
        EXPECT_EQ(server_port, c.server_port) << c.name;
    }
}

// The order of opening matters: gateways[0] is 7512, probed on the credits path, and gateways[1]
// is 5567, probed on the inbox path.
TEST(CheckConnectivity, ProbesSendTheProbeAccountToEachPath) {
    Network network;
    network.open(7512);
    network.open(5567);
    ChosenOnlineState internet(true);
    ProbeAccount account;
    account.probe_username = "nobody-here";
    account.probe_password = "wrong";
    int32_t server_port = 0;
    // Success here means both ports of the pair were probed, so each gateway has a request to look
    // at below.
    ASSERT_TRUE(check_connectivity(internet, gateway_settings(), server_port, {}, account));

    const test::RecordedRequest credits = network.gateways[0]->last_request();
    EXPECT_EQ(credits.path, "/eapi/1.0/get_credits.mc");
    EXPECT_EQ(credits.body, "username=nobody-here&password=wrong");
    const test::RecordedRequest inbox = network.gateways[1]->last_request();
    EXPECT_EQ(inbox.path, "/eapi/reception/get_inbox/1/1.0");
    EXPECT_EQ(inbox.body, "username=nobody-here&password=wrong");

    // The default account fits the gateway's fields and names nobody real.
    const ProbeAccount defaults;
    EXPECT_FALSE(defaults.probe_username.empty());
    EXPECT_LE(defaults.probe_username.size(), 19u);
    EXPECT_LE(defaults.probe_password.size(), 19u);
}

// open is whether probe_port should take this reply as a sign of the gateway.
struct ProbeCase {
    test::Reply reply;
    bool open;
};

// The status must be 200 and the text before the first bar must read as 23. That reading is loose:
// " +23xyz|" passes, with its blank, plus sign and trailing letters. The bar itself is required,
// so "23" alone fails, and "|23" fails because nothing stands before it.
TEST(ProbePort, OnlyTheRefusalCounts) {
    const ProbeCase cases[] = {
        {test::reply_with(200, kRefusal), true},
        {test::reply_with(200, "23|"), true},
        {test::reply_with(200, " +23xyz|whatever follows"), true},
        {test::reply_with(200, "23"), false},
        {test::reply_with(200, "0|Credits: 100"), false},  // credentials accepted
        {test::reply_with(200, "24|Data validation failed. "), false},
        {test::reply_with(200, "|23"), false},
        {test::reply_with(200, ""), false},
        {test::reply_with(500, kRefusal), false},
        {test::reply_with(404, kRefusal), false},
    };
    // One gateway on a free port serves all cases; only its reply changes.
    test::FakeGateway gateway(kHost, 0);
    ConnectionSettings settings = gateway_settings();
    for (const ProbeCase& c : cases) {
        gateway.reply(c.reply);
        // The port and the false for HTTPS passed here take the place of port 9 and HTTPS in the
        // settings, or no case could succeed.
        EXPECT_EQ(probe_port(settings, static_cast<uint16_t>(gateway.port()),
                             "/eapi/1.0/get_credits.mc", false),
                  c.open)
            << c.reply.status << " " << c.reply.body;
    }
}

// An empty line and a missing sink are both dropped quietly, so callers need not check for either;
// only "one" arrives.
TEST(AddProgressLine, NeedsASinkAndAText) {
    std::vector<std::string> lines;
    ProgressSink sink = [&lines](const std::string& line) { lines.push_back(line); };
    add_progress_line(sink, "one");
    add_progress_line(sink, "");
    add_progress_line(ProgressSink(), "lost");
    EXPECT_EQ(lines, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace qlgate
