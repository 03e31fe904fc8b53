// smsapi_getcredits end to end against the fake gateway: the balance, the
// status-form refusal, the port choice and the failed exchanges.
#include <gtest/gtest.h>

#include <string>

#include "interface/qlgate32.h"
#include "support/auth_proxy.h"
#include "support/fake_gateway.h"
#include "support/loopback_addresses.h"
#include "support/records.h"
#include "support/test_ca.h"

namespace qlgate {
namespace {

using test::FakeGateway;
using test::Records;
using test::reply_with;

// Fixed ports (the credit default and HTTPS) are bound on this address only.
constexpr const char* kFixedHost = test::kCreditsAddress;

// The three records belong to the caller's Records object and go in by pointer, so after the call
// a test reads the code and the text back from that same object. The return value is 1 for a
// balance and 0 for a refusal or a failed exchange.
SMSAPI_BOOL get_credits(Records& records) {
    return smsapi_getcredits(&records.network, &records.account, &records.response);
}

TEST(Credits, BalanceIsReadLikeAtofAndFormattedWithTwoDecimals) {
    struct BalanceCase {
        std::string reply;
        std::string text;
    };
    // Parsing takes the longest leading number after white space and ignores the rest, so
    // "12.5abc" gives 12.50 and "0x1A" gives 16 + 10 = 26. In "-0x+5" the number ends at the 0,
    // and its sign survives as "-0.00". 16777217 is 2^24 + 1, which a float would turn into
    // 16777216. 123456789.125 is exact in a double, so it is a tie at two decimals and rounds to
    // the even digit, .12.
    const BalanceCase cases[] = {
        {"1234.5", "1234.50"},
        {"  17", "17.00"},
        {"\t\n 5", "5.00"},
        {"12abc", "12.00"},
        {"12.5abc", "12.50"},
        {"-.5", "-0.50"},
        {"+7", "7.00"},
        {"-3.25", "-3.25"},
        {"1e3", "1000.00"},
        {"2.5\r\n", "2.50"},
        {"0x1A", "26.00"},
        // A hexadecimal prefix without digits is the number 0.
        {"0x-5", "0.00"},
        {"0xinf", "0.00"},
        {"-0x+5", "-0.00"},
        // Kept in double precision.
        {"16777217", "16777217.00"},
        {"123456789.125", "123456789.12"},
    };
    FakeGateway gateway;
    for (const BalanceCase& c : cases) {
        SCOPED_TRACE(c.reply);
        gateway.reply(reply_with(200, c.reply));
        // New records for each case keep the text of an earlier reply from satisfying a later
        // check.
        Records records(gateway.host(), gateway.port());
        EXPECT_EQ(get_credits(records), 1);
        EXPECT_EQ(records.response.result_code, 200);
        EXPECT_EQ(records.text(), c.text);
    }
}

TEST(Credits, RequestCarriesTheAccountUnencoded) {
    FakeGateway gateway;
    gateway.reply(reply_with(200, "1"));
    // The space, '&', '%' and '=' are the characters form encoding would change. The body must
    // hold them literally, although the '&' in the user name then looks like a field separator.
    Records records(gateway.host(), gateway.port(), 64, "a b&c", "p%w=");
    ASSERT_EQ(get_credits(records), 1);
    test::RecordedRequest request = gateway.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/eapi/1.0/get_credits.mc");
    EXPECT_EQ(request.body, "username=a b&c&password=p%w=");
    EXPECT_EQ(gateway.request_count(), 1u);
}

// The gateway's status form carries no balance, nor does a reply that does
// not start with a number (a portal's page, an empty body): each is handed
// over as a refusal, never read as 0.00.
TEST(Credits, ReplyWithoutABalanceIsARefusalWithItsText) {
    // "12.5|" starts with a number, yet the '|' makes it a status form. "inf", "nan" and
    // "Information" are here because the C library's atof accepts the first letters of each as a
    // number, while the export must refuse them.
    for (const char* reply : {"-1|Invalid login", "12.5|", "|", "100|ok\nmore", "",
                              "<html><body>Sign in to the hotel network</body></html>", "abc",
                              "  \r\n", "Information", "inf", "nan", "-x", ".", "+"}) {
        SCOPED_TRACE(reply);
        FakeGateway gateway;
        gateway.reply(reply_with(200, reply));
        Records records(gateway.host(), gateway.port());
        EXPECT_EQ(get_credits(records), 0);
        // The HTTP exchange itself succeeded, so the code stays 200 and only the return value
        // tells a refusal from a balance.
        EXPECT_EQ(records.response.result_code, 200);
        EXPECT_EQ(records.text(), reply);
    }
}

TEST(Credits, StatusFormReplyFollowsTheBufferRule) {
    const std::string reply = "-1|Invalid login";  // 16 characters
    FakeGateway gateway;
    gateway.reply(reply_with(200, reply));
    // The 16 characters need a terminating zero as well: 17 is the smallest size that fits, and 16
    // is one short.
    for (int32_t size : {17, 16}) {
        SCOPED_TRACE(size);
        Records records(gateway.host(), gateway.port(), size);
        EXPECT_EQ(get_credits(records), 0);
        // The size needed is reported in both cases, so a caller that got -11 can allocate that
        // much and call again.
        EXPECT_EQ(records.response.buffer_size, 17);
        if (size == 17) {
            EXPECT_EQ(records.response.result_code, 200);
            EXPECT_EQ(records.text(), reply);
        } else {
            EXPECT_EQ(records.response.result_code, -11);
            // A text that does not fit is not cut short: the fill bytes stay untouched, including
            // the one past the announced 16.
            EXPECT_EQ(records.buffer, std::vector<char>(17, 'X'));
        }
    }
}

TEST(Credits, UnsetPortGoesToTheCreditPort) {
    FakeGateway gateway(kFixedHost, 7512);
    gateway.reply(reply_with(200, "8"));
    // A port of -1 counts as unset, which makes the export choose 7512 itself.
    Records records(kFixedHost, -1);
    EXPECT_EQ(get_credits(records), 1);
    EXPECT_EQ(records.text(), "8.00");
    ASSERT_EQ(gateway.request_count(), 1u);
    EXPECT_EQ(gateway.last_request().port, 7512);
}

TEST(Credits, ExplicitPortIsUsed) {
    FakeGateway gateway;
    gateway.reply(reply_with(200, "9"));
    Records records(gateway.host(), gateway.port());
    EXPECT_EQ(get_credits(records), 1);
    ASSERT_EQ(gateway.request_count(), 1u);
    EXPECT_EQ(gateway.last_request().port, gateway.port());
}

TEST(Credits, HttpsGoesToPort443WhateverTheServerPort) {
    test::TlsFiles files = test::shared_ca().valid();
    FakeGateway gateway(kFixedHost, 443, &files);
    gateway.reply(reply_with(200, "10.5"));
    for (int32_t port : {-1, 7512, 80}) {
        SCOPED_TRACE(port);
        // The gateway is shared by the three cases, so its recorded requests are dropped before
        // each call to keep the count at 1. The configured reply stays in place.
        gateway.clear();
        Records records(kFixedHost, port);
        records.network.use_https = 0x80;  // any nonzero byte is on
        EXPECT_EQ(get_credits(records), 1);
        EXPECT_EQ(records.text(), "10.50");
        ASSERT_EQ(gateway.request_count(), 1u);
        EXPECT_EQ(gateway.last_request().port, 443);
    }
}

// A port on the loopback address that nothing listens on.
int closed_port() {
    // The port is read before the destructor stops the gateway, so the number returned belongs to
    // a listener that has just gone.
    FakeGateway gone;
    return gone.port();
}

TEST(Credits, FailedExchangesGiveTheirCodeZeroBalanceAndFalse) {
    struct FailureCase {
        const char* name;
        test::Reply reply;
        int32_t code;  // 0: a platform error code (nonzero, not 1610)
    };
    // The broken-off body is all sevens, so any part of it that arrived would parse as a number.
    // The expected "0.00" thus shows that a partial body is not taken for a balance.
    const FailureCase cases[] = {
        {"server error", reply_with(500, "boom"), 500},
        {"not found", reply_with(404, ""), 404},
        {"body broken off", test::reset_mid_body(std::string(5000, '7'), 100), 0},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway gateway;
        gateway.reply(c.reply);
        Records records(gateway.host(), gateway.port());
        EXPECT_EQ(get_credits(records), 0);
        // An HTTP status other than 200 is reported as it is. With a broken body the 200 had
        // already arrived, so the code must come from the failed read instead and must not be 200.
        if (c.code != 0) {
            EXPECT_EQ(records.response.result_code, c.code);
        } else {
            EXPECT_GT(records.response.result_code, 0);
            EXPECT_NE(records.response.result_code, 200);
            EXPECT_NE(records.response.result_code, 1610);
        }
        EXPECT_EQ(records.text(), "0.00");  // no failure text for the balance
    }
}

TEST(Credits, UnreachableHostGivesThePlatformErrorCode) {
    Records records("127.0.0.1", closed_port());
    EXPECT_EQ(get_credits(records), 0);
    EXPECT_GT(records.response.result_code, 0);
    EXPECT_NE(records.response.result_code, 1610);
    EXPECT_EQ(records.text(), "0.00");
}

TEST(Credits, OverLongProxyHostGives122WithoutARequest) {
    test::AuthProxy proxy("puser", "ppass");
    FakeGateway gateway;
    Records records(gateway.host(), gateway.port());
    records.network.access_type = 3;
    records.network.proxy_port = proxy.port();
    test::set_text(records.network.proxy_host, std::string(241, 'h'));
    EXPECT_EQ(get_credits(records), 0);
    EXPECT_EQ(records.response.result_code, 122);
    EXPECT_EQ(records.text(), "0.00");
    EXPECT_EQ(proxy.request_count(), 0u);
    // The gateway is up and directly reachable, so a count of zero also rules out a fallback to a
    // direct connection.
    EXPECT_EQ(gateway.request_count(), 0u);
}

// The proxy credentials reach the proxy as they stand, '%' sequences
// included (libcurl would decode them if given them unescaped).
TEST(Credits, ThroughTheAuthenticatingProxy) {
    for (const char* password : {"ppass", "p%41ss%2", "%%25 +&"}) {
        SCOPED_TRACE(password);
        // The proxy expects exactly the text given to the records. Decoding "%41" to "A" on the
        // way would make the credentials differ and the call fail.
        test::AuthProxy proxy("pu%41ser", password);
        FakeGateway gateway;
        gateway.reply(reply_with(200, "321"));
        Records records(gateway.host(), gateway.port());
        records.network.access_type = 3;
        records.network.proxy_port = proxy.port();
        test::set_text(records.network.proxy_host, "127.0.0.1");
        test::set_text(records.network.proxy_username, "pu%41ser");
        test::set_text(records.network.proxy_password, password);
        EXPECT_EQ(get_credits(records), 1);
        EXPECT_EQ(records.text(), "321.00");
        // The first request carries no credentials and draws a 407, and the second answers it. A
        // higher count would mean the first answer was rejected.
        EXPECT_EQ(proxy.request_count(), 2u);
        ASSERT_EQ(gateway.request_count(), 1u);
        // The credentials are meant for the proxy alone and must not travel on to the gateway.
        EXPECT_FALSE(gateway.last_request().has_header("Proxy-Authorization"));
    }
}

}  // namespace
}  // namespace qlgate
