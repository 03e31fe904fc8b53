// The exchange over the platform's real internet API, under Wine, against
// the Linux fixture's loopback servers: what reaches the gateway byte for
// byte, proxy authentication (the fixture's proxy and squid), certificate
// checks, and the failures a network gives.
#include <winsock2.h>
// winsock2.h before windows.h
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/internet.h"
#include "transport/exchange.h"
#include "unexported/xmlrpc.h"
#include "windows/support/fixture_client.h"
#include "windows/support/winsock.h"

namespace qlgate::wintest {
namespace {

// The user agent the gateway must see from the library; raw_post_with_cache() sends the same one.
constexpr const char kAgent[] = "source_id=QLNMX.W32M.00.00.01";

// One call of the library with its own settings, request and reply. The token stands in both the
// path and the body, so that set_reply() and the records of the fixture's servers can be tied to
// this call alone.
struct Exchange {
    ConnectionSettings settings;
    FormRequest request;
    ExchangeReply reply;
    std::string token;

    // Starts out as a direct plain HTTP call to the fixture's gateway; a test changes the settings
    // before post(). The default port is looked up anew for each object.
    explicit Exchange(const std::string& what, int port = fixture().port("gateway_port"))
        : token(unique_token(what)) {
        settings.access_type = 1;
        settings.server_host = fixture().text("gateway_host");
        settings.server_port = port;
        request.path = "/t/" + token;
        request.body = "token=" + token;
    }
    bool post() { return post_form(settings, request, reply); }
    // Names a proxy of the fixture by the key of its port. The destination stays as it was, and
    // empty credentials are passed on as they are. Call it before post().
    void through(const char* proxy_port_key, const std::string& username,
                 const std::string& password) {
        settings.access_type = 3;
        settings.proxy_host = fixture().text("gateway_host");
        settings.proxy_port = fixture().port(proxy_port_key);
        settings.proxy_username = username;
        settings.proxy_password = password;
    }
};

// What a Basic challenge is answered with for the fixture's proxy account.
std::string basic_credentials() {
    // Base64 of "user:password", worked out here so that the expected value does not come from the
    // code under test. "a:b" gives "YTpi", and "a:bc" gives "YTpiYw==".
    const std::string plain = fixture().text("proxy_user") + ":" + fixture().text("proxy_password");
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < plain.size(); i += 3) {
        // Up to three bytes are packed into 24 bits, the first one highest, and missing bytes
        // count as zero. The four groups of 6 bits then index the alphabet.
        unsigned value = static_cast<unsigned char>(plain[i]) << 16;
        if (i + 1 < plain.size())
            value |= static_cast<unsigned char>(plain[i + 1]) << 8;
        if (i + 2 < plain.size())
            value |= static_cast<unsigned char>(plain[i + 2]);
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
        // One byte left over ends in two '=' signs, two bytes in one.
        out += i + 1 < plain.size() ? kAlphabet[(value >> 6) & 63] : '=';
        out += i + 2 < plain.size() ? kAlphabet[value & 63] : '=';
    }
    return "Basic " + out;
}

TEST(WinInetExchange, RequestAndReplyByteForByte) {
    Exchange exchange("bytes");
    // All 256 byte values follow the token, so a body cut at a zero byte or with its line ends
    // converted would differ at the gateway.
    for (int i = 0; i < 256; ++i)
        exchange.request.body += static_cast<char>(i);  // a zero byte included
    std::string reply;
    // The running alphabet shows chunks put together in the wrong order, which a run of one letter
    // would hide.
    for (int i = 0; i < 5000; ++i)
        reply += static_cast<char>('a' + i % 26);  // three read chunks
    // The reply has to be set before the post, since the gateway picks it by token when the
    // request arrives.
    set_reply(exchange.token, 200, reply);

    EXPECT_TRUE(exchange.post());
    EXPECT_EQ(exchange.reply.http_status, 200);
    EXPECT_EQ(exchange.reply.error_code, 0);
    EXPECT_EQ(exchange.reply.text, reply);

    const std::vector<GatewayRequest> requests = gateway_requests(exchange.token);
    // An ASSERT and not an EXPECT, because the next line takes the first element.
    ASSERT_EQ(requests.size(), 1u);
    const GatewayRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, exchange.request.path);
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.body, exchange.request.body);
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("User-Agent"), kAgent);
    EXPECT_EQ(r.header("Host"),
              exchange.settings.server_host + ":" + std::to_string(exchange.settings.server_port));
    EXPECT_EQ(r.header("Content-Length"), std::to_string(exchange.request.body.size()));
    // WinINet can add credentials and cookies by itself, so their absence is checked on what
    // arrived and not on what the library asked for.
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_FALSE(r.has_header("Proxy-Authorization"));
    EXPECT_FALSE(r.has_header("Cookie"));
}

