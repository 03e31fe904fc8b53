// smsapi_sendbatch against the fake gateway: its refusals, its body with the
// batch block, its reply.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "interface/qlgate32.h"
#include "platform/internet.h"
#include "requests/send_batch.h"
#include "support/address_space.h"
#include "support/auth_proxy.h"
#include "support/fake_gateway.h"
#include "support/records.h"
#include "support/request_checks.h"

namespace qlgate {
namespace {

using test::Records;
using test::requests_address;
using test::set_text;

constexpr const char kPath[] = "/eapi/submission/send_batch/1/1.0";
// The body that an untouched Batch and the default Records give, up to the end of the header line,
// so a test has only the item lines to append. With no sender the clause is repliable=1, and with
// no schedule there is no send_time field. A case that changes one of these fields must spell its
// body out instead.
constexpr const char kPrefix[] =
    "source_id=QLNMX.W32M.00.00.01&repliable=1&want_report=1&msg_class=2&stop_dup_id=51234"
    "&username=user&password=secret&batch_data=msisdn,message\n";

// A batch as a caller fills it: defaults first, then the items.
struct Batch {
    SMSAPI_BATCHINFO info{};
    // Owns the memory that info.items points into. A copied Batch would get its own vector while
    // its info still pointed at the first one's items, so pass it by reference.
    std::vector<SMSAPI_BATCHITEM> items;

