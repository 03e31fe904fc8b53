// smsapi_getreport and smsapi_getinbox against the fake gateway.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "interface/qlgate32.h"
#include "support/fake_gateway.h"
#include "support/records.h"
#include "support/request_checks.h"

namespace qlgate {
namespace {

using test::Records;
using test::requests_address;
using test::set_text;

constexpr const char kReportPath[] = "/eapi/status_reports/get_report/2/2.0";
constexpr const char kInboxPath[] = "/eapi/reception/get_inbox/1/1.0";

// The reply lands in the buffer owned by records, so records must outlive the call and any look at
// the text.
SMSAPI_BOOL report(Records& records, int32_t batch_id) {
    return smsapi_getreport(&records.network, &records.account, batch_id, &records.response);
}

SMSAPI_BOOL inbox(Records& records, int32_t last_retrieved_id) {
    return smsapi_getinbox(&records.network, &records.account, last_retrieved_id,
                           &records.response);
}

// Picks which of the two exports a table row exercises, so that one loop can hold both to the same
// expectations.
enum class Export { kReport, kInbox };

// Takes bare pointers, unlike the two helpers above, so that a test can pass null for the network,
// the account or the response. The id is a batch id for the report and the last retrieved id for
// the inbox.
SMSAPI_BOOL call(Export which, const SMSAPI_NETWORKCONFIGURATION* network,
                 const SMSAPI_ACCOUNTINFO* account, int32_t id, SMSAPI_RESPONSE* response) {
    return which == Export::kReport ? smsapi_getreport(network, account, id, response)
                                    : smsapi_getinbox(network, account, id, response);
}

// Rows with two faults fix the order of the checks: with network and account both null the answer
// is -1, not -2, so the network is looked at first.
TEST(ReportAndInbox, RefusalsInTheirOrder) {
    test::FakeGateway gateway(requests_address(), 0);
    // A call that slipped past the checks would be answered with 200 and would also show in the
    // request count at the end.
    gateway.reply(test::reply_with(200, "report"));
    const char* const kNetwork = "SMSAPI_NETWORKCONFIGURATION input is a null pointer. Aborting";
    const char* const kAccount = "SMSAPI_ACCOUNTINFO input is a null pointer. Aborting";
    const char* const kServer = "Invalid Server ID. Only use value from type QLON_SERVER";
    struct Case {
        const char* name;
        bool null_network, null_account;
        int32_t server_id;
        int32_t id;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"network null", true, false, 9, 5, -1, kNetwork},
        {"network and account null", true, true, 9, 5, -1, kNetwork},
        {"account null", false, true, 9, 5, -2, kAccount},
        {"server 0", false, false, 0, 5, -7, kServer},
        {"server 10", false, false, 10, 5, -7, kServer},
        {"server 0, id 0", false, false, 0, 0, -7, kServer},  // before the report's id check
    };
    for (Export which : {Export::kReport, Export::kInbox}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(which == Export::kReport ? "report: " : "inbox: ") + c.name);
            // Fresh records for each row, so that a code or text left by the previous row cannot
            // satisfy the checks.
            Records records(requests_address(), gateway.port());
            records.account.server_id = c.server_id;
            EXPECT_EQ(call(which, c.null_network ? nullptr : &records.network,
                           c.null_account ? nullptr : &records.account, c.id, &records.response),
                      0);
            EXPECT_EQ(records.response.result_code, c.code);
            EXPECT_EQ(records.text(), c.text);
            // A refusal leaves the size at the buffer's capacity; it does not become the length of
            // the refusal text.
            EXPECT_EQ(records.response.buffer_size, 4096);
        }
        // Without a response there is nowhere to put a code or text, so the return value is what
        // can be checked.
        Records records(requests_address(), gateway.port());
        EXPECT_EQ(call(which, &records.network, &records.account, 5, nullptr), 0);
    }
    EXPECT_EQ(gateway.request_count(), 0u);
}

// Unlike the refusals above, this one writes neither code nor text: the caller sees it in the
// return value alone.
TEST(Report, BatchIdZeroIsRefusedWithoutATrace) {
    test::FakeGateway gateway(requests_address(), 0);
    gateway.reply(test::reply_with(200, "report"));
    Records records(requests_address(), gateway.port(), 32);
    EXPECT_EQ(report(records, 0), 0);
    EXPECT_EQ(records.response.result_code, 12345);  // what the caller left there
    EXPECT_EQ(records.response.buffer_size, 32);
    // The buffer has one byte more than the 32 announced, hence 33; that last byte shows a write
    // past the end.
    EXPECT_EQ(records.buffer, std::vector<char>(33, 'X'));
    EXPECT_EQ(gateway.request_count(), 0u);
}