TEST(WinInetExchange, StatusesOtherThan200) {
    // The rule behind the cases: 200 is a success even with an empty body; another status is a
    // failure with code 1610 that keeps the status but drops the body, so an error page cannot
    // pass for a reply.
    struct Case {
        int status;
        std::string body;
        bool ok;
        int error_code;
        std::string text;
    };
    const Case cases[] = {
        {200, "", true, 0, ""},
        {404, "not here", false, 1610, ""},
        {500, "gateway error page", false, 1610, ""},
        {302, "moved", false, 1610, ""},  // redirects are not followed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A token for each status keeps the count at the end of the loop to this case's own
        // requests.
        Exchange exchange("status" + std::to_string(c.status));
        set_reply(exchange.token, c.status, c.body);
        EXPECT_EQ(exchange.post(), c.ok);
        EXPECT_EQ(exchange.reply.http_status, c.status);
        EXPECT_EQ(exchange.reply.error_code, c.error_code);
        EXPECT_EQ(exchange.reply.text, c.text);
        EXPECT_EQ(gateway_requests(exchange.token).size(), 1u);  // never sent again
    }
}

// Judged by what the library did and what reached the gateway: once the
// credentials are set, Wine answers a 407 itself one round trip later, so
// its proxy sees more requests than the library sends (Windows: one more
// send per challenge).
TEST(WinInetExchange, ProxyCredentialsOnlyToTheProxyAndOnlyAfterItAsked) {
    // Run against both the fixture's own proxy and squid, so that the result does not hang on one
    // implementation's way of asking.
    for (const char* proxy : {"proxy_port", "squid_port"}) {
        SCOPED_TRACE(proxy);
        Exchange exchange(std::string("proxyok") + proxy);
        exchange.through(proxy, fixture().text("proxy_user"), fixture().text("proxy_password"));
        set_reply(exchange.token, 200, "through the proxy");
        EXPECT_TRUE(exchange.post());
        EXPECT_EQ(exchange.reply.http_status, 200);
        EXPECT_EQ(exchange.reply.text, "through the proxy");

        const std::vector<GatewayRequest> reached = gateway_requests(exchange.token);
        // However many rounds the proxy took, the gateway must see the request once, and without
        // the headers meant for the proxy.
        ASSERT_EQ(reached.size(), 1u);
        EXPECT_EQ(reached[0].body, exchange.request.body);
        EXPECT_FALSE(reached[0].has_header("Proxy-Authorization"));
        EXPECT_FALSE(reached[0].has_header("Authorization"));

        // The fixture keeps records for its own proxies but not for squid, so the order of the
        // requests can be checked for this one alone.
        if (std::string(proxy) == "proxy_port") {
            const std::vector<ProxyRequest> seen = proxy_requests(exchange.token);
            // front() and back() below are undefined on an empty vector, so the test stops here if
            // the proxy saw nothing.
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen.front().proxy_authorization, "") << "credentials before a challenge";
            // The last request seen is the one that got through, so it must carry the full Basic
            // answer, while the first one carried none.
            EXPECT_EQ(seen.back().proxy_authorization, basic_credentials());
            for (const ProxyRequest& r : seen)
                EXPECT_EQ(r.authorization, "") << "proxy credentials sent as the origin's";
        }
    }
}

