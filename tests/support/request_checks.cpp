#include "support/request_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_gateway.h"
#include "support/loopback_addresses.h"

namespace qlgate::test {
namespace {

constexpr const char kFailureTail[] = "Please ensure you are connected to the Internet.";

// The byte the records fill the buffer with, so an untouched buffer shows.
constexpr char kUntouched = 'X';

// The vector holds one byte more than the stated buffer size, so a count of size + 1 covers the
// guard byte too.
bool untouched(const Records& records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (records.buffer[i] != kUntouched)
            return false;
    }
    return true;
}

}  // namespace

const char* requests_address() {
    static const std::string address = [] {
        const char* named = std::getenv("QLGATE32_TEST_ADDRESS");
        return std::string(named != nullptr && *named != '\0' ? named : kRequestsAddress);
    }();
    return address.c_str();
}

// Issued on the first call and then reused, so gateways can keep the reference.
const TlsFiles& requests_tls() {
    static const TlsFiles files =
        shared_ca().issue(std::string("gateway-") + requests_address(), {"localhost"},
                          {requests_address()}, -3600, 86400);
    return files;
}

// The system picks a free port for a short-lived gateway; the port is read before the gateway is
// destroyed on return, which stops the listening.
int closed_port() {
    FakeGateway gone(requests_address(), 0);
    return gone.port();
}

// Code 7 gives "(7): " and then the tail.
std::string failure_text(int code) {
    return "(" + std::to_string(code) + "): " + kFailureTail;
}

// Code 7 with status 500 gives "(7:500): " and then the tail.
std::string failure_text(int code, int status) {
    return "(" + std::to_string(code) + ":" + std::to_string(status) + "): " + kFailureTail;
}

// Each route gets its own gateway, listening only where the request should arrive, so a wrongly
// routed call shows up as a failed call and a missing request.
void expect_routes_and_passes_reply(const ExportCall& call, const std::string& path,
                                    BufferRule rule) {
    // Separators, line ends, a zero-free run of high bytes: nothing is read into it.
    const std::string reply = "0|submitted|batch 77\r\nline,two\n\"q\"\xe9\xff% 41";
    struct Route {
        const char* name;
        bool fixed_port;  // listen on 5567 or 443 rather than a free port
        bool https;
        int server_port;  // -2: the free port the gateway got
        int expected_port;
    };
    // The last row asks for 5567 while its gateway listens on 443 alone, so using the given port
    // would fail. The expected port is read only for fixed-port rows; the 0 in the middle row is a
    // filler.
    const Route routes[] = {
        {"unset port", true, false, -1, 5567},
        {"port given", false, false, -2, 0},
        {"HTTPS over a given port", true, true, 5567, 443},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        FakeGateway gateway(requests_address(), route.fixed_port ? route.expected_port : 0,
                            route.https ? &requests_tls() : nullptr);
        gateway.reply(reply_with(200, reply));
        Records records(requests_address(),
                        route.server_port == -2 ? gateway.port() : route.server_port);
        records.network.use_https = route.https ? 7 : 0;  // any nonzero byte is on
        EXPECT_EQ(call(records), 1);
        EXPECT_EQ(records.response.result_code, 200);
        // 4096 is the default size the records were built with. The other rule reports the reply's
        // length plus its terminator.
        EXPECT_EQ(records.response.buffer_size,
                  rule == BufferRule::kFrame ? 4096 : static_cast<int>(reply.size()) + 1);
        EXPECT_EQ(records.text(), reply);
        // An ASSERT, because last_request() below needs a request to return, and a second one
        // would mean the export sent twice.
        ASSERT_EQ(gateway.request_count(), 1u);
        RecordedRequest request = gateway.last_request();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, path);
        EXPECT_EQ(request.port, gateway.port());
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    }
}

