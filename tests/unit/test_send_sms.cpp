// smsapi_sendsms against the fake gateway: its refusals, its body, its reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>

#include "interface/qlgate32.h"
#include "requests/result_messages.h"
#include "support/address_space.h"
#include "support/fake_gateway.h"
#include "support/raw_server.h"
#include "support/records.h"
#include "support/request_checks.h"

namespace qlgate {
namespace {

using test::Records;
using test::requests_address;
using test::set_text;

constexpr const char kPath[] = "/eapi/submission/send_sms/2/2.0";

// A message as a caller fills it: defaults first, then the texts.
struct Message {
    // info.msisdn borrows the characters of recipients, so the pointer holds only while this
    // Message lives and its string is left alone. A changed string may move its buffer, so change
    // the list through set_recipients, which points msisdn at the new text.
    SMSAPI_MESSAGEINFO info{};
    std::string recipients = "15555550100";

    Message() {
        // The body tests lean on these defaults: without further changes a message goes out with
        // both concatenation fields 0, want_report=1, msg_class=2 and no send_time.
        smsapi_initialize_defaults(&info, SMSAPI_MESSAGEINFO_SIZE);
        info.msisdn = recipients.c_str();
        set_text(info.message, "Hello world");
        // Zero would be refused with -10 before anything is sent, so every message starts with a
        // nonzero ID. The same 51234 appears in the expected bodies.
        info.stop_dup_id = 51234;
    }
    void set_recipients(std::string value) {
        recipients = std::move(value);
        info.msisdn = recipients.c_str();
    }
};

// Takes the network, account and response from one Records, none of them null. The tests that need
// a null for one of those call smsapi_sendsms directly.
SMSAPI_BOOL send(Records& records, const SMSAPI_MESSAGEINFO* message) {
    return smsapi_sendsms(&records.network, &records.account, message, &records.response);
}

class SendSms : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fixed zone keeps the expected send_time of a scheduled message independent of the zone
        // of the machine that runs the test. tzset makes the C library read the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Pins which refusal wins when several apply. Cases with two faults expect the code of the earlier
// check, which gives the order -1, -2, -3, -10, -7, -8, -9 and last 1208. For example, server 0
// together with a bad time gives -7, and a bad time together with null recipients gives -8.
// Reordering the checks in the call breaks these pairs even if each single fault is still refused.
TEST_F(SendSms, RefusalsInTheirOrder) {
    test::FakeGateway gateway(requests_address(), 0);
    gateway.reply(test::reply_with(200, "sent"));
    struct Case {
        const char* name;
        // Runs on fresh records and a valid message just before the call, so a case states only
        // what differs from a message that would be sent.
        std::function<void(Records&, Message&)> change;
        // These replace an argument with null at the call itself. The records and the message are
        // built either way, so change can still spoil them, as in "message null, server 0".
        bool null_network, null_account, null_message;
        int code;
        const char* text;
    };
    const char* const kNetwork = "SMSAPI_NETWORKCONFIGURATION input is a null pointer. Aborting";
    const char* const kAccount = "SMSAPI_ACCOUNTINFO input is a null pointer. Aborting";
    const char* const kMessage = "SMSAPI_MESSAGEINFO input is a null pointer. Aborting";
    const char* const kStopDup = "Invalid Message ID. Aborting function.";
    const char* const kServer = "Invalid Server ID. Only use value from type QLON_SERVER";
    const char* const kTime = "Invalid Server Scheduled Date/Time. Use format YYYYMMDDHHMMSS";
    const char* const kRecipients = "Recipient list not specified. Aborting function.";
    auto nothing = [](Records&, Message&) {};
    auto no_server = [](Records& r, Message&) { r.account.server_id = 0; };
    auto no_stop_dup = [](Records&, Message& m) { m.info.stop_dup_id = 0; };
    // The month is 13. The scheduled flag has to be set as well, because the send time of an
    // unscheduled message is not looked at.
    auto bad_time = [](Records&, Message& m) {
        m.info.scheduled = 1;
        set_text(m.info.send_time, "20251301000000");
    };
    // A null pointer is refused, an empty list is not: BodyFieldByField expects the empty string
    // to go out as a bare "&msisdn=".
    auto no_recipients = [](Records&, Message& m) { m.info.msisdn = nullptr; };
    const Case cases[] = {
        {"network null", nothing, true, false, false, -1, kNetwork},
        {"network and account null", nothing, true, true, true, -1, kNetwork},
        {"account null", nothing, false, true, false, -2, kAccount},
        {"account and message null", nothing, false, true, true, -2, kAccount},
        {"message null", nothing, false, false, true, -3, kMessage},
        {"message null, server 0", no_server, false, false, true, -3, kMessage},
        {"stop_dup_id 0", no_stop_dup, false, false, false, -10, kStopDup},
        {"stop_dup_id 0, server 0",
         [&](Records& r, Message& m) {
             no_stop_dup(r, m);
             no_server(r, m);
         },
         false, false, false, -10, kStopDup},
        {"server 0", no_server, false, false, false, -7, kServer},
        {"server 10", [](Records& r, Message&) { r.account.server_id = 10; }, false, false, false,
         -7, kServer},
        {"server 0, bad time",
         [&](Records& r, Message& m) {
             no_server(r, m);
             bad_time(r, m);
         },
         false, false, false, -7, kServer},
        {"bad time", bad_time, false, false, false, -8, kTime},
        {"bad time, recipients null",
         [&](Records& r, Message& m) {
             bad_time(r, m);
             no_recipients(r, m);
         },
         false, false, false, -8, kTime},
        {"30 February",
         [](Records&, Message& m) {
             m.info.scheduled = 1;
             // Month, day and time are each in their usual range here, so only a check of the day
             // against the length of the month can refuse it.
             set_text(m.info.send_time, "20250230120000");
         },
         false, false, false, -8, kTime},
        {"scheduled, empty time", [](Records&, Message& m) { m.info.scheduled = 1; }, false, false,
         false, -8, kTime},
        {"recipients null", no_recipients, false, false, false, -9, kRecipients},
        {"recipients null, empty message",
         [&](Records& r, Message& m) {
             no_recipients(r, m);
             set_text(m.info.message, "");
         },
         false, false, false, -9, kRecipients},
        {"empty message", [](Records&, Message& m) { set_text(m.info.message, ""); }, false, false,
         false, 1208, "Unable to URL Encode the message. Please report to support."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New records for each case, so a code or text left by the case before cannot satisfy the
        // checks below.
        Records records(requests_address(), gateway.port());
        Message message;
        c.change(records, message);
        SMSAPI_BOOL result =
            smsapi_sendsms(c.null_network ? nullptr : &records.network,
                           c.null_account ? nullptr : &records.account,
                           c.null_message ? nullptr : &message.info, &records.response);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(records.response.result_code, c.code);
        EXPECT_EQ(records.text(), c.text);
        // Each refusal in the table leaves 4096 here, in contrast to the short buffer at the end
        // of this test, where the field tells the size needed.
        EXPECT_EQ(records.response.buffer_size, 4096);
    }
    // Counted once after the loop, which covers every case: a single request sent in spite of a
    // refusal would show here.
    EXPECT_EQ(gateway.request_count(), 0u);

    // Without a response record nothing is written and nothing sent.
    Records records(requests_address(), gateway.port());
    Message message;
    // With no record to carry a code, the return value is all the caller gets.
    EXPECT_EQ(smsapi_sendsms(&records.network, &records.account, &message.info, nullptr), 0);
    EXPECT_EQ(gateway.request_count(), 0u);

    // The empty message's text follows the buffer rule of a request's text.
    records.resize_buffer(10);
    set_text(message.info.message, "");
    EXPECT_EQ(send(records, &message.info), 0);
    EXPECT_EQ(records.response.result_code, SMSAPI_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(records.response.buffer_size, 60);  // its 59 characters and the zero
    EXPECT_EQ(records.buffer[0], 'X');
    EXPECT_EQ(gateway.request_count(), 0u);
}

// Compares the whole body as one string, so the order of the fields, the absence of optional ones
// and the encoding are all fixed together. A field that is added, moved or left out fails every
// case.
TEST_F(SendSms, BodyFieldByField) {
    test::FakeGateway gateway(requests_address(), 0);
    gateway.reply(test::reply_with(200, "ok"));
    const std::string kFixed = "source_id=QLNMX.W32M.00.00.01";
    const std::string kAccount = "&username=user&password=secret";
    std::string many_recipients;
    // 5000 numbers of 11 digits and 4999 commas make 59,999 characters. The LL suffix matters, as
    // 15550000000 does not fit in 32 bits.
    for (int i = 0; i < 5000; ++i)
        many_recipients += (i ? "," : "") + std::to_string(15550000000LL + i);
    struct Case {
        const char* name;
        std::function<void(Records&, Message&)> change;
        std::string body;
    };
    const Case cases[] = {
        {"concatenation, repliable",
         [](Records&, Message& m) {
             // The sender stays empty in this case, which is why the body says repliable=1 and has
             // no sender field.
             m.info.allow_concat_text_sms = 1;
             m.info.concat_text_sms_max_parts = 3;
         },
         "allow_concat_text_sms=1&concat_text_sms_max_parts=3&" + kFixed +
             "&repliable=1&want_report=1&msg_class=2&stop_dup_id=51234" + kAccount +
             "&message=Hello%20world&msisdn=15555550100"},
        {"scheduled, with a sender",
         [](Records&, Message& m) {
             m.info.scheduled = 1;
             // The 14 digits come out as "2025-03-15 14:30:25", with the space sent as it is and
             // not as %20.
             set_text(m.info.send_time, "20250315143025");
             // Blanks and tabs around the sender are cut, leaving "4477". A sender that is not
             // empty adds the sender field and turns repliable to 0.
             set_text(m.info.sender, " \t4477 ");
         },
         "allow_concat_text_sms=0&concat_text_sms_max_parts=0&" + kFixed +
             "&repliable=0&sender=4477&want_report=1&send_time=2025-03-15 14:30:25&msg_class=2"
             "&stop_dup_id=51234" +
             kAccount + "&message=Hello%20world&msisdn=15555550100"},
        {"not scheduled: the send time is not looked at",
         [](Records&, Message& m) {
             set_text(m.info.send_time, "garbage");
             // Only blanks, so nothing is left after trimming and the message counts as having no
             // sender: repliable=1 and no sender field.
             set_text(m.info.sender, "   ");
         },
         "allow_concat_text_sms=0&concat_text_sms_max_parts=0&" + kFixed +
             "&repliable=1&want_report=1&msg_class=2&stop_dup_id=51234" + kAccount +
             "&message=Hello%20world&msisdn=15555550100"},
        {"numbers as the caller set them",
         [](Records&, Message& m) {
             m.info.allow_concat_text_sms = 200;
             m.info.concat_text_sms_max_parts = -2;
             m.info.msg_class = -5;
             // Above the signed 32-bit maximum, so it wraps: 3000000000 - 4294967296 =
             // -1294967296.
             m.info.stop_dup_id = 3000000000u;  // signed on the wire
         },
         "allow_concat_text_sms=200&concat_text_sms_max_parts=-2&" + kFixed +
             "&repliable=1&want_report=1&msg_class=-5&stop_dup_id=-1294967296" + kAccount +
             "&message=Hello%20world&msisdn=15555550100"},
        {"only the message encoded",
         [](Records& r, Message& m) {
             // User name, password, sender and recipients go out byte for byte, even where they
             // contain '&', '%' or blanks. Encoding them would change the expected body.
             set_text(r.account.username, "us&er");
             set_text(r.account.password, "p w=1%");
             set_text(m.info.sender, "a&b c");
             // CR and LF together become a single %0a, and the byte e9 is encoded as it stands,
             // without conversion to UTF-8. The hex digits are lower case.
             set_text(m.info.message, "a b&c\r\n\"~\xe9");
             m.set_recipients("15555550100,+44 7700 900123&x=1");
         },
         "allow_concat_text_sms=0&concat_text_sms_max_parts=0&" + kFixed +
             "&repliable=0&sender=a&b c&want_report=1&msg_class=2&stop_dup_id=51234"
             "&username=us&er&password=p w=1%&message=a%20b%26c%0a%22%7e%e9"
             "&msisdn=15555550100,+44 7700 900123&x=1"},
        {"empty recipient list", [](Records&, Message& m) { m.set_recipients(""); },
         "allow_concat_text_sms=0&concat_text_sms_max_parts=0&" + kFixed +
             "&repliable=1&want_report=1&msg_class=2&stop_dup_id=51234" + kAccount +
             "&message=Hello%20world&msisdn="},
        {"a long recipient list", [&](Records&, Message& m) { m.set_recipients(many_recipients); },
         "allow_concat_text_sms=0&concat_text_sms_max_parts=0&" + kFixed +
             "&repliable=1&want_report=1&msg_class=2&stop_dup_id=51234" + kAccount +
             "&message=Hello%20world&msisdn=" + many_recipients},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the request of the case before, so the count of 1 and last_request belong to this
        // case. The reply set before the loop stays in force, as each case still expects "ok".
        gateway.clear();
        Records records(requests_address(), gateway.port());
        Message message;
        c.change(records, message);
        EXPECT_EQ(send(records, &message.info), 1);
        EXPECT_EQ(records.text(), "ok");
        // Has to stop the test on failure, because the next line reads a request that would not
        // exist.
        ASSERT_EQ(gateway.request_count(), 1u);
        EXPECT_EQ(gateway.last_request().body, c.body);
    }
}

TEST_F(SendSms, MessageTextEndsInsideItsArray) {
    test::FakeGateway gateway(requests_address(), 0);
    Records records(requests_address(), gateway.port());
    Message message;
    // 161 bytes without a zero, and the sender's bytes right behind them.
    std::memset(message.info.message, 'm', sizeof message.info.message);
    // A read past the end of the array would bring this 'S' into the body behind the last 'm'.
    set_text(message.info.sender, "S");
    EXPECT_EQ(send(records, &message.info), 1);
    const std::string body = gateway.last_request().body;
    // The fields on both sides are part of the search, so exactly 161 characters must arrive: one
    // fewer or one more and nothing is found.
    EXPECT_NE(body.find("&message=" + std::string(161, 'm') + "&msisdn="), std::string::npos);
}

// The shared check makes its own records and calls back for each send. The message is captured by
// reference and reused, so a send must leave it fit for the next one.
TEST_F(SendSms, RoutesAndReply) {
    Message message;
    test::expect_routes_and_passes_reply(
        [&](Records& records) { return send(records, &message.info); }, kPath,
        test::BufferRule::kFrame);
}

TEST_F(SendSms, BufferBoundary) {
    Message message;
    test::expect_buffer_boundary([&](Records& records) { return send(records, &message.info); },
                                 test::BufferRule::kFrame);
}

TEST_F(SendSms, FailedExchanges) {
    Message message;
    test::expect_failed_exchanges([&](Records& records) { return send(records, &message.info); },
                                  test::BufferRule::kFrame);
}

// A reply that does not fit in memory twice: with room for one copy it
// arrives whole; with room for less, the caller still learns that the
// request had gone out, since the gateway has taken the submission. Run in a child
// process, whose address space is cut short.
int send_with_a_huge_reply(std::size_t room) {
    constexpr std::size_t kBody = 32u << 20;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    reply.append(kBody, 'r');
    test::RawReplyServer server(std::move(reply));
    // One byte more than the body, for the closing zero, so the caller's buffer is never the
    // reason for a failure here.
    Records records("127.0.0.1", server.port(), static_cast<int>(kBody + 1));
    Message message;
    // Set only after the reply, the server and the records have their memory, so that the shortage
    // hits the send and not the preparation.
    if (!test::limit_address_space(room))
        return 2;
    SMSAPI_BOOL result = send(records, &message.info);
    // The room decides which outcome is right. With 48 MiB for a body of 32 MiB one copy fits but
    // not two, and the reply must arrive whole. With 16 MiB not even one fits.
    if (room >= kBody + kBody / 2) {
        const bool whole = result == 1 && records.response.result_code == 200 &&
                           std::strlen(records.response.buffer) == kBody;
        return whole ? 0 : 1;
    }
    // Code 14 must come with the text for a request already sent. A plain out-of-memory text would
    // let the caller believe that nothing went out and submit again.
    const bool told = result == 0 && records.response.result_code == 14 &&
                      records.text() == kOutOfMemorySent.message;
    return told ? 0 : 1;
}

TEST_F(SendSms, ReplyLargerThanMemoryStillTellsThatTheGatewayAnswered) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under a small limit";
#endif
    // In this style the child starts the test program afresh and runs only this test, so it does
    // not inherit the state of threads in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must equal the constant in send_with_a_huge_reply, which picks the expected outcome by
    // comparing the room with its own body size.
    constexpr std::size_t kBody = 32u << 20;
    EXPECT_EXIT(std::exit(send_with_a_huge_reply(kBody + kBody / 2)), ::testing::ExitedWithCode(0),
                "");
    EXPECT_EXIT(std::exit(send_with_a_huge_reply(kBody / 2)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qlgate