    // Item 0 is put in here, so a test's own items start at index 1 and the first line of a body
    // is the Hello world one unless the test clears or changes it.
    explicit Batch(std::size_t reserve = 4) {
        smsapi_initialize_defaults(&info, SMSAPI_BATCHINFO_SIZE);
        info.stop_dup_id = 51234;
        items.reserve(reserve);
        add("15555550100", "Hello world");
    }
    // push_back may move the array, so the pointer and the count are taken again after each item.
    // This also overwrites whatever a test put in info.items or info.item_count: set those after
    // the last add.
    void add(const std::string& msisdn, const std::string& message) {
        SMSAPI_BATCHITEM item{};
        set_text(item.msisdn, msisdn);
        set_text(item.message, message);
        items.push_back(item);
        info.items = items.data();
        info.item_count = static_cast<int32_t>(items.size());
    }
};

SMSAPI_BOOL send(Records& records, const SMSAPI_BATCHINFO* batch) {
    return smsapi_sendbatch(&records.network, &records.account, batch, &records.response);
}

class SendBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // The send time is checked as local time, and a zone with summer time may shift an hour
        // that its clocks skip. UTC has no such gaps, so 20250315143025 comes out as 14:30:25 on
        // any machine. The tzset call makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(SendBatch, RefusalsInTheirOrder) {
    test::FakeGateway gateway(requests_address(), 0);
    // A good reply is ready, so a refusal that failed to stop the call would show up as a result
    // of 1 and a counted request, not as some other error.
    gateway.reply(test::reply_with(200, "sent"));
    const char* const kNetwork = "SMSAPI_NETWORKCONFIGURATION input is a null pointer. Aborting";
    const char* const kAccount = "SMSAPI_ACCOUNTINFO input is a null pointer. Aborting";
    const char* const kBatch = "SMSAPI_BATCHINFO input is a null pointer. Aborting";
    const char* const kStopDup = "Invalid Message ID. Aborting function.";
    const char* const kServer = "Invalid Server ID. Only use value from type QLON_SERVER";
    const char* const kTime = "Invalid Server Scheduled Date/Time. Use format YYYYMMDDHHMMSS";
    const char* const kItems = "Batch Item Array is NULL or Item Count is zero. Aborting function.";
    const char* const kEncode = "Unable to URL Encode the message. Aborting function.";
    using Change = std::function<void(Records&, Batch&)>;
    // Each change breaks one rule. Where a case breaks two, the code it expects shows which check
    // comes first: the batch pointer, then the stop_dup_id, the server, the send time and the
    // items, with the encoding of the messages last.
    Change nothing = [](Records&, Batch&) {};
    Change no_server = [](Records& r, Batch&) { r.account.server_id = 0; };
    Change no_stop_dup = [](Records&, Batch& b) { b.info.stop_dup_id = 0; };
    Change bad_time = [](Records&, Batch& b) {
        // Without this flag the send time is not looked at and the bad date would pass.
        b.info.scheduled = 1;
        // The right length and all digits, but April has 30 days, so only a check of the calendar
        // refuses it.
        set_text(b.info.send_time, "20250431120000");
    };
    Change no_items = [](Records&, Batch& b) { b.info.items = nullptr; };
    // The two changes are captured by value, as the returned function is called after the
    // parameters of this one are gone.
    auto both = [](Change first, Change second) {
        return [first, second](Records& r, Batch& b) {
            first(r, b);
            second(r, b);
        };
    };
    struct Case {
        const char* name;
        Change change;
        // The pointers are replaced by null only at the call, after the change has run on real
        // records, so a case can combine a null pointer with a bad field.
        bool null_network, null_account, null_batch;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"network null", nothing, true, false, false, -1, kNetwork},
        {"network and account null", nothing, true, true, true, -1, kNetwork},
        {"account null", nothing, false, true, false, -2, kAccount},
        {"batch null", nothing, false, false, true, -4, kBatch},
        {"batch null, server 0", no_server, false, false, true, -4, kBatch},
        {"stop_dup_id 0, server 0", both(no_stop_dup, no_server), false, false, false, -10,
         kStopDup},
        {"stop_dup_id 0, items null", both(no_stop_dup, no_items), false, false, false, -10,
         kStopDup},
        {"server 0, bad time", both(no_server, bad_time), false, false, false, -7, kServer},
        {"server 0, items null", both(no_server, no_items), false, false, false, -7, kServer},
        {"bad time, items null", both(bad_time, no_items), false, false, false, -8, kTime},
        {"scheduled, 13 characters",
         [](Records&, Batch& b) {
             b.info.scheduled = 1;
             // One character short of the 14 that YYYYMMDDHHMMSS needs.
             set_text(b.info.send_time, "2025031514302");
         },
         false, false, false, -8, kTime},
        {"items null", no_items, false, false, false, -5, kItems},
        {"count 0", [](Records&, Batch& b) { b.info.item_count = 0; }, false, false, false, -5,
         kItems},
        {"count negative", [](Records&, Batch& b) { b.info.item_count = -3; }, false, false, false,
         -5, kItems},
        {"first message empty",
         [](Records&, Batch& b) {
             // Emptied before the add, which then sets the count to 2: a good item after the empty
             // one does not save the batch.
             set_text(b.items[0].message, "");
             b.add("15555550101", "fine");
         },
         false, false, false, -1, kEncode},
        {"last message empty",
         [](Records&, Batch& b) {
             // Two good items come first, so the refusal has to come from a look at the whole
             // batch before the exchange starts; the request count after the loop confirms it.
             b.add("15555550101", "fine");
             b.add("15555550102", "");
         },
         false, false, false, -1, kEncode},
        {"count 0 before an empty message",
         [](Records&, Batch& b) {
             set_text(b.items[0].message, "");
             // Both faults are present and the count wins: -5 rather than the -1 of a failed
             // encoding.
             b.info.item_count = 0;
         },
         false, false, false, -5, kItems},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since the change alters them and the call writes its reply into
        // the response.
        Records records(requests_address(), gateway.port());
        Batch batch;
        c.change(records, batch);
        SMSAPI_BOOL result =
            smsapi_sendbatch(c.null_network ? nullptr : &records.network,
                             c.null_account ? nullptr : &records.account,
                             c.null_batch ? nullptr : &batch.info, &records.response);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(records.response.result_code, c.code);
        // The code alone is not enough: -1 stands both for a null network record and for a message
        // that cannot be encoded, and only the text tells them apart.
        EXPECT_EQ(records.text(), c.text);
    }
    // Not even the items before an empty one went out.
    EXPECT_EQ(gateway.request_count(), 0u);

    Records records(requests_address(), gateway.port());
    Batch batch;
    // Without a response record there is nowhere to put a code or a text, so the return value and
    // the absence of a request are all there is to check.
    EXPECT_EQ(smsapi_sendbatch(&records.network, &records.account, &batch.info, nullptr), 0);
    EXPECT_EQ(gateway.request_count(), 0u);
}