// The reply is 40 bytes and needs 41 with its terminator, so sizes 41 and 40 sit on either side of
// the limit.
void expect_buffer_boundary(const ExportCall& call, BufferRule rule) {
    FakeGateway gateway(requests_address(), 0);
    const std::string reply(40, 'r');
    gateway.reply(reply_with(200, reply));

    {
        SCOPED_TRACE("buffer_size - 1 bytes fit");
        Records records(requests_address(), gateway.port(), 41);
        EXPECT_EQ(call(records), 1);
        EXPECT_EQ(records.response.result_code, 200);
        EXPECT_EQ(records.response.buffer_size, 41);
        EXPECT_EQ(records.text(), reply);
        EXPECT_EQ(records.buffer[41], kUntouched);  // the guard byte behind the buffer
    }
    {
        SCOPED_TRACE("buffer_size bytes do not");
        Records records(requests_address(), gateway.port(), 40);
        EXPECT_EQ(call(records), 1);  // the gateway did answer 200
        EXPECT_EQ(records.response.result_code, SMSAPI_ERR_BUFFER_TOO_SMALL);
        // On failure the field reports the size needed, under both rules, so a caller can allocate
        // 41 bytes and call again.
        EXPECT_EQ(records.response.buffer_size, 41);
        if (rule == BufferRule::kFrame) {
            EXPECT_TRUE(untouched(records, 41));
        } else {
            // The note, shortened to the caller's 40 bytes.
            EXPECT_EQ(records.text(),
                      std::string("Response buffer too small. Have 40, need 41").substr(0, 39));
            // The text takes 39 characters and a terminator, which fills bytes 0 to 39; byte 40 is
            // the guard.
            EXPECT_EQ(records.buffer[40], kUntouched);
        }
    }
    {
        SCOPED_TRACE("a larger buffer");
        Records records(requests_address(), gateway.port(), 500);
        EXPECT_EQ(call(records), 1);
        EXPECT_EQ(records.text(), reply);
        EXPECT_EQ(records.response.buffer_size, rule == BufferRule::kFrame ? 500 : 41);
    }
    {
        SCOPED_TRACE("a null buffer holds nothing");
        Records records(requests_address(), gateway.port(), 500);
        // Only the pointer is cleared. The vector still exists, so the check below covers all 500
        // bytes and the guard.
        records.response.buffer = nullptr;
        EXPECT_EQ(call(records), 1);
        EXPECT_EQ(records.response.result_code, SMSAPI_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(records.response.buffer_size, 41);
        EXPECT_TRUE(untouched(records, 501));
    }
}

void expect_failed_exchanges(const ExportCall& call, BufferRule rule) {
    // Compares the whole text, so a leftover piece of a gateway's page would fail. The size is
    // either unchanged or the text's length plus one.
    auto expect_text = [rule](const Records& records, int buffer_size, const std::string& text) {
        EXPECT_EQ(records.text(), text);
        EXPECT_EQ(records.response.buffer_size,
                  rule == BufferRule::kFrame ? buffer_size : static_cast<int>(text.size()) + 1);
    };
    {
        SCOPED_TRACE("unreachable gateway");
        Records records(requests_address(), closed_port());
        EXPECT_EQ(call(records), 0);
        // The exact transport code is left open: it must be positive and neither of the two values
        // with another meaning. The text must then name the same code.
        const int code = records.response.result_code;
        EXPECT_GT(code, 0);
        EXPECT_NE(code, 200);
        EXPECT_NE(code, SMSAPI_ERR_NO_EXCHANGE);
        expect_text(records, 4096, failure_text(code));
    }
    FakeGateway gateway(requests_address(), 0);
    {
        SCOPED_TRACE("HTTP 500");
        gateway.reply(reply_with(500, "the gateway's own error page"));
        Records records(requests_address(), gateway.port());
        EXPECT_EQ(call(records), 0);
        EXPECT_EQ(records.response.result_code, 500);
        // The record carries the HTTP status itself, while the text has the no-exchange code first
        // and the status after the colon.
        expect_text(records, 4096, failure_text(SMSAPI_ERR_NO_EXCHANGE, 500));
    }
    {
        SCOPED_TRACE("body cut off after 200");
        // The gateway promises 10000 bytes and closes after 3000, so the status is already 200
        // when the transfer fails.
        gateway.reply(reset_mid_body(std::string(10000, 'b'), 3000));
        Records records(requests_address(), gateway.port());
        EXPECT_EQ(call(records), 0);
        const int code = records.response.result_code;
        EXPECT_GT(code, 0);
        EXPECT_NE(code, 200);  // never reported as a success
        EXPECT_NE(code, SMSAPI_ERR_NO_EXCHANGE);
        // Here the transport's code comes first in the text, and the 200 that did arrive follows
        // it.
        expect_text(records, 4096, failure_text(code, 200));
    }
    {
        SCOPED_TRACE("failure text too long for the buffer");
        gateway.reply(reply_with(404));
        const std::string text = failure_text(SMSAPI_ERR_NO_EXCHANGE, 404);
        // The tail alone has 48 characters, so 20 bytes cannot hold the text whatever the code.
        // The size error then replaces the 404 in the result code.
        Records records(requests_address(), gateway.port(), 20);
        EXPECT_EQ(call(records), 0);
        EXPECT_EQ(records.response.result_code, SMSAPI_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(records.response.buffer_size, static_cast<int>(text.size()) + 1);
        if (rule == BufferRule::kFrame) {
            EXPECT_TRUE(untouched(records, 21));
        } else {
            // The note, shortened to the caller's 20 bytes.
            EXPECT_EQ(records.text(),
                      std::string("Response buffer too small. Have 20, need ").substr(0, 19));
            EXPECT_EQ(records.buffer[20], kUntouched);
        }
    }
}

}  // namespace qlgate::test