TEST(WinInetExchange, ProxyThatKeepsAsking) {
    // Whether the credentials are refused or there are none to give, the call must end with the
    // proxy's 407 and not go on trying. The two cases with half an account check that half is not
    // sent either.
    struct Case {
        const char* name;
        const char* proxy;
        std::string username;
        std::string password;
    };
    const Case cases[] = {
        {"refuses every answer", "insistent_proxy_port", "proxy-user", "proxy-secret"},
        {"wrong password", "proxy_port", "proxy-user", "not-it"},
        {"squid, wrong password", "squid_port", "proxy-user", "not-it"},
        {"no user name: nothing to answer with", "proxy_port", "", "proxy-secret"},
        {"no password: nothing to answer with", "proxy_port", "proxy-user", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The names can hold spaces and punctuation, as unique_token() keeps letters and digits
        // and drops the rest.
        Exchange exchange(c.name);
        exchange.through(c.proxy, c.username, c.password);
        EXPECT_FALSE(exchange.post());
        EXPECT_EQ(exchange.reply.http_status, 407);
        EXPECT_EQ(exchange.reply.error_code, 1610);
        EXPECT_EQ(exchange.reply.text, "");
        // No reply was set for this token, because a request that the proxy refuses must not get
        // as far as the gateway.
        EXPECT_TRUE(gateway_requests(exchange.token).empty());
        // An answer made of a name without a password, or the reverse, would show up in these
        // records.
        if (c.username.empty() || c.password.empty()) {
            for (const ProxyRequest& r : proxy_requests(exchange.token))
                EXPECT_EQ(r.proxy_authorization, "");
        }
    }
}

TEST(WinInetExchange, CertificateChecks) {
    struct Case {
        const char* host_key;
        // A 0 in first place marks the case that must succeed; otherwise one of the codes has to
        // match.
        std::vector<int> codes;  // the first is what Windows documents
    };
    const Case cases[] = {
        {"gateway_host", {0}},
        {"expired_host", {12037}},  // ERROR_INTERNET_SEC_CERT_DATE_INVALID
        {"wrong_host", {12038}},    // ERROR_INTERNET_SEC_CERT_CN_INVALID
        // Wine reports an unknown root as a failed revocation check (12057)
        // for some chains; Windows gives ERROR_INTERNET_INVALID_CA.
        {"untrusted_host", {12045, 12057}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host_key);
        // With use_https the configured port must not count: 5567 is given here, and the request
        // is expected on 443 below.
        Exchange exchange(c.host_key, 5567);
        exchange.settings.server_host = fixture().text(c.host_key);
        exchange.settings.use_https = 1;
        // Set for the refused hosts as well, so that a request slipping past the certificate check
        // would be answered and noticed.
        set_reply(exchange.token, 200, "secure");
        const bool ok = exchange.post();
        const std::vector<GatewayRequest> reached = gateway_requests(exchange.token);
        if (c.codes[0] == 0) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(exchange.reply.text, "secure");
            ASSERT_EQ(reached.size(), 1u);
            EXPECT_EQ(reached[0].port, 443);
        } else {
            // The certificate is judged before the request is sent, so there is no HTTP status and
            // the gateway has no record of the token.
            EXPECT_FALSE(ok);
            EXPECT_EQ(exchange.reply.http_status, 0);
            EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), exchange.reply.error_code),
                      c.codes.end())
                << "error " << exchange.reply.error_code;
            EXPECT_TRUE(reached.empty());
        }
    }
}

// The proxy and its account are valid ones, so the call would work through them too; what shows
// the direct way is the proxy's empty record. That record holds CONNECTs of other tokens as well,
// so a tunnel opened by another test against the same fixture would also fail this one.
TEST(WinInetExchange, HttpsGoesDirectEvenWithANamedProxy) {
    Exchange exchange("httpsdirect", 5567);
    exchange.through("proxy_port", fixture().text("proxy_user"), fixture().text("proxy_password"));
    exchange.settings.use_https = 1;
    set_reply(exchange.token, 200, "direct");
    EXPECT_TRUE(exchange.post());
    EXPECT_EQ(exchange.reply.text, "direct");
    ASSERT_EQ(gateway_requests(exchange.token).size(), 1u);
    // No tunnel was asked for, and nothing of the request reached the proxy.
    EXPECT_TRUE(proxy_requests(exchange.token).empty());
}

// A 200 reply that never ends is refused once it is longer than any
// gateway's, instead of filling the memory.
TEST(WinInetExchange, AReplyBeyondAnyGatewaysSizeIsRefused) {
    // The status stays 200 because it was read before the body grew too long. The part already
    // received must not be handed out, hence the empty text.
    Exchange exchange("endless");
    set_reply(exchange.token, 200, std::string(64 * 1024, 'x'), Behaviour::kEndless);
    EXPECT_FALSE(exchange.post());
    EXPECT_EQ(exchange.reply.http_status, 200);
    EXPECT_EQ(exchange.reply.error_code, 12152);  // ERROR_HTTP_INVALID_SERVER_RESPONSE
    EXPECT_EQ(exchange.reply.text, "");
}