// A batch whose body is many times the memory left is still sent: its body
// is encoded item by item as it goes out, never built whole. Run in a child
// process, whose address space is cut short; the gateway's port is closed,
// so the call gets as far as the exchange and no farther.
int send_batch_short_of_memory() {
    // One malloc arena: a thread's arena (closed_port's server threads make
    // some) reserves 64 MiB on a 64-bit machine before the limit, room in
    // which a refused allocation would be retried and met.
    mallopt(M_ARENA_MAX, 1);
    // The records, the port and the items are all set up before the limit, so what the limit
    // squeezes is the call itself.
    Records records(requests_address(), test::closed_port());
    Batch batch(100000);
    // The constructor has added one item already, so this adds 99,999. Each quote is encoded as
    // the six characters %5c%22, so a line takes 160 * 6 = 960 bytes of text plus 17 for the
    // number, quotes, comma and line end: 977 bytes.
    while (batch.items.size() < 100000)
        batch.add("15555550100", std::string(160, '"'));  // a body of 97 MB
    // 4u << 20 is 4 MiB, about a twenty-third of the body. The status 2 keeps a limit that could
    // not be set apart from a call that failed, which gives 1.
    if (!test::limit_address_space(4u << 20))
        return 2;
    SMSAPI_BOOL result = send(records, &batch.info);
    // Success here is a failed connection: the call must return 0 with exactly this code. A
    // refusal for any other reason, such as an encoding that ran out of memory, carries another
    // code and fails the test.
    const bool reached_the_exchange =
        result == 0 &&
        records.response.result_code == static_cast<int32_t>(net::kErrorInternetCannotConnect);
    if (!reached_the_exchange)
        std::fprintf(stderr, "result %d: %s\n", records.response.result_code,
                     records.response.buffer);
    return reached_the_exchange ? 0 : 1;
}

TEST_F(SendBatch, ABatchBeyondTheMemoryLeftIsStillSent) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under a small limit";
#endif
    // In this style the child starts the test program afresh and runs only this test, instead of
    // going on from a fork of a process that may have threads and a well-filled heap.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function's return value becomes the exit status, so only 0 passes. The empty pattern
    // accepts whatever the child prints.
    EXPECT_EXIT(std::exit(send_batch_short_of_memory()), ::testing::ExitedWithCode(0), "");
}

