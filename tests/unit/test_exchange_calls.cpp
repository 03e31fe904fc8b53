// post_form's rules over a scripted internet seam: the route and target it
// asks for, the 407 sequence, the codes of every failure (and that the
// exchange is closed on every path), and the shared failure rule.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/scripted_internet.h"
#include "transport/exchange.h"
#include "transport/protocol.h"

namespace qlgate {
namespace {

using test::ScriptedInternet;
using test::SendStep;

// Shared by the exchange tests; its body is also the expected value wherever internet.bodies is
// checked, so those checks follow any change to the text here.
const FormRequest kForm{"username=user&password=secret", protocol::kPathCredits};

// The plain http, direct route that the other settings start from. Tests override single fields,
// so whatever they leave alone keeps the values given here, such as port 7512.
ConnectionSettings scripted_settings() {
    ConnectionSettings settings;
    settings.access_type = net::kOpenTypeDirect;
    settings.server_host = "gateway.test";
    settings.server_port = 7512;
    settings.window = ScriptedInternet::kWindow;
    return settings;
}

// Through the named proxy, whose 407s are answered.
ConnectionSettings scripted_proxy_settings() {
    // Starts from the direct settings, so gateway host, port and window stay the same and only the
    // route and the proxy fields differ.
    ConnectionSettings settings = scripted_settings();
    settings.access_type = net::kOpenTypeProxy;
    settings.proxy_host = "proxy.test";
    settings.proxy_port = 3128;
    settings.proxy_username = "puser";
    settings.proxy_password = "ppass";
    return settings;
}

using Log = std::vector<std::string>;

// Lets an expected log be written as pieces with kChallenge spliced in. For example {"open"},
// kChallenge, {"send", "close"} becomes open, send, credentials puser ppass, send, close.
Log joined(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One answered 407 as the log shows it: the send that drew the demand, then the credentials handed
// over. The text must match the user name and password in scripted_proxy_settings, or every log
// built from it stops matching.
const Log kChallenge{"send", "credentials puser ppass"};

TEST(ExchangeCalls, SuccessfulExchangeAsksForOnePostOnItsRoute) {
    ScriptedInternet internet;
    internet.chunks = {std::string(2048, 'a'), std::string("b\0c", 3)};
    ExchangeReply reply;
    ConnectionSettings settings = scripted_settings();
    settings.proxy_host = "ignored.test";  // not a named-proxy route
    ASSERT_TRUE(post_form(internet, settings, kForm, reply));

    EXPECT_EQ(internet.log, (Log{"open", "send", "read", "close"}));
    EXPECT_EQ(internet.exchanges_open(), 0u);
    EXPECT_EQ(reply.text, std::string(2048, 'a') + std::string("b\0c", 3));
    EXPECT_EQ(reply.http_status, 200);
    EXPECT_EQ(reply.error_code, 0);

    const net::PostTarget& target = internet.target;
    EXPECT_EQ(target.agent, "source_id=QLNMX.W32M.00.00.01");
    EXPECT_EQ(target.route.via, net::Via::kDirect);
    EXPECT_EQ(target.route.proxy_host, "");
    EXPECT_FALSE(target.route.https);
    EXPECT_EQ(target.route.host, "gateway.test");
    EXPECT_EQ(target.route.port, 7512);
    EXPECT_EQ(target.path, protocol::kPathCredits);
    EXPECT_EQ(target.headers, "Content-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(target.headers.size(), 47u);
    EXPECT_FALSE(target.keep_connection);
    EXPECT_EQ(target.timeout_ms, 3000u);  // the test main's
    EXPECT_EQ(internet.bodies, (Log{std::string(kForm.body.view())}));
}

TEST(ExchangeCalls, RoutePortAndProxyFollowTheSettings) {
    struct RouteCase {
        const char* name;
        int32_t use_https;
        int32_t keep_connection;
        int32_t access_type;
        std::string proxy_host;
        int32_t proxy_port;
        uint16_t port;
        net::Via via;
        std::string proxy;  // the proxy's URL, for the named proxy
        bool credentials;   // whether the route holds the proxy credentials
    };
    using net::Via;
    const RouteCase cases[] = {
        {"https", 1, 0, 1, "", 0, 443, Via::kDirect, "", false},
        {"kept connection", 0, 1, 1, "", 0, 7512, Via::kDirect, "", false},
        {"named proxy", 0, 0, 3, "proxy.test", 8080, 7512, Via::kNamedProxy,
         "http://proxy.test:8080", true},
        // The proxy serves http only: an https request goes direct.
        {"named proxy, https", 1, 0, 3, "proxy.test", 8080, 443, Via::kDirect, "", false},
        {"proxy port unset", 0, 0, 3, "proxy.test", -1, 7512, Via::kNamedProxy,
         "http://proxy.test:-1", true},
        {"system settings", 0, 0, 0, "proxy.test", 8080, 7512, Via::kSystemSettings, "", true},
        {"system settings without automatic configuration", 0, 0, 4, "proxy.test", 8080, 7512,
         Via::kSystemSettings, "", true},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedInternet internet;
        ConnectionSettings settings = scripted_proxy_settings();
        settings.use_https = c.use_https;
        settings.keep_connection = c.keep_connection;
        settings.access_type = c.access_type;
        settings.proxy_host = c.proxy_host;
        settings.proxy_port = c.proxy_port;
        ExchangeReply reply;
        EXPECT_TRUE(post_form(internet, settings, kForm, reply));
        const net::Route& route = internet.target.route;
        EXPECT_EQ(route.via, c.via);
        EXPECT_EQ(route.via == Via::kNamedProxy ? route.proxy_url() : "", c.proxy);
        EXPECT_EQ(route.port, c.port);
        EXPECT_EQ(route.https, c.use_https != 0);
        EXPECT_EQ(route.host, "gateway.test");
        EXPECT_EQ(route.proxy_username, c.credentials ? "puser" : "");
        EXPECT_EQ(route.proxy_password.view(), c.credentials ? "ppass" : "");
        EXPECT_EQ(internet.target.keep_connection, c.keep_connection != 0);
        EXPECT_EQ(internet.exchanges_open(), 0u);
        // The decision the exchange took is the one the settings give.
        EXPECT_EQ(decide_route(settings).via, c.via);
    }
}

TEST(ExchangeCalls, ANamedProxyWithoutAHostSendsNothing) {
    // A proxy session without a proxy has nowhere to go: no platform call,
    // and the exchange's own code.
    ScriptedInternet internet;
    ConnectionSettings settings = scripted_proxy_settings();
    settings.proxy_host.clear();
    EXPECT_EQ(decide_route(settings).via, net::Via::kNowhere);
    ExchangeReply reply;
    EXPECT_FALSE(post_form(internet, settings, kForm, reply));
    EXPECT_TRUE(internet.log.empty());
    EXPECT_EQ(reply.http_status, 0);
    EXPECT_EQ(reply.error_code, 1610);
}

// The values lie between and around the accepted 0, 1, 3 and 4. An empty log means that not even
// an open was tried, so there is nothing to close, and status 0 with 1610 is what the caller sees.
TEST(ExchangeCalls, AnAccessTypeThatNamesNoRouteIsRefusedBeforeAnyCall) {
    for (int32_t access_type : {2, 5, -1}) {
        SCOPED_TRACE(access_type);
        ScriptedInternet internet;
        ConnectionSettings settings = scripted_settings();
        settings.access_type = access_type;
        ExchangeReply reply;
        EXPECT_FALSE(post_form(internet, settings, kForm, reply));
        EXPECT_TRUE(internet.log.empty());
        EXPECT_EQ(reply.http_status, 0);
        EXPECT_EQ(reply.error_code, 1610);
    }
}

// Each row breaks the exchange at one point and lists the exact calls expected up to there. A
// "close" must end every log that got past "open", and the reply must keep the last status read
// beside the error code.
TEST(ExchangeCalls, EveryFailureClosesWhatWasOpened) {
    struct FailureCase {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each changes
        // only the seam it is given.
        void (*arrange)(ScriptedInternet&);
        Log calls;
        int32_t status;
        int32_t error;
    };
    const FailureCase cases[] = {
        {"not opened", [](ScriptedInternet& i) { i.fail_open = true; }, {"open"}, 0, 1610},
        {"send failed",
         [](ScriptedInternet& i) {
             // The step's fields, as the rows use them: whether the send works, its error code if
             // not, whether the status can be read, and the status. Here the send itself fails, so
             // its own 12029 is reported and the status stays 0.
             i.sends = {SendStep{false, 12029, false, 0}};
         },
         {"open", "send", "close"},
         0,
         12029},
        {"status not read",
         [](ScriptedInternet& i) {
             // The send works but no status can be read. There is no code from the send to pass
             // on, so the general 1610 is expected.
             i.sends = {SendStep{true, 0, false, 0}};
         },
         {"open", "send", "close"},
         0,
         1610},
        {"read failed",
         [](ScriptedInternet& i) {
             // Part of the body arrives before the read breaks off. The status is already 200 by
             // then, yet the call must fail and "part" must not be left in reply.text.
             i.chunks = {"part"};
             i.fail_read_after_chunks = true;
         },
         {"open", "send", "read", "close"},
         200,
         12030},
        {"other status",
         [](ScriptedInternet& i) {
             // Any final status other than 200 is a failure, and the body is not read: the log
             // goes from "send" straight to "close".
             i.sends = {SendStep{true, 0, true, 404}};
         },
         {"open", "send", "close"},
         404,
         1610},
        {"send failed after a 407",
         [](ScriptedInternet& i) {
             // The second send fails before it gets a status, so the 407 of the first stays in the
             // reply next to the new error 12031.
             i.sends = {SendStep{true, 0, true, 407}, SendStep{false, 12031, false, 0}};
         },
         joined({{"open"}, kChallenge, {"send", "close"}}), 407, 12031},
        {"status not read after a 407",
         [](ScriptedInternet& i) {
             i.sends = {SendStep{true, 0, true, 407}, SendStep{true, 0, false, 0}};
         },
         joined({{"open"}, kChallenge, {"send", "close"}}), 407, 1610},
        {"credentials not taken",
         [](ScriptedInternet& i) {
             // When the credentials are not accepted by the seam there is no second send, since it
             // would only draw the same 407.
             i.sends = {SendStep{true, 0, true, 407}};
             i.fail_credentials = true;
         },
         joined({{"open"}, kChallenge, {"close"}}), 407, 1610},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedInternet internet;
        c.arrange(internet);
        ExchangeReply reply;
        // All rows run through the named proxy, because a 407 is answered only there; the rows
        // without a 407 are not affected by it.
        EXPECT_FALSE(post_form(internet, scripted_proxy_settings(), kForm, reply));
        EXPECT_EQ(internet.log, c.calls);
        EXPECT_EQ(internet.exchanges_open(), 0u);
        EXPECT_EQ(reply.http_status, c.status);
        EXPECT_EQ(reply.error_code, c.error);
        // Holds for every row, so a caller can't take a partial body for a reply.
        EXPECT_TRUE(reply.text.empty());
    }
}

TEST(ExchangeCalls, A407IsAnsweredWithCredentialsThenTheRequestIsSentAgain) {
    ScriptedInternet internet;
    // Two demands in a row, then success: the first answer to a 407 need not be the last, and the
    // same stored credentials are offered again.
    internet.sends = {SendStep{true, 0, true, 407}, SendStep{true, 0, true, 407},
                      SendStep{true, 0, true, 200}};
    internet.chunks = {"17"};
    ExchangeReply reply;
    ASSERT_TRUE(post_form(internet, scripted_proxy_settings(), kForm, reply));
    // There is a single "open" for three sends, so the request is repeated on the same exchange
    // and not on a new one.
    EXPECT_EQ(internet.log, joined({{"open"}, kChallenge, kChallenge, {"send", "read", "close"}}));
    EXPECT_EQ(reply.text, "17");
    // Every send carries the whole body again, from its first byte.
    const std::string body(kForm.body.view());
    EXPECT_EQ(internet.bodies, (Log{body, body, body}));
}

TEST(ExchangeCalls, A407IsAnsweredOnlyThroughAProxy) {
    // A proxy that keeps asking sees four sends; without a proxy the demand
    // is the gateway's own, and the request goes out once.
    struct ProxyUseCase {
        const char* name;
        int32_t access_type;
        int32_t use_https;
        std::string proxy_host;
        net::ProxyUse backend;  // the backend's answer for the system settings
        std::size_t sends;
        bool asked;  // whether the backend was asked
    };
    using net::ProxyUse;
    const ProxyUseCase cases[] = {
        {"direct", 1, 0, "proxy.test", ProxyUse::kYes, 1, false},
        {"named proxy", 3, 0, "proxy.test", ProxyUse::kNo, 4, false},
        {"HTTPS past the http-scheme proxy", 3, 1, "proxy.test", ProxyUse::kYes, 1, false},
        {"system settings, a proxy", 0, 0, "", ProxyUse::kYes, 4, true},
        {"system settings, no proxy", 0, 1, "", ProxyUse::kNo, 1, true},
        {"system settings, cannot tell", 0, 0, "", ProxyUse::kMaybe, 4, true},
    };
    for (const ProxyUseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedInternet internet;
        internet.sends = {SendStep{true, 0, true, 407}};
        internet.proxy_answer = c.backend;
        ConnectionSettings settings = scripted_proxy_settings();
        settings.access_type = c.access_type;
        settings.use_https = c.use_https;
        settings.proxy_host = c.proxy_host;
        ExchangeReply reply;
        EXPECT_FALSE(post_form(internet, settings, kForm, reply));
        std::size_t sends = 0;
        std::vector<std::string> queries;
        for (const std::string& call : internet.log) {
            sends += call == "send" ? 1 : 0;
            if (call.compare(0, 22, "system_proxy_in_effect") == 0)
                queries.push_back(call);
        }
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(queries,
                  c.asked ? std::vector<std::string>{std::string("system_proxy_in_effect ") +
                                                     (c.use_https ? "https://gateway.test:443"
                                                                  : "http://gateway.test:7512") +
                                                     protocol::kPathCredits}
                          : std::vector<std::string>{});
        EXPECT_EQ(reply.http_status, 407);
        EXPECT_EQ(reply.error_code, 1610);
        EXPECT_EQ(internet.exchanges_open(), 0u);
    }
}

TEST(ExchangeCalls, TheDialogAnswersA407WhenAskedFor) {
    for (bool retries : {true, false}) {
        SCOPED_TRACE(retries);
        ScriptedInternet internet;
        internet.sends = {SendStep{true, 0, true, 407}, SendStep{true, 0, true, 200}};
        // Stands for the outcome of the dialog: true has the request sent again, false ends the
        // exchange with the 407.
        internet.dialog_retries = retries;
        ConnectionSettings settings = scripted_proxy_settings();
        settings.proxy_auth_dialog = 1;
        settings.proxy_username = "puser";  // the dialog replaces the stored credentials
        settings.proxy_password = "ppass";
        ExchangeReply reply;
        EXPECT_EQ(post_form(internet, settings, kForm, reply), retries);
        // No "credentials" entry appears although a user name and password are set: with the
        // dialog asked for, they are not used. A retry gives open, send, dialog window, send,
        // read, close; otherwise close follows the dialog directly.
        Log expected{"open", "send", "dialog window"};
        if (retries)
            expected.insert(expected.end(), {"send", "read"});
        expected.push_back("close");
        EXPECT_EQ(internet.log, expected);
        EXPECT_EQ(reply.http_status, retries ? 200 : 407);
    }
}

// The limits are 240 characters for the host and 260 each for user name and password, and each is
// tested at its limit and one above. They apply only to the named proxy route: the last two rows
// break all three and still succeed.
TEST(ExchangeCalls, OverLongProxyFieldsAreRefusedBeforeAnyCall) {
    struct LengthCase {
        const char* name;
        int32_t access_type;
        std::size_t host;
        std::size_t username;
        std::size_t password;
        bool refused;
    };
    const LengthCase cases[] = {
        {"host at its limit", 3, 240, 0, 0, false},
        {"host one over", 3, 241, 0, 0, true},
        {"user name at its limit", 3, 10, 260, 0, false},
        {"user name one over", 3, 10, 261, 0, true},
        {"password at its limit", 3, 10, 0, 260, false},
        {"password one over", 3, 10, 0, 261, true},
        {"direct ignores them", 1, 241, 261, 261, false},
        {"system settings ignore them", 0, 241, 261, 261, false},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedInternet internet;
        ConnectionSettings settings = scripted_settings();
        settings.access_type = c.access_type;
        // Only the length matters, so each field is a run of one letter.
        settings.proxy_host = std::string(c.host, 'h');
        settings.proxy_username = std::string(c.username, 'u');
        settings.proxy_password = std::string(c.password, 'p');
        settings.proxy_port = 8080;
        ExchangeReply reply;
        EXPECT_EQ(post_form(internet, settings, kForm, reply), !c.refused);
        if (c.refused) {
            EXPECT_TRUE(internet.log.empty());
            // A refusal for length has its own code, 122, apart from the 1610 given for an unknown
            // access type.
            EXPECT_EQ(reply.error_code, 122);
            EXPECT_EQ(reply.http_status, 0);
            EXPECT_EQ(report_exchange_failure(reply).text,
                      "(122): Please ensure you are connected to the Internet.");
        } else {
            // An accepted row must really have opened an exchange, and closed it; the return value
            // alone wouldn't show that.
            EXPECT_EQ(internet.exchanges_opened(), 1u);
            EXPECT_EQ(internet.exchanges_open(), 0u);
        }
    }
}

// --- report_exchange_failure ---------------------------------------------

TEST(ExchangeFailureRule, GivesTheResultCodeAndText) {
    // In these rows the code is the HTTP status unless that is 0 or 200, and then the error,
    // except in the last row. The text names the error alone while the status is 0, and otherwise
    // error and status: 1610 with 500 gives code 500 and "(1610:500)".
    struct RuleCase {
        int32_t status;
        int32_t error;
        int32_t code;
        const char* text;
    };
    const RuleCase cases[] = {
        {0, 12029, 12029, "(12029): Please ensure you are connected to the Internet."},
        {0, 122, 122, "(122): Please ensure you are connected to the Internet."},
        {0, 1610, 1610, "(1610): Please ensure you are connected to the Internet."},
        {500, 1610, 500, "(1610:500): Please ensure you are connected to the Internet."},
        {407, 1610, 407, "(1610:407): Please ensure you are connected to the Internet."},
        {407, 12029, 407, "(12029:407): Please ensure you are connected to the Internet."},
        // A broken-off read: the code is the error, never 200.
        {200, 12030, 12030, "(12030:200): Please ensure you are connected to the Internet."},
        // Error code 200 without a status falls to the second form.
        {0, 200, 0, "(200:0): Please ensure you are connected to the Internet."},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.text);
        ExchangeReply reply;
        reply.http_status = c.status;
        reply.error_code = c.error;
        ExchangeFailure failure = report_exchange_failure(reply);
        EXPECT_EQ(failure.result_code, c.code);
        EXPECT_EQ(failure.text, c.text);
    }
}

}  // namespace
}  // namespace qlgate