// Whole bodies are compared, which fixes the field names and their order. Negative ids are sent as
// signed decimals, so the report's refusal of 0 does not extend to them, and the inbox accepts 0.
TEST(ReportAndInbox, Bodies) {
    test::FakeGateway gateway(requests_address(), 0);
    gateway.reply(test::reply_with(200, "ok"));
    struct Case {
        Export which;
        int32_t id;
        const char* body;
    };
    // User name and password go in as they stand.
    const Case cases[] = {
        {Export::kReport, 77, "username=us&er&password=p w%41&batch_id=77"},
        {Export::kReport, -5, "username=us&er&password=p w%41&batch_id=-5"},
        {Export::kReport, INT32_MIN, "username=us&er&password=p w%41&batch_id=-2147483648"},
        {Export::kInbox, 0, "username=us&er&password=p w%41&last_retrieved_id=0"},
        {Export::kInbox, -1, "username=us&er&password=p w%41&last_retrieved_id=-1"},
        {Export::kInbox, INT32_MAX, "username=us&er&password=p w%41&last_retrieved_id=2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Makes the count of 1 below belong to this row. The reply set before the loop stays in
        // force, as every row still expects "ok".
        gateway.clear();
        Records records(requests_address(), gateway.port(), 4096, "us&er", "p w%41");
        EXPECT_EQ(call(c.which, &records.network, &records.account, c.id, &records.response), 1);
        EXPECT_EQ(records.text(), "ok");
        // Stops here on a mismatch, because last_request() is meaningful only once a request has
        // arrived.
        ASSERT_EQ(gateway.request_count(), 1u);
        EXPECT_EQ(gateway.last_request().body, c.body);
    }
}

TEST(Report, RoutesReplyAndBuffer) {
    // The id must not be 0, or the call would be refused before anything reached the gateway.
    auto send = [](Records& records) { return report(records, 77); };
    test::expect_routes_and_passes_reply(send, kReportPath, test::BufferRule::kFrame);
    test::expect_buffer_boundary(send, test::BufferRule::kFrame);
    test::expect_failed_exchanges(send, test::BufferRule::kFrame);
}

TEST(Inbox, RoutesReplyAndBuffer) {
    auto send = [](Records& records) { return inbox(records, 0); };
    test::expect_routes_and_passes_reply(send, kInboxPath, test::BufferRule::kInbox);
    test::expect_buffer_boundary(send, test::BufferRule::kInbox);
    test::expect_failed_exchanges(send, test::BufferRule::kInbox);
}

// The reply of 100 characters needs 101 bytes with its terminating zero, more than any row offers.
// The note that replaces it must itself fit: at size 60 its 44 characters and the zero fill bytes
// 0 to 44, so 45 is the first untouched one; at size 10 it is cut to 9 characters and the zero.
TEST(Inbox, TooSmallNoteStaysWithinTheBuffer) {
    test::FakeGateway gateway(requests_address(), 0);
    gateway.reply(test::reply_with(200, std::string(100, 'i')));
    struct Case {
        int buffer_size;
        std::string written;  // the buffer's text (when buffer_size > 0)
        std::size_t guard;    // the first byte that must still be 'X'
    };
    const Case cases[] = {
        {60, "Response buffer too small. Have 60, need 101", 45},
        {10, "Response ", 10},  // shortened, zero-terminated
        {1, "", 1},
        {0, "", 0},
        {-5, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer_size);
        Records records(requests_address(), gateway.port(), c.buffer_size);
        // The return value reports the exchange and the result code the delivery, so success here
        // goes together with an error code.
        EXPECT_EQ(inbox(records, 3), 1);  // the gateway did answer 200
        EXPECT_EQ(records.response.result_code, SMSAPI_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(records.response.buffer_size, 101);
        // At size 0 or below not even a terminating zero is written, so there is no text to read.
        if (c.buffer_size > 0) {
            EXPECT_EQ(records.text(), c.written);
        }
        // Runs to the end of the real buffer, beyond the announced size, so at size 10 it still
        // checks byte 10.
        for (std::size_t i = c.guard; i < records.buffer.size(); ++i) {
            ASSERT_EQ(records.buffer[i], 'X') << i;
        }
    }
}

}  // namespace
}  // namespace qlgate