TEST_F(SendBatch, BodyFieldByField) {
    test::FakeGateway gateway(requests_address(), 0);
    gateway.reply(test::reply_with(200, "ok"));
    // The pieces of the body that stay the same, for the cases whose fields between them differ.
    const std::string kFixed = "source_id=QLNMX.W32M.00.00.01";
    const std::string kAccount = "&username=user&password=secret&";
    const std::string kHeader = "batch_data=msisdn,message\n";
    const std::string kFirstLine = "\"15555550100\",\"Hello%20world\"\n";
    struct Case {
        const char* name;
        std::function<void(Records&, Batch&)> change;
        std::string body;
    };
    const Case cases[] = {
        {"one item, repliable", [](Records&, Batch&) {}, kPrefix + kFirstLine},
        {"scheduled, with a sender",
         [](Records&, Batch& b) {
             b.info.scheduled = 1;
             set_text(b.info.send_time, "20250315143025");
             // Trimmed at both ends to 4477. A sender also turns repliable to 0 and adds its own
             // field right after it.
             set_text(b.info.sender, "\t 4477  ");
         },
         kFixed +
             "&repliable=0&sender=4477&want_report=1&send_time=2025-03-15 14:30:25&msg_class=2"
             "&stop_dup_id=51234" +
             kAccount + kHeader + kFirstLine},
        {"not scheduled: the send time is not looked at",
         [](Records&, Batch& b) { set_text(b.info.send_time, "20250230120000"); },
         kPrefix + kFirstLine},
        {"numbers as the caller set them",
         [](Records&, Batch& b) {
             b.info.msg_class = -5;
             // The 32 bits are written as a signed number: 3000000000 - 4294967296 = -1294967296.
             b.info.stop_dup_id = 3000000000u;  // signed on the wire
         },
         kFixed + "&repliable=1&want_report=1&msg_class=-5&stop_dup_id=-1294967296" + kAccount +
             kHeader + kFirstLine},
        {"texts with quotes, commas and line ends",
         [](Records& r, Batch& b) {
             // The username and the sender go out as they stand, so their ampersands and blanks
             // stay unencoded in the expected body; only the message text is encoded.
             set_text(r.account.username, "us&er");
             set_text(b.info.sender, "a&b c");
             // A quote gets a backslash before it and both are then encoded, hence %5c%22 for each
             // one.
             b.add("15555550101", "Say \"hi\"");
             // Carriage returns are dropped and line feeds become %0a, so the pair after two
             // leaves one %0a, and three and four run together. The blanks and the plus sign in
             // the number are left alone.
             b.add("+44 7700 900123", "one,two\r\nthree\rfour\n");
             b.add("1\"2,3", "x");  // the number goes in as it stands
         },
         kFixed +
             "&repliable=0&sender=a&b c&want_report=1&msg_class=2&stop_dup_id=51234"
             "&username=us&er&password=secret&" +
             kHeader + kFirstLine +
             "\"15555550101\",\"Say%20%5c%22hi%5c%22\"\n"
             "\"+44 7700 900123\",\"one%2ctwo%0athreefour%0a\"\n"
             "\"1\"2,3\",\"x\"\n"},
        {"a text of carriage returns only, and the longest codes last in the body",
         [](Records&, Batch& b) {
             b.add("1", "\r\r");  // not empty, so sent, as nothing
             b.add("2", "\"\"\"");
         },
         kPrefix + kFirstLine + "\"1\",\"\"\n\"2\",\"%5c%22%5c%22%5c%22\"\n"},
        {"texts that fill their arrays",
         [](Records&, Batch& b) {
             b.add("", "");
             // No zero in either array: the number stops at 21 bytes, the
             // text at 161, never in the next item.
             std::memset(b.items[1].msisdn, '7', sizeof b.items[1].msisdn);
             std::memset(b.items[1].message, 'm', sizeof b.items[1].message);
             // An item after the full one, so that reading past the end of either array would
             // bring foreign bytes into the body.
             b.add("8", "next");
         },
         kPrefix + kFirstLine + "\"" + std::string(21, '7') + "\",\"" + std::string(161, 'm') +
             "\"\n\"8\",\"next\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the requests of the case before, so the count of 1 below is this case's own.
        gateway.clear();
        Records records(requests_address(), gateway.port());
        Batch batch;
        c.change(records, batch);
        EXPECT_EQ(send(records, &batch.info), 1);
        EXPECT_EQ(records.text(), "ok");
        ASSERT_EQ(gateway.request_count(), 1u);
        EXPECT_EQ(gateway.last_request().body, c.body);
    }
}

TEST_F(SendBatch, OnlyTheFirstItemCountIsRead) {
    test::FakeGateway gateway(requests_address(), 0);
    Records records(requests_address(), gateway.port());
    Batch batch;
    batch.add("15555550101", "second");
    batch.add("15555550102", "");  // beyond the count: never looked at
    // Set after the adds, which left the count at 3. Were the third item read, its empty message
    // would have the whole batch refused.
    batch.info.item_count = 2;
    EXPECT_EQ(send(records, &batch.info), 1);
    EXPECT_EQ(
        gateway.last_request().body,
        std::string(kPrefix) + "\"15555550100\",\"Hello%20world\"\n\"15555550101\",\"second\"\n");
}

TEST_F(SendBatch, HundredThousandItemsInOneBody) {
    constexpr int kItems = 100000;
    Batch batch(kItems);
    // Drops the constructor's item but keeps the reserved memory, so the array holds exactly the
    // items numbered from 0.
    batch.items.clear();
    std::string first_line, last_line;
    std::size_t lines_size = 0;
    for (int i = 0; i < kItems; ++i) {
        // The LL is needed: the number has 12 digits and does not fit in 32 bits.
        const std::string number = std::to_string(447700000000LL + i);
        const std::string index = std::to_string(i);
        batch.add(number, "Message number " + index + " of the \"big\" one");
        const std::string line = "\"" + number + "\",\"Message%20number%20" + index +
                                 "%20of%20the%20%5c%22big%5c%22%20one\"\n";
        if (i == 0)
            first_line = line;
        last_line = line;
        // Only the sum of the line lengths is kept, with the first and last lines. Together with
        // the prefix they are compared below, in place of a second copy of the whole body.
        lines_size += line.size();
    }
    test::FakeGateway gateway(requests_address(), 0);
    gateway.reply(test::reply_with(200, "0|accepted"));
    Records records(requests_address(), gateway.port());
    ASSERT_EQ(send(records, &batch.info), 1);
    EXPECT_EQ(records.text(), "0|accepted");

    ASSERT_EQ(gateway.request_count(), 1u);
    const std::string body = gateway.last_request().body;
    const std::string prefix = kPrefix;
    EXPECT_EQ(body.size(), prefix.size() + lines_size);
    EXPECT_EQ(body.compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(body.compare(prefix.size(), first_line.size(), first_line), 0);
    // Stops the test here if the body is too short, as the subtraction below would wrap round to a
    // huge position.
    ASSERT_GE(body.size(), last_line.size());
    EXPECT_EQ(body.compare(body.size() - last_line.size(), last_line.size(), last_line), 0);
}

TEST_F(SendBatch, RoutesAndReply) {
    // The shared checks bring their own records and may call more than once; the lambda adds this
    // one batch, which the call takes as const and so can send again.
    Batch batch;
    test::expect_routes_and_passes_reply(
        [&](Records& records) { return send(records, &batch.info); }, kPath,
        test::BufferRule::kFrame);
}

TEST_F(SendBatch, BufferBoundary) {
    Batch batch;
    test::expect_buffer_boundary([&](Records& records) { return send(records, &batch.info); },
                                 test::BufferRule::kFrame);
}

TEST_F(SendBatch, FailedExchanges) {
    Batch batch;
    test::expect_failed_exchanges([&](Records& records) { return send(records, &batch.info); },
                                  test::BufferRule::kFrame);
}

// --- the body read as it is sent -------------------------------------------

// All of `body` read in pieces of `piece` bytes.
std::string read_in_pieces(net::BodySource& body, std::size_t piece) {
    // Reads from wherever the source stands, so the caller rewinds first. A read of 0 bytes means
    // the end, and a read may return less than asked, so only n bytes are appended. The piece must
    // be above 0, or nothing would ever be read.
    std::string text;
    std::vector<char> buffer(piece);
    for (std::size_t n; (n = body.read(buffer.data(), piece)) > 0;)
        text.append(buffer.data(), n);
    return text;
}

// The streamed body against the built one, byte for byte, whatever the size
// of the pieces it is read in, and again after a rewind from anywhere.
TEST_F(SendBatch, TheStreamedBodyIsTheBuiltOne) {
    struct Case {
        const char* name;
        // Works on the options directly, since this test goes below smsapi_sendbatch: there are no
        // records and no checks of the account or the schedule.
        std::function<void(BatchOptions&, Batch&)> change;
    };
    const Case cases[] = {
        {"one ASCII item", [](BatchOptions&, Batch&) {}},
        {"UTF-8 and other bytes above 127",
         [](BatchOptions&, Batch& b) {
             // The last two bytes are not valid UTF-8. No expected text is written out here; the
             // two ways of making the body must simply agree.
             b.add("15555550101", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xff\x80");
         }},
        {"characters needing encoding, CR dropped",
         [](BatchOptions& o, Batch& b) {
             o.sender = " 4477 ";
             b.add("15555550102", "a \"quote\", a comma & a line\r\nend%+=?");
             b.add("2", "\r\r");  // nothing left once encoded
         }},
        {"empty sender, scheduled, odd numbers",
         [](BatchOptions& o, Batch& b) {
             o.sender.clear();
             // Already in the gateway's form, as the conversion from the caller's 14 digits is not
             // part of this test.
             o.send_time = "2025-03-15 14:30:25";
             o.msg_class = -5;
             o.stop_dup_id = 3000000000u;
             b.add("", "x");
         }},
        {"lines of every length up to the longest",
         [](BatchOptions&, Batch& b) {
             // Lengths 1, 14, 27 and so on to 157: odd ones are all quotes, which grow sixfold,
             // and even ones are letters, which do not grow.
             for (std::size_t n = 1; n <= 160; n += 13)
                 b.add(std::string(20, '9'), std::string(n, n % 2 != 0 ? '"' : 'm'));
             // Turns the last item into the longest line there can be: 161 quotes make 966
             // characters, and with 21 digits, the quotes, the comma and the line end that is 993
             // bytes.
             std::memset(b.items.back().message, '"', sizeof b.items.back().message);
             std::memset(b.items.back().msisdn, '7', sizeof b.items.back().msisdn);
         }},
        {"a thousand items",
         [](BatchOptions&, Batch& b) {
             for (int i = 0; i < 1000; ++i)
                 b.add(std::to_string(447700000000LL + i), "Item " + std::to_string(i) + ", \"q\"");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchOptions options;
        options.username = "user";
        options.password = "secret";
        options.msg_class = 2;
        options.stop_dup_id = 51234;
        Batch batch(1200);
        c.change(options, batch);
        SecretText built;
        // The body built whole is the reference that every streamed read below is held against.
        ASSERT_TRUE(build_batch_body(options, batch.info.items, batch.info.item_count, built));
        BatchBody body;
        ASSERT_TRUE(body.prepare(options, batch.info.items, batch.info.item_count));
        // The size is known before anything is read, so it has to be worked out from the items and
        // agree with the bytes that follow.
        EXPECT_EQ(body.size(), built.size());
        // Pieces of 1 byte cut through every %xx code and every line; 100000 is more than any of
        // these bodies, the thousand items taking under 50,000 bytes.
        for (std::size_t piece : {1u, 2u, 7u, 64u, 1000u, 4096u, 100000u}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            body.rewind();
            EXPECT_EQ(read_in_pieces(body, piece), built.view());
            // Read part of it, then start again.
            body.rewind();
            // At most half the body and one byte, so the rewind that follows starts from the
            // middle, or near the start for small pieces, and not from the end as the first one
            // did.
            std::vector<char> some(std::min<std::size_t>(piece, built.size() / 2 + 1));
            body.read(some.data(), some.size());
            body.rewind();
            EXPECT_EQ(read_in_pieces(body, piece), built.view());
        }
    }
    // An empty message stops it before anything is kept.
    BatchOptions options;
    Batch batch;
    batch.add("15555550101", "");
    BatchBody body;
    EXPECT_FALSE(body.prepare(options, batch.info.items, batch.info.item_count));
    // The first item was good, yet nothing of it is left in the size.
    EXPECT_EQ(body.size(), 0u);
}

// A proxy's 407 makes the exchange send again: the body starts over and the
// second send carries the same bytes as the first, which are the built
// body's. A small batch goes out with the head in one piece, a large one is
// streamed.
TEST_F(SendBatch, ThroughA407TheBodyIsSentAgainWhole) {
    // About 49 bytes a line, so 300 items make some 15,000 bytes and 3000 make some 150,000, one
    // on each side of the 65,536 that divide the two ways of sending.
    for (int count : {300, 3000}) {
        SCOPED_TRACE(count);
        test::FakeGateway gateway(requests_address(), 0);
        gateway.reply(test::reply_with(200, "0|accepted"));
        test::AuthProxy proxy("puser", "ppass");
        Records records(requests_address(), gateway.port());
        records.network.access_type = 3;
        set_text(records.network.proxy_host, "127.0.0.1");
        records.network.proxy_port = proxy.port();
        set_text(records.network.proxy_username, "puser");
        set_text(records.network.proxy_password, "ppass");
        Batch batch(count);
        for (int i = 0; i < count; ++i)
            batch.add(std::to_string(447700000000LL + i),
                      "Line " + std::to_string(i) + " \"quoted\"");
        ASSERT_EQ(send(records, &batch.info), 1);
        EXPECT_EQ(records.text(), "0|accepted");

        // These must match what the call takes from the default records and the batch, or the
        // comparison below would fail for the wrong reason.
        BatchOptions options;
        options.username = "user";
        options.password = "secret";
        options.msg_class = 2;
        options.stop_dup_id = 51234;
        SecretText built;
        ASSERT_TRUE(build_batch_body(options, batch.info.items, batch.info.item_count, built));
        // Beyond the 64 KiB that libcurl sends with the head: streamed.
        EXPECT_EQ(built.size() > 64 * 1024, count == 3000);
        const std::vector<test::ProxiedRequest> sends = proxy.requests();
        // The first send carries no credentials and is answered with the 407, the second carries
        // them. Both must bring the whole body, so a body that went on from where the first send
        // stopped would show in the second.
        ASSERT_EQ(sends.size(), 2u);
        EXPECT_FALSE(sends[0].authorised);
        EXPECT_TRUE(sends[1].authorised);
        EXPECT_EQ(sends[0].body, built.view());
        EXPECT_EQ(sends[1].body, built.view());
        // The proxy passes on only the authorised send, so the batch reaches the gateway once and
        // is not submitted twice.
        ASSERT_EQ(gateway.request_count(), 1u);
        EXPECT_EQ(gateway.last_request().body, built.view());
    }
}

}  // namespace
}  // namespace qlgate
