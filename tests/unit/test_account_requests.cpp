// Login session and voucher claim: where they go and what they send.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/fake_gateway.h"
#include "support/loopback_addresses.h"
#include "support/test_ca.h"
#include "unexported/account_requests.h"

namespace qlgate {
namespace {

// Port 80, 7512 and 443 are the requests' own defaults, so the gateway
// listens on them, on an address of this program's own.
constexpr const char* kHost = test::kAccountAddress;

// A port of -1 stands for unset, so the request falls back on its own default. With use_https set
// the port given here does not matter: the voucher case passes 5567 and still arrives at 443.
ConnectionSettings settings_for(int32_t port, bool https = false) {
    ConnectionSettings settings;
    settings.access_type = 1;
    settings.server_host = kHost;
    settings.server_port = port;
    settings.use_https = https ? 1 : 0;
    return settings;
}

// Issued on the first HTTPS case and kept for the rest of the program, so the pointer handed to a
// gateway stays valid. The certificate covers kHost because the requests connect by that address.
const test::TlsFiles& tls_files() {
    static const test::TlsFiles files =
        test::shared_ca().issue("gateway-127-0-0-4", {"localhost"}, {kHost}, -3600, 86400);
    return files;
}

enum class Operation { kLoginSession, kVoucherClaim };

// The fixed values hold an ampersand, a blank and "%41", so encoding or decoding anywhere on the
// way would change the body: "%41" decoded would arrive as "A".
int32_t run(Operation operation, const ConnectionSettings& settings, std::string& reply) {
    if (operation == Operation::kLoginSession) {
        return request_login_session(settings, "login&name", "pa ss%41", reply);
    }
    // The empty voucher id must still show up as a trailing "voucher_id=" in the body.
    return claim_voucher(settings, "user&name", "pa ss%41", "", reply);
}

// server_port is what the settings carry, listen_port where the request has to arrive; the two
// differ when a default or HTTPS decides the port.
struct RouteCase {
    const char* name;
    Operation operation;
    int32_t server_port;
    bool https;
    int listen_port;
    const char* path;
    const char* body;
};

// Values go in as given, not encoded; an empty voucher id is still sent.
constexpr const char kLoginBody[] =
    "source_id=QLNMX.W32M.00.00.01&login_username=login&name&login_password=pa ss%41";
constexpr const char kVoucherBody[] = "username=user&name&password=pa ss%41&voucher_id=";

TEST(AccountRequests, PortsPathsAndBodies) {
    const RouteCase cases[] = {
        {"login, unset port", Operation::kLoginSession, -1, false, 80, "/login_session.mc",
         kLoginBody},
        {"login, HTTPS", Operation::kLoginSession, -1, true, 443, "/login_session.mc", kLoginBody},
        {"login, port given", Operation::kLoginSession, 7512, false, 7512, "/login_session.mc",
         kLoginBody},
        {"voucher, unset port", Operation::kVoucherClaim, -1, false, 7512,
         "/eapi/voucher/claim/1/1.0/", kVoucherBody},
        {"voucher, HTTPS", Operation::kVoucherClaim, 5567, true, 443, "/eapi/voucher/claim/1/1.0/",
         kVoucherBody},
        {"voucher, port given", Operation::kVoucherClaim, 80, false, 80,
         "/eapi/voucher/claim/1/1.0/", kVoucherBody},
    };
    for (const RouteCase& c : cases) {
        // Made anew for each case and gone at its end, which frees the port: 80, 443 and 7512 each
        // serve two cases.
        test::FakeGateway gateway(kHost, c.listen_port, c.https ? &tls_files() : nullptr);
        // Handed back as it came, whatever it says.
        gateway.reply(test::reply_with(200, "0|anything\nat all"));
        // Text left from before must be replaced, not appended to.
        std::string reply = "old";
        EXPECT_EQ(run(c.operation, settings_for(c.server_port, c.https), reply), 200) << c.name;
        EXPECT_EQ(reply, "0|anything\nat all") << c.name;
        // Exactly one request, so last_request() below is the one this case sent.
        ASSERT_EQ(gateway.request_count(), 1u) << c.name;
        const test::RecordedRequest request = gateway.last_request();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.port, c.listen_port) << c.name;
        EXPECT_EQ(request.path, c.path) << c.name;
        EXPECT_EQ(request.body, c.body) << c.name;
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded") << c.name;
    }
}

// An HTTP error and a failed connection both replace the reply with a text that holds the code,
// and return that code: 500 gives "(1610:500)", 12029 gives "(12029)".
TEST(AccountRequests, FailedExchangesGiveTheFailureText) {
    for (Operation operation : {Operation::kLoginSession, Operation::kVoucherClaim}) {
        {
            test::FakeGateway gateway(kHost, 0);
            gateway.reply(test::reply_with(500, "busy"));
            std::string reply;
            EXPECT_EQ(run(operation, settings_for(gateway.port()), reply), 500);
            EXPECT_EQ(reply, "(1610:500): Please ensure you are connected to the Internet.");
        }
        int closed_port = 0;
        {
            // Opened only to learn a port number; once it is gone nothing listens there, so the
            // connection fails.
            test::FakeGateway gone(kHost, 0);
            closed_port = gone.port();
        }
        std::string reply;
        EXPECT_EQ(run(operation, settings_for(closed_port), reply), 12029);
        EXPECT_EQ(reply, "(12029): Please ensure you are connected to the Internet.");
    }
}

}  // namespace
}  // namespace qlgate
