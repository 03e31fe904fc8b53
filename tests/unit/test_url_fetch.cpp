// The GET fetch by URL and the URL canonicalisation beneath it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/internet.h"
#include "platform/url_fetch.h"
#include "support/fake_gateway.h"
#include "support/loopback_addresses.h"
#include "support/test_ca.h"
#include "unexported/url_fetch.h"

namespace qlgate {
namespace {

// The URL names no port, so the gateway listens on the schemes' own ports,
// on an address of this program's own.
constexpr const char* kHost = test::kAccountAddress;

// The fetch runs under the system's proxy settings; here they name no proxy.
class UrlFetch : public ::testing::Test {
  protected:
    // Runs once before the suite's first test and is not undone, so the variables stay this way
    // for the rest of the process. Both spellings are handled, as programs differ in which one
    // they read.
    static void SetUpTestSuite() {
        for (const char* name :
             {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            unsetenv(name);
        }
        // The '*' exempts every host, should a proxy still be configured somewhere else.
        setenv("no_proxy", "*", 1);
        setenv("NO_PROXY", "*", 1);
    }
};

// Fills in a port and a proxy that the fetch must ignore. Nothing in these tests listens on 7512,
// and names under .invalid never resolve, so a fetch that used either would not reach the gateways
// on 80 and 443.
ConnectionSettings settings_for(bool https) {
    ConnectionSettings settings;
    settings.server_host = kHost;
    settings.server_port = 7512;  // not part of the URL
    settings.use_https = https ? 1 : 0;
    // Proxy fields play no part.
    settings.access_type = 3;
    settings.proxy_host = "proxy.invalid";
    settings.proxy_port = 8080;
    return settings;
}

struct CanonicalCase {
    const char* url;
    const char* canonical;
};

TEST_F(UrlFetch, CanonicalizeUrl) {
    // Escapes have upper-case hex digits here, unlike those of url_encode. Dot segments are
    // resolved, so /a/../b/./c becomes /b/c, and a URL without a path gets "/".
    const CanonicalCase cases[] = {
        {"http://127.0.0.4/eapi/1.0/get_credits.mc", "http://127.0.0.4/eapi/1.0/get_credits.mc"},
        {"http://h", "http://h/"},
        {"http://h/a b", "http://h/a%20b"},
        {"http://h/a%41", "http://h/a%2541"},  // percent signs are encoded too
        {"http://h/a/../b/./c", "http://h/b/c"},
        {"https://h/x?q=\"1\"&r=<2>", "https://h/x?q=%221%22&r=%3C2%3E"},
        {"http://h/caf\xc3\xa9", "http://h/caf%C3%A9"},
    };
    for (const CanonicalCase& c : cases) {
        // Preset so that the failing calls below can be seen to leave the output alone.
        std::string canonical = "before";
        EXPECT_TRUE(canonicalize_url(c.url, canonical)) << c.url;
        EXPECT_EQ(canonical, c.canonical) << c.url;
    }
    // The last one fails for its port, which is above 65535.
    for (const char* invalid : {"", "no scheme", "://h/", "http://", "http://h:99999/"}) {
        std::string canonical = "before";
        EXPECT_FALSE(canonicalize_url(invalid, canonical)) << invalid;
        EXPECT_EQ(canonical, "before") << invalid;
    }
}

TEST_F(UrlFetch, CanonicalizeUrlGrowsPastItsFirstBuffer) {
    // 9 characters and 3000 letters, with nothing to encode, so the result has to equal the input.
    const std::string url = "http://h/" + std::string(3000, 'a');
    std::string canonical;
    ASSERT_TRUE(canonicalize_url(url, canonical));
    EXPECT_EQ(canonical, url);
}

TEST_F(UrlFetch, BackendReportsTheSizeNeeded) {
    net::UrlFetch& backend = net::default_url_fetch();
    const std::string url = "http://h/abc";  // 12 characters
    std::string canonical = "untouched";
    std::size_t needed = 0;
    EXPECT_EQ(backend.canonicalize_url(url, 12, canonical, needed), net::kErrorInsufficientBuffer);
    EXPECT_EQ(needed, 13u);
    EXPECT_EQ(canonical, "untouched");
    EXPECT_EQ(backend.canonicalize_url(url, 13, canonical, needed), 0u);
    EXPECT_EQ(canonical, url);
    canonical = "untouched";
    const uint32_t error = backend.canonicalize_url("nothing", 100, canonical, needed);
    EXPECT_NE(error, 0u);
    EXPECT_NE(error, net::kErrorInsufficientBuffer);
    EXPECT_EQ(canonical, "untouched");
}

// One fetch: path is what the request carries, target what must arrive at the gateway after
// slashes and encoding are settled.
struct FetchCase {
    const char* name;
    bool https;
    const char* path;
    test::Reply reply;
    bool result;
    int32_t http_status;
    const char* target;  // what the gateway saw
};

TEST_F(UrlFetch, FetchUrl) {
    // 5000 bytes, to show that a long reply arrives whole.
    const std::string long_body(5000, 'z');
    const FetchCase cases[] = {
        {"path with its slash", false, "/eapi/1.0/get_credits.mc", test::reply_with(200, "0|100"),
         true, 200, "/eapi/1.0/get_credits.mc"},
        {"path without one", false, "eapi/x", test::reply_with(200, "0|100"), true, 200, "/eapi/x"},
        {"several slashes", false, "//x", test::reply_with(200, ""), true, 200, "/x"},
        {"encoded on the way", false, "/a b", test::reply_with(200, "ok"), true, 200, "/a%20b"},
        {"HTTPS", true, "/secure", test::reply_with(200, "0|100"), true, 200, "/secure"},
        {"long body", false, "/long", test::reply_with(200, long_body), true, 200, "/long"},
        {"not found", false, "/missing", test::reply_with(404, "nope"), false, 404, "/missing"},
        {"server error", true, "/broken", test::reply_with(500, "nope"), false, 500, "/broken"},
    };
    // Issued for the address itself, because the HTTPS cases connect by address and not by name.
    test::TlsFiles tls =
        test::shared_ca().issue("gateway-127-0-0-4", {"localhost"}, {kHost}, -3600, 86400);
    // Ports 80 and 443 are below 1024, which on Linux normally takes a privilege to bind.
    test::FakeGateway plain(kHost, 80);
    test::FakeGateway secure(kHost, 443, &tls);
    for (const FetchCase& c : cases) {
        test::FakeGateway& gateway = c.https ? secure : plain;
        // Both gateways serve several cases, so the earlier requests are dropped first; the count
        // of 1 below then covers this case alone.
        gateway.clear();
        gateway.reply(c.reply);
        // This form text must not travel: the checks below want an empty body and a target without
        // it.
        FormRequest request{"username=never&password=sent", c.path};
        ExchangeReply reply;
        EXPECT_EQ(fetch_url(settings_for(c.https), request, reply), c.result) << c.name;
        EXPECT_EQ(reply.http_status, c.http_status) << c.name;
        // An HTTP failure such as 404 shows only in http_status; the error code stays 0.
        EXPECT_EQ(reply.error_code, 0) << c.name;
        // The body "nope" of a failed fetch is not handed on.
        EXPECT_EQ(reply.text, c.result ? c.reply.body : "") << c.name;
        ASSERT_EQ(gateway.request_count(), 1u) << c.name;
        const test::RecordedRequest seen = gateway.last_request();
        EXPECT_EQ(seen.method, "GET") << c.name;
        EXPECT_EQ(seen.target, c.target) << c.name;
        EXPECT_EQ(seen.port, c.https ? 443 : 80) << c.name;
        EXPECT_EQ(seen.body, "") << c.name;
        EXPECT_EQ(seen.header("User-Agent"), "source_id=QLNMX.W32M.00.00.01") << c.name;
    }
}

TEST_F(UrlFetch, CanonicalUrlHoldsAtMost1023Characters) {
    test::FakeGateway gateway(kHost, 80);
    gateway.reply(test::reply_with(200, "ok"));
    const std::string prefix = std::string("http://") + kHost + "/";
    {
        FormRequest request{"", std::string(1023 - prefix.size(), 'p')};
        ExchangeReply reply;
        EXPECT_TRUE(fetch_url(settings_for(false), request, reply));
        EXPECT_EQ(gateway.request_count(), 1u);
    }
    {
        FormRequest request{"", std::string(1024 - prefix.size(), 'p')};
        ExchangeReply reply;
        EXPECT_FALSE(fetch_url(settings_for(false), request, reply));
        EXPECT_EQ(reply.error_code, 122);
        EXPECT_EQ(reply.http_status, 0);
        EXPECT_EQ(gateway.request_count(), 1u);  // nothing sent
    }
}

TEST_F(UrlFetch, UnreachableGateway) {
    // Nothing listens on the address's port 80 outside the tests above.
    FormRequest request{"", "/x"};
    ExchangeReply reply;
    EXPECT_FALSE(fetch_url(settings_for(false), request, reply));
    // No status, no error code and no text: only the return value tells of the failure, unlike the
    // URL that is too long.
    EXPECT_EQ(reply.http_status, 0);
    EXPECT_EQ(reply.error_code, 0);
    EXPECT_EQ(reply.text, "");
}

// What the tool names as the system's proxy: the variable libcurl reads for
// the scheme, shown without its credentials or path.
TEST(SystemProxy, IsTheVariableLibcurlReadsWithoutItsCredentials) {
    using net::ProxyUse;
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> variables;
        const char* url;
        ProxyUse use;
        const char* name;
    };
    const Case cases[] = {
        {"no variable", {}, "http://gateway.test/", ProxyUse::kNo, ""},
        {"http_proxy with credentials and a path",
         {{"http_proxy", "http://user:secret@proxy.test:3128/"}},
         "http://gateway.test/",
         ProxyUse::kYes,
         "http://proxy.test:3128"},
        {"a password with a slash",
         {{"http_proxy", "user:se/cret@proxy.test:3128"}},
         "http://gateway.test/",
         ProxyUse::kYes,
         "proxy.test:3128"},
        {"HTTP_PROXY is not read",
         {{"HTTP_PROXY", "proxy.test:3128"}},
         "http://gateway.test/",
         ProxyUse::kNo,
         ""},
        {"http_proxy does not serve https",
         {{"http_proxy", "proxy.test:3128"}},
         "https://gateway.test/",
         ProxyUse::kNo,
         ""},
        {"HTTPS_PROXY serves https",
         {{"HTTPS_PROXY", "proxy.test:3129"}},
         "https://gateway.test/",
         ProxyUse::kYes,
         "proxy.test:3129"},
        {"all_proxy after the scheme's own",
         {{"all_proxy", "socks5://proxy.test:1080"}, {"https_proxy", "proxy.test:3129"}},
         "https://gateway.test/",
         ProxyUse::kYes,
         "proxy.test:3129"},
        {"no_proxy may exempt the host",
         {{"ALL_PROXY", "proxy.test:3128"}, {"no_proxy", "example.com"}},
         "http://gateway.test/",
         ProxyUse::kMaybe,
         "proxy.test:3128"},
    };
    const char* const names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY",
                                 "all_proxy",  "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<std::string, std::string>> kept;
    for (const char* name : names) {
        if (const char* value = std::getenv(name))
            kept.emplace_back(name, value);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : names)
            unsetenv(name);
        for (const auto& [name, value] : c.variables)
            setenv(name, value, 1);
        const net::SystemProxy proxy = net::system_proxy_for(c.url);
        EXPECT_EQ(proxy.use, c.use);
        EXPECT_EQ(proxy.name, c.name);
        EXPECT_EQ(net::default_internet().system_proxy_in_effect(c.url), c.use);
    }
    for (const char* name : names)
        unsetenv(name);
    for (const auto& [name, value] : kept)
        setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
}  // namespace qlgate