TEST(WinInetExchange, NetworkFailures) {
    {
        SCOPED_TRACE("nothing listens");
        // The status is 0 because no connection came about, which tells this case from a gateway's
        // error status.
        Exchange exchange("dead", fixture().port("dead_port"));
        EXPECT_FALSE(exchange.post());
        EXPECT_EQ(exchange.reply.http_status, 0);
        EXPECT_EQ(exchange.reply.error_code, 12029);  // ERROR_INTERNET_CANNOT_CONNECT
    }
    {
        SCOPED_TRACE("the body breaks off after 200");
        Exchange exchange("reset");
        // The connection breaks after 3000 of the 10000 bytes. The status has arrived by then, but
        // a partial body must not reach the caller as a reply.
        set_reply(exchange.token, 200, std::string(10000, 'b'), Behaviour::kResetMidBody, 3000);
        EXPECT_FALSE(exchange.post());
        EXPECT_EQ(exchange.reply.http_status, 200);
        // ERROR_INTERNET_CONNECTION_ABORTED or _RESET: never a success.
        EXPECT_TRUE(exchange.reply.error_code == 12030 || exchange.reply.error_code == 12031)
            << "error " << exchange.reply.error_code;
        EXPECT_EQ(exchange.reply.text, "");
    }
    {
        SCOPED_TRACE("a server that stalls, ended by the time-out");
        // The time-out holds for the whole process. It is lowered to one second to keep the wait
        // short and put back right after the call to the 5000 that main() sets, so later tests run
        // with the usual one.
        qlgate::set_exchange_timeout_ms(1000);
        Exchange exchange("stall");
        set_reply(exchange.token, 200, "", Behaviour::kStall);
        EXPECT_FALSE(exchange.post());
        qlgate::set_exchange_timeout_ms(5000);
        EXPECT_EQ(exchange.reply.http_status, 0);
        // Windows gives ERROR_INTERNET_TIMEOUT; Wine reports its receive
        // time-out as a connection broken off (12030).
        EXPECT_TRUE(exchange.reply.error_code == 12002 || exchange.reply.error_code == 12030)
            << "error " << exchange.reply.error_code;
        // A time-out does not say whether the gateway acted on the request, so sending it again
        // could do the work twice.
        EXPECT_EQ(gateway_requests(exchange.token).size(), 1u);
    }
}

// Where a call went, told by what reached each server: the fixture's own
// proxy logs what it forwards, squid marks what it forwards with a Via
// header, and what came straight from the library carries neither.
enum class Went { kDirect, kThroughProxy, kThroughSquid, kProxyRefused, kNowhere };

// One way to the gateway. A proxy without credentials is still named in the settings, but with an
// empty user name and password.
struct Route {
    const char* proxy_port_key;  // null: direct
    bool credentials;
};

// Posts once and then judges by the servers' records together with the reply. Failed calls are
// sorted out first, then the proxy's record is looked at, then the Via header.
Went where_it_went(Exchange& exchange) {
    const bool ok = exchange.post();
    const std::vector<GatewayRequest> reached = gateway_requests(exchange.token);
    const std::vector<ProxyRequest> proxied = proxy_requests(exchange.token);
    // CONNECTs are left out because the list holds them whatever their token. The port tells the
    // ordinary proxy from the fixture's other ones.
    const bool via_proxy = std::any_of(proxied.begin(), proxied.end(), [](const ProxyRequest& r) {
        return r.method != "CONNECT" && r.proxy_port == fixture().port("proxy_port");
    });
    if (!ok) {
        if (!reached.empty())
            return Went::kDirect;  // failed, but got to the gateway
        // A 407 counts as the proxy's refusal just when the proxy has a record of the request;
        // without one it falls through to the test below.
        if (exchange.reply.http_status == 407 && via_proxy)
            return Went::kProxyRefused;
        // Status 0 with 12029 means that no connection could be made. Other failures are reported
        // as kDirect.
        return exchange.reply.http_status == 0 && exchange.reply.error_code == 12029
                   ? Went::kNowhere
                   : Went::kDirect;
    }
    // No arrival, or more than one, is reported as kDirect even if the proxy forwarded the
    // request.
    if (reached.size() != 1)
        return Went::kDirect;
    if (via_proxy)
        return Went::kThroughProxy;
    return reached[0].has_header("Via") ? Went::kThroughSquid : Went::kDirect;
}

// Makes one fresh call over the route. With a null key the settings stay as the constructor of
// Exchange left them, which is direct.
Went call(const Route& route, const std::string& what) {
    Exchange exchange(what);
    set_reply(exchange.token, 200, "answered");
    if (route.proxy_port_key != nullptr) {
        exchange.through(route.proxy_port_key,
                         route.credentials ? fixture().text("proxy_user") : "",
                         route.credentials ? fixture().text("proxy_password") : "");
    }
    return where_it_went(exchange);
}

// The platform keeps connections for the process; a call must never be sent
// over one made for another route.
TEST(WinInetRoutes, NoCallTakesAConnectionMadeForAnotherRoute) {
    const Route direct{nullptr, false};
    const Route proxy{"proxy_port", true};
    const Route proxy_without_credentials{"proxy_port", false};
    const Route squid{"squid_port", true};
    const Route nothing_listens{"dead_port", true};
    // Each case names the outcome of both calls, so a first call that went astray is not mistaken
    // for a fault in the second.
    struct Case {
        const char* name;
        Route first;
        Went first_went;
        Route second;
        Went second_went;
    };
    // In the first case, a second call sent over the kept direct connection would reach the
    // gateway and give kDirect, where kNowhere is expected. The cases without credentials work
    // alike: a reused connection would succeed instead of ending in a 407.
    const Case cases[] = {
        {"direct, then a proxy where nothing listens", direct, Went::kDirect, nothing_listens,
         Went::kNowhere},
        {"direct, then a proxy", direct, Went::kDirect, proxy, Went::kThroughProxy},
        {"direct, then a proxy without credentials", direct, Went::kDirect,
         proxy_without_credentials, Went::kProxyRefused},
        {"a proxy, then direct", proxy, Went::kThroughProxy, direct, Went::kDirect},
        {"proxy A, then proxy B", proxy, Went::kThroughProxy, squid, Went::kThroughSquid},
        {"proxy B, then proxy A", squid, Went::kThroughSquid, proxy, Went::kThroughProxy},
        {"proxy A, then a proxy where nothing listens", proxy, Went::kThroughProxy, nothing_listens,
         Went::kNowhere},
        {"proxy B, then proxy A without credentials", squid, Went::kThroughSquid,
         proxy_without_credentials, Went::kProxyRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two calls follow each other with nothing closed in between, so a connection kept
        // from the first is still there to be wrongly taken by the second.
        EXPECT_EQ(call(c.first, std::string("routefirst") + c.name), c.first_went);
        EXPECT_EQ(call(c.second, std::string("routesecond") + c.name), c.second_went);
    }
}

// With the system's settings, only a proxy's 407 is answered: a gateway
// that demands proxy credentials on a direct connection is asked once.
TEST(WinInetRoutes, SystemSettingsWithoutAProxySendOnceOnA407) {
    Exchange exchange("system407");
    // Access type 0 takes the system's proxy settings. The credentials are set all the same, so
    // that there is something that could be sent by mistake.
    exchange.settings.access_type = 0;
    exchange.settings.proxy_username = fixture().text("proxy_user");
    exchange.settings.proxy_password = fixture().text("proxy_password");
    // A precondition: with a system proxy in effect the 407 could be answered rightly, and the
    // test would prove nothing.
    ASSERT_EQ(net::default_internet().system_proxy_in_effect("http://" +
                                                             exchange.settings.server_host + "/"),
              net::ProxyUse::kNo)
        << "the prefix's settings name a proxy";
    // Here the gateway itself answers 407, on a connection without any proxy.
    set_reply(exchange.token, 407, "");
    EXPECT_FALSE(exchange.post());
    EXPECT_EQ(exchange.reply.http_status, 407);
    EXPECT_EQ(exchange.reply.error_code, 1610);
    const std::vector<GatewayRequest> reached = gateway_requests(exchange.token);
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_FALSE(reached[0].has_header("Proxy-Authorization"));
}

// The system's proxy settings (Internet Options) set for the life of one
// test, and put back as they were.
class SystemProxy {
  public:
    // Saves both values and then overwrites them. If the key cannot be opened, ok() is false and
    // the destructor leaves the registry alone; a test must check ok() before it relies on the
    // proxy.
    explicit SystemProxy(const std::string& server) {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        // Both reads must come before the writes below, or the destructor would put the test's own
        // values back.
        had_enable_ = read(kEnable, enable_);
        had_server_ = read(kServer, server_);
        const DWORD one = 1;
        // If the first write fails the second is not tried. The destructor still restores both
        // values. The size of the string counts its closing zero, as REG_SZ wants.
        ok_ =
            RegSetValueExA(key_, kEnable, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                           sizeof one) == ERROR_SUCCESS &&
            RegSetValueExA(key_, kServer, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                           static_cast<DWORD>(server.size() + 1)) == ERROR_SUCCESS;
    }
    // Runs on a failed ASSERT too, which returns from the test, so the user's settings are not
    // left pointing at the fixture's proxy.
    ~SystemProxy() {
        if (key_ == nullptr)
            return;
        restore(kEnable, had_enable_, enable_);
        restore(kServer, had_server_, server_);
        RegCloseKey(key_);
    }
    bool ok() const { return ok_; }

  private:
    static constexpr const char* kKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static constexpr const char* kEnable = "ProxyEnable";
    static constexpr const char* kServer = "ProxyServer";
    // The type is kept with the raw bytes, so a value goes back just as it was found, whatever its
    // type.
    struct Value {
        DWORD type = 0;
        std::vector<BYTE> bytes;
    };
    bool read(const char* name, Value& value) {
        // The first query has no buffer and gives the type and the size; the second fetches the
        // bytes. False means that there was no value to read.
        DWORD size = 0;
        if (RegQueryValueExA(key_, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        value.bytes.resize(size);
        return RegQueryValueExA(key_, name, nullptr, &value.type, value.bytes.data(), &size) ==
               ERROR_SUCCESS;
    }
    // A value that was absent before is deleted, since writing an empty one would not bring back
    // the earlier state.
    void restore(const char* name, bool had, const Value& value) {
        if (had) {
            RegSetValueExA(key_, name, 0, value.type, value.bytes.data(),
                           static_cast<DWORD>(value.bytes.size()));
        } else {
            RegDeleteValueA(key_, name);
        }
    }
    // Null when the key could not be opened, which the destructor takes as nothing to undo.
    HKEY key_ = nullptr;
    bool ok_ = false;
    bool had_enable_ = false;
    bool had_server_ = false;
    Value enable_;
    Value server_;
};

// A proxy of the system's settings is answered with the credentials, as a
// named one is.
TEST(WinInetRoutes, SystemSettingsWithAProxyAnswerIts407) {
    Exchange exchange("systemproxy");
    exchange.settings.access_type = 0;
    exchange.settings.proxy_username = fixture().text("proxy_user");
    exchange.settings.proxy_password = fixture().text("proxy_password");
    set_reply(exchange.token, 200, "through the system's proxy");
    {
        // The inner block limits the changed settings to this one post; they are back in place
        // before the checks below.
        SystemProxy proxy(fixture().text("gateway_host") + ":" + fixture().text("proxy_port"));
        ASSERT_TRUE(proxy.ok());
        // Makes sure that the library sees the setting just written. Otherwise the post could
        // succeed directly, and the test would fail later with a less clear message.
        ASSERT_NE(net::default_internet().system_proxy_in_effect("http://" +
                                                                 exchange.settings.server_host),
                  net::ProxyUse::kNo);
        EXPECT_TRUE(exchange.post());
    }
    EXPECT_EQ(exchange.reply.text, "through the system's proxy");
    const std::vector<ProxyRequest> seen = proxy_requests(exchange.token);
    ASSERT_FALSE(seen.empty());
    // The last request is the one that was let through, so it carries the answer to the proxy's
    // challenge.
    EXPECT_EQ(seen.back().proxy_authorization, basic_credentials());
}

// A loopback server of this process that answers each request with the
// same bytes, then closes the connection, or resets it.
class DroppingServer {
  public:
    // The port is left at 0, so the system picks a free one and getsockname() tells which. The
    // thread starts last, when the socket is listening and port_ is set, so a client can connect
    // as soon as the constructor returns.
    DroppingServer(std::string bytes, bool reset) : bytes_(std::move(bytes)), reset_(reset) {
        listener_ = winsock_started() ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            // On this path no thread is started and port() stays 0; the destructor copes with
            // both.
            ADD_FAILURE() << "cannot listen: " << WSAGetLastError();
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the join waits for it, and then the listener,
    // which serve() uses until it returns, can be closed.
    ~DroppingServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ != INVALID_SOCKET)
            closesocket(listener_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

  private:
    void serve() {
        while (!stop_) {
            // select() overwrites the set with its result, so it is filled again on each round.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener_, &readable);
            // Waits at most 100 ms, so that the loop gets back to stop_ while no client comes. A
            // plain accept() would block and hold up the destructor's join.
            timeval wait = {0, 100 * 1000};
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
                continue;
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                continue;
            // Counted before anything is read, so a connection that brings no request counts too.
            ++connections_;
            // The request's head and its body, as far as it announces one.
            std::string request;
            char chunk[4096];
            // `wanted` stays at its largest value until the head is complete. With the blank line
            // at 196 and "Content-Length: 40" it becomes 196 + 4 + 40 = 240. The whole request has
            // to be read, because closing a socket with unread data sends a reset, and the cases
            // of a plain close would turn into resets.
            for (std::size_t wanted = std::string::npos; request.size() < wanted;) {
                const int n = recv(client, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                request.append(chunk, static_cast<std::size_t>(n));
                const std::size_t head_end = request.find("\r\n\r\n");
                const std::size_t length = request.find("Content-Length: ");
                if (wanted == std::string::npos && head_end != std::string::npos) {
                    wanted = head_end + 4;
                    // A match beyond the end of the head belongs to the body and does not count.
                    // The 16 is the length of "Content-Length: ".
                    if (length != std::string::npos && length < head_end)
                        wanted += std::strtoul(request.c_str() + length + 16, nullptr, 10);
                }
            }
            send(client, bytes_.data(), static_cast<int>(bytes_.size()), 0);
            Sleep(100);  // the bytes arrive before the end does
            if (reset_) {
                // Linger switched on with a time of 0 makes closesocket() send a reset instead of
                // an orderly end.
                linger abort_on_close = {1, 0};
                setsockopt(client, SOL_SOCKET, SO_LINGER,
                           reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
            }
            closesocket(client);
        }
    }

    std::string bytes_;
    bool reset_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    // Written by the test's thread and read by serve(), hence atomic; connections_ is shared the
    // other way round.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A connection that ends before the reply is whole reports the platform's
// code for it, never 1610 (which says nothing more specific was known).
TEST(WinInetExchange, ConnectionEndedInTheReply) {
    // Announces 10000 bytes, while the cases send 3000 at most, so the reply is cut short wherever
    // this head is used.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool reset;
        int http_status;
        std::vector<int> codes;  // the first is what Windows documents
    };
    const Case cases[] = {
        {"closed before any reply", "", false, 0, {12152}},
        // Wine reports a reset there as a connection broken off, or as a
        // send without a response, like a close.
        {"reset before any reply", "", true, 0, {12031, 12030, 12152}},
        {"closed in the body", head + std::string(3000, 'b'), false, 200, {12030}},
        {"reset in the body", head + std::string(3000, 'b'), true, 200, {12031}},
        {"reset after the head", head, true, 200, {12031}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each case has its own count of connections, and a connection kept from an
        // earlier case cannot serve the next one.
        DroppingServer server(c.bytes, c.reset);
        Exchange exchange("dropped", server.port());
        // The server listens on the loopback address, which need not be the fixture's gateway
        // host.
        exchange.settings.server_host = "127.0.0.1";
        EXPECT_FALSE(exchange.post());
        EXPECT_EQ(exchange.reply.http_status, c.http_status);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), exchange.reply.error_code),
                  c.codes.end())
            << "error " << exchange.reply.error_code;
        // Also holds where 3000 bytes of the body did arrive.
        EXPECT_EQ(exchange.reply.text, "");
        EXPECT_EQ(server.connections(), 1);  // never sent again
    }
}

TEST(WinInetExchange, SenderIdListingOverXmlRpc) {
    // The user name doubles as the token: it travels in the XML body, and the gateway finds it
    // there. As it is made of letters and digits, it needs no XML escaping in the expected body.
    const std::string user = unique_token("senderids");
    set_reply(user, 200,
              "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>"
              "<member><name>statusCode</name><value><int>0</int></value></member>"
              "<member><name>statusMsg</name><value><string>OK</string></value></member>"
              "<member><name>result</name><value><array><data>"
              "<value><string>Bistro</string></value><value><string></string></value>"
              "<value><string>A&amp;B</string></value></data></array></value></member>"
              "</struct></value></param></params></methodResponse>");
    ConnectionSettings settings;
    settings.access_type = 1;
    settings.server_host = fixture().text("gateway_host");
    settings.server_port = fixture().port("gateway_port");
    std::vector<std::string> ids;
    StatusReply status;
    ASSERT_TRUE(list_sender_ids(settings, user, "secret", ids, &status));
    // Three values were sent and two come back: the empty one is dropped, and "A&amp;B" is decoded
    // to "A&B".
    EXPECT_EQ(ids, (std::vector<std::string>{"Bistro", "A&B"}));
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.text, "OK");

    const std::vector<GatewayRequest> requests = gateway_requests(user);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/xmlrpc/1.0");
    // The body is compared as a whole, which fixes the quotes of the declaration and the order of
    // the parameters, user name before password.
    EXPECT_EQ(requests[0].body,
              "<?xml version='1.0'?><methodCall><methodName>userApi.listSenderIds</methodName>"
              "<params><param><value><string>" +
                  user +
                  "</string></value></param><param><value><string>secret</string></value>"
                  "</param></params></methodCall>");
}

// Files of the prefix's internet cache that hold `marker`.
std::vector<std::string> cached_copies(const std::string& marker) {
    char folder[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_INTERNET_CACHE, nullptr, 0, folder), S_OK);
    std::vector<std::string> found;
    std::error_code error;
    // The overloads with an error code keep the walk from throwing; an error while moving on ends
    // it with what was found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        // The whole file is read as raw bytes, since the marker may stand anywhere in it. The
        // extra parentheses keep the line from being parsed as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (bytes.find(marker) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

// A POST straight over WinINet without NO_CACHE_WRITE, to show that the
// scan below finds what the platform caches. It leaves no connection for
// the process's later calls either.
bool raw_post_with_cache(const std::string& path) {
    HINTERNET session = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection =
        InternetConnectA(session, fixture().text("gateway_host").c_str(),
                         static_cast<INTERNET_PORT>(fixture().port("gateway_port")), nullptr,
                         nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    // INTERNET_FLAG_RELOAD makes the request go to the server and not be served from the cache,
    // but it does not stop the reply from being written there.
    HINTERNET request = HttpOpenRequestA(connection, "POST", path.c_str(), "HTTP/1.1", nullptr,
                                         nullptr, INTERNET_FLAG_RELOAD, 0);
    // Asks for the connection to be closed after the reply, so that no later call can pick it up.
    // The length passed below leaves out the closing zero.
    static const char kClose[] = "Connection: close";
    bool ok =
        request != nullptr && HttpSendRequestA(request, kClose, sizeof kClose - 1, nullptr, 0);
    char buffer[2048];
    DWORD read = 0;
    // The data itself is not needed, but the reply must be read to its end, where a read succeeds
    // with 0 bytes, for WinINet to cache all of it.
    while (ok && InternetReadFile(request, buffer, sizeof buffer, &read) && read > 0) {
    }
    // The handles are closed from the innermost outwards, the request before the connection and
    // the session it hangs on.
    for (HINTERNET handle : {request, connection, session}) {
        if (handle != nullptr)
            InternetCloseHandle(handle);
    }
    return ok;
}

TEST(WinInetExchange, RepliesStayOutOfTheDiskCache) {
    // The control run: a reply that may be cached is posted first, to learn whether the scan would
    // find one at all.
    const std::string control_marker = unique_token("cachedcontrol");
    set_reply(control_marker, 200, "balance " + control_marker);
    ASSERT_TRUE(raw_post_with_cache("/t/" + control_marker));
    const bool platform_caches = !cached_copies(control_marker).empty();

    Exchange exchange("cachescan");
    // A second token that stands in the reply and not in the request. A hit in the cache can
    // therefore come from nothing but the stored reply, and not from a recorded path.
    const std::string marker = unique_token("secretreply");
    set_reply(exchange.token, 200, "balance " + marker);
    EXPECT_TRUE(exchange.post());
    EXPECT_EQ(exchange.reply.text, "balance " + marker);
    EXPECT_TRUE(cached_copies(marker).empty());
    // Wine caches POST replies unless told not to; a platform that never
    // caches them shows nothing either way.
    if (!platform_caches)
        std::printf("note: the platform cached no POST reply at all\n");
}

}  // namespace
}  // namespace qlgate::wintest
