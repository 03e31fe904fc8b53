// The exported interface: record defaults, the tick counter, the frame's
// refusals and buffer rule, and the choice of gateway host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interface/qlgate32.h"
#include "interface/stop_dup_id.h"
#include "platform/tick_count.h"
#include "requests/frame.h"
#include "support/auth_proxy.h"
#include "support/fake_gateway.h"
#include "support/records.h"

namespace qlgate {
namespace {

using test::FakeGateway;
using test::Records;
using test::reply_with;

// Plain and unsynchronised, so only tests that run on one thread may use it. A test sets it before
// the call that reads it.
uint32_t g_ticks = 0;  // what the test's tick source reports
uint32_t test_ticks() {
    return g_ticks;
}

// The tick source and the last identifier given out are shared by the whole process, so tests that
// expect exact identifiers use this fixture to start from a known state and to leave none behind.
class WithTickSource : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::set_tick_source(test_ticks);
        // Without this the first identifier would depend on earlier tests: it must exceed the last
        // one given, so a scripted count below that would not be used.
        testing::reset_stop_dup_ids();
    }
    void TearDown() override {
        // Puts the system's counter back, so that later tests don't get identifiers from a count
        // that stands still.
        testing::set_tick_source(nullptr);
        testing::reset_stop_dup_ids();
    }
};

// Copies the whole record, padding included, so comparing two results also covers bytes that no
// field names.
template <typename Record>
std::vector<unsigned char> bytes_of(const Record& record) {
    const auto* p = reinterpret_cast<const unsigned char*>(&record);
    return std::vector<unsigned char>(p, p + sizeof record);
}

// Gives a record full of garbage, so a byte the defaults forget to set still shows the fill value.
template <typename Record>
Record filled_with(unsigned char value) {
    Record record;
    std::memset(&record, value, sizeof record);
    return record;
}

// --- smsapi_initialize_defaults -----------------------------------------

TEST(Defaults, NetworkRecordIsZeroExceptAccessTypeAndPorts) {
    auto network = filled_with<SMSAPI_NETWORKCONFIGURATION>(0xab);
    ASSERT_TRUE(smsapi_initialize_defaults(&network, SMSAPI_NETWORKCONFIGURATION_SIZE));
    // The expected record is cleared with memset and not by an initialiser, because the comparison
    // is by bytes and padding must be zero too.
    SMSAPI_NETWORKCONFIGURATION expected;
    std::memset(&expected, 0, sizeof expected);
    expected.access_type = 1;
    expected.server_port = -1;
    expected.proxy_port = -1;
    EXPECT_EQ(bytes_of(network), bytes_of(expected));
}

TEST(Defaults, AccountRecordIsAllZero) {
    auto account = filled_with<SMSAPI_ACCOUNTINFO>(0xab);
    ASSERT_TRUE(smsapi_initialize_defaults(&account, SMSAPI_ACCOUNTINFO_SIZE));
    // Uses the number 584 and not the size constant, so a change in the record's layout fails here
    // as well.
    EXPECT_EQ(bytes_of(account), std::vector<unsigned char>(584, 0));
}

// A message or batch record initialised over garbage: zero but for msg_class
// 2 and the identifier.
template <typename Record>
void expect_fresh(int32_t size, uint32_t stop_dup_id) {
    auto record = filled_with<Record>(0xab);
    // In a helper, ASSERT leaves only the helper; the calling test goes on with its next step.
    ASSERT_TRUE(smsapi_initialize_defaults(&record, size));
    // Checked by itself first, so a wrong identifier is reported as two numbers and not just as a
    // difference between two byte lists.
    EXPECT_EQ(record.stop_dup_id, stop_dup_id);
    Record expected;
    std::memset(&expected, 0, sizeof expected);
    expected.msg_class = 2;
    expected.stop_dup_id = stop_dup_id;
    EXPECT_EQ(bytes_of(record), bytes_of(expected));
}

TEST_F(WithTickSource, MessageAndBatchTakeARisingIdentifierAndClassTwo) {
    // The tick count, or one more than the last identifier when the count is
    // not past it; compared across the 32-bit wrap, and never 0.
    struct Step {
        uint32_t ticks;
        bool message;  // else a batch record
        uint32_t stop_dup_id;
    };
    // The order matters, since each step starts from the identifier before it. After 200000 a
    // count of 199999 is behind and gives 200001. The jumps to 0x7fff0000 and 0xfff00000 are each
    // shorter than half the 32-bit range, so they still count as forward. After 0xffffffff the
    // next would be 0, which is passed over for 1; then 5 is ahead again, and 4 gives 6.
    const Step steps[] = {
        {123456u, true, 123456u},
        {123456u, false, 123457u},
        {123456u, true, 123458u},
        {200000u, false, 200000u},
        {199999u, true, 200001u},
        {0x7fff0000u, false, 0x7fff0000u},
        {0xfff00000u, true, 0xfff00000u},
        {0xfffffffeu, false, 0xfffffffeu},
        {0xfffffffeu, true, 0xffffffffu},
        {0xfffffffeu, false, 1u},
        {5u, true, 5u},
        {4u, false, 6u},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.ticks);
        g_ticks = step.ticks;
        if (step.message) {
            // Messages and batches draw on one sequence: the steps switch between the two kinds
            // and the identifiers still rise without a repeat.
            expect_fresh<SMSAPI_MESSAGEINFO>(SMSAPI_MESSAGEINFO_SIZE, step.stop_dup_id);
        } else {
            expect_fresh<SMSAPI_BATCHINFO>(SMSAPI_BATCHINFO_SIZE, step.stop_dup_id);
        }
    }
}

// With nothing given out before, the count would be used as it is; 0 is the exception and becomes
// 1.
TEST_F(WithTickSource, TickCountZeroGivesOne) {
    g_ticks = 0;
    SMSAPI_MESSAGEINFO message;
    ASSERT_TRUE(smsapi_initialize_defaults(&message, SMSAPI_MESSAGEINFO_SIZE));
    EXPECT_EQ(message.stop_dup_id, 1u);
}

// Records initialised in a loop (within a few milliseconds) on the system's
// counter, and from 16 threads at once: every identifier differs.
TEST(Defaults, RecordsInitialisedInALoopGetDistinctIdentifiers) {
    // Far more records than the milliseconds the loop takes, so the tick count alone would repeat
    // and the identifiers must come from the one-more rule.
    constexpr int kRecords = 10000;
    std::set<uint32_t> ids;
    for (int i = 0; i < kRecords; ++i) {
        SMSAPI_MESSAGEINFO message;
        ASSERT_TRUE(smsapi_initialize_defaults(&message, SMSAPI_MESSAGEINFO_SIZE));
        EXPECT_NE(message.stop_dup_id, 0u);
        ids.insert(message.stop_dup_id);
    }
    // A set keeps one copy of each value, so any duplicate makes it smaller than the number of
    // records.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRecords));
}

TEST(Defaults, RecordsInitialisedOnSixteenThreadsGetDistinctIdentifiers) {
    constexpr int kThreads = 16;
    constexpr int kRecordsPerThread = 1000;
    // Made at full size before the threads start. Each thread then appends only to its own inner
    // list, and the outer one is not resized, so no lock is needed.
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes t while the threads run; by
        // reference, two threads could append to the same list.
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kRecordsPerThread; ++i) {
                SMSAPI_BATCHINFO batch;
                smsapi_initialize_defaults(&batch, SMSAPI_BATCHINFO_SIZE);
                ids[t].push_back(batch.stop_dup_id);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Merged only after every join, when no thread can still be writing. Sixteen lists of 1000
    // must leave 16000 different values.
    std::set<uint32_t> all;
    for (const std::vector<uint32_t>& one : ids)
        all.insert(one.begin(), one.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRecordsPerThread));
    EXPECT_EQ(all.count(0u), 0u);
}

// Unlike the other records, this one holds input from the caller: buffer and buffer_size say where
// the reply goes and must survive, while the result code is reset.
TEST(Defaults, ResponseClearsExactlyItsBufferAndKeepsItsFields) {
    struct ResponseCase {
        const char* name;
        bool with_buffer;
        int32_t size;
        std::size_t zeroed;
    };
    const ResponseCase cases[] = {
        {"buffer of 16", true, 16, 16}, {"buffer of 1", true, 1, 1},   {"size 0", true, 0, 0},
        {"negative size", true, -5, 0}, {"null buffer", false, 16, 0},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than the biggest size used, so a write past the stated size would change an 'X'
        // and be seen.
        std::vector<char> memory(32, 'X');
        SMSAPI_RESPONSE response{};
        response.buffer_size = c.size;
        response.buffer = c.with_buffer ? memory.data() : nullptr;
        response.result_code = 77;
        ASSERT_TRUE(smsapi_initialize_defaults(&response, SMSAPI_RESPONSE_SIZE));
        EXPECT_EQ(response.result_code, 0);
        EXPECT_EQ(response.buffer_size, c.size);
        EXPECT_EQ(response.buffer, c.with_buffer ? memory.data() : nullptr);
        std::vector<char> expected(32, 'X');
        // Only the first c.zeroed bytes turn to zero. A negative size clears nothing; taken as an
        // unsigned length, -5 would be a huge count.
        std::fill(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(c.zeroed), '\0');
        EXPECT_EQ(memory, expected);
    }
}

// The record sizes of the 32-bit and the 64-bit layout (the account record is
// the same in both); a library knows only those of its own build.
constexpr int32_t k_sizes_32[] = {12, 288, 452, 788};
// Both lists run in the order response, batch, message, network, which the next test relies on by
// index. They must also have equal lengths: only then does choosing between them with ?: give an
// array, which std::begin and std::end need below.
constexpr int32_t k_sizes_64[] = {24, 296, 456, 800};

TEST(Defaults, SizeConstantsAreThoseOfThisBuild) {
    const auto& own = sizeof(void*) == 8 ? k_sizes_64 : k_sizes_32;
    EXPECT_EQ(SMSAPI_RESPONSE_SIZE, own[0]);
    EXPECT_EQ(SMSAPI_BATCHINFO_SIZE, own[1]);
    EXPECT_EQ(SMSAPI_MESSAGEINFO_SIZE, own[2]);
    EXPECT_EQ(SMSAPI_NETWORKCONFIGURATION_SIZE, own[3]);
    EXPECT_EQ(SMSAPI_ACCOUNTINFO_SIZE, 584);
    EXPECT_EQ(SMSAPI_BATCHITEM_SIZE, 182);
}

TEST(Defaults, OtherSizesAndNullRecordsAreRefusedUntouched) {
    // Besides 0, -1 and 1 these are the neighbours of valid sizes, such as 287 and 289 around 288,
    // so a size must match exactly. 182 is the real size of a batch item, a record for which there
    // are no defaults.
    std::vector<int32_t> refused = {182, 0,   -1,  1,   11,  13,  287, 289,
                                    451, 453, 583, 585, 787, 789, 1000};
    // The other build's sizes: a record of the other bitness is not one of ours.
    const auto& other = sizeof(void*) == 8 ? k_sizes_32 : k_sizes_64;
    refused.insert(refused.end(), std::begin(other), std::end(other));
    for (int32_t size : refused) {
        SCOPED_TRACE(size);
        // As long as the largest size tried, so even a call that wrongly accepted 1000 would write
        // inside this memory and be caught by the comparison.
        std::vector<unsigned char> memory(1000, 0x5a);
        EXPECT_FALSE(smsapi_initialize_defaults(memory.data(), size));
        EXPECT_EQ(memory, std::vector<unsigned char>(1000, 0x5a));
    }
    // A size that is accepted otherwise must not lead to a write through a null record.
    for (int32_t size :
         {SMSAPI_RESPONSE_SIZE, SMSAPI_BATCHINFO_SIZE, SMSAPI_MESSAGEINFO_SIZE,
          SMSAPI_ACCOUNTINFO_SIZE, SMSAPI_NETWORKCONFIGURATION_SIZE, SMSAPI_BATCHITEM_SIZE}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(smsapi_initialize_defaults(nullptr, size));
    }
}

// --- the tick counter ----------------------------------------------------

TEST_F(WithTickSource, SeamReplacesTheCounterAndNullRestoresIt) {
    g_ticks = 42;
    EXPECT_EQ(tick_count(), 42u);
    // A second value shows that the source is asked on each call and its first answer is not kept.
    g_ticks = 43;
    EXPECT_EQ(tick_count(), 43u);

    testing::set_tick_source(nullptr);
    timespec now{};
    // Read before tick_count on purpose: the later reading can't be lower, and the unsigned
    // difference below would turn a small negative step into a number near 4 billion.
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &now), 0);
    uint64_t boot_ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Milliseconds since boot, truncated to 32 bits (within a generous second).
    uint32_t elapsed = tick_count() - static_cast<uint32_t>(boot_ms);
    EXPECT_LT(elapsed, 1000u);
}

// --- the frame's refusals ------------------------------------------------

constexpr const char kNetworkNull[] =
    "SMSAPI_NETWORKCONFIGURATION input is a null pointer. Aborting";
constexpr const char kAccountNull[] = "SMSAPI_ACCOUNTINFO input is a null pointer. Aborting";
constexpr const char kServerId[] = "Invalid Server ID. Only use value from type QLON_SERVER";

// The checks run in the order network, account, server id, and the first that fails decides. With
// both records missing the answer is -1, and a missing account gives -2 although its server id of
// 0 would be refused too.
TEST(Frame, RefusalsComeInOrderWithTheirMessagesAndNoRequest) {
    struct RefusalCase {
        const char* name;
        bool network;
        bool account;
        int32_t server_id;
        int32_t code;
        const char* message;
    };
    const RefusalCase cases[] = {
        {"no network record", false, true, 9, -1, kNetworkNull},
        {"no records at all", false, false, 0, -1, kNetworkNull},
        {"no account record", true, false, 0, -2, kAccountNull},
        {"server 0 (the default)", true, true, 0, -7, kServerId},
        {"server 10", true, true, 10, -7, kServerId},
        {"server -1", true, true, -1, -7, kServerId},
    };
    FakeGateway gateway;
    // The gateway is ready to answer with success, so a refusal that still sent its request would
    // show in the count at the end.
    gateway.reply(reply_with(200, "5"));
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Records records(gateway.host(), gateway.port(), 200);
        records.account.server_id = c.server_id;
        EXPECT_EQ(smsapi_getcredits(c.network ? &records.network : nullptr,
                                    c.account ? &records.account : nullptr, &records.response),
                  0);
        EXPECT_EQ(records.response.result_code, c.code);
        EXPECT_EQ(records.text(), c.message);
        // A refusal leaves the caller's size alone, while a real result replaces it with the bytes
        // needed.
        EXPECT_EQ(records.response.buffer_size, 200);
        EXPECT_EQ(records.buffer[std::strlen(c.message) + 1], 'X');  // nothing past the text
    }
    EXPECT_EQ(gateway.request_count(), 0u);
}

// A port that is no TCP port is refused before anything is sent: the
// platform would cut it to 16 bits, and 65536 + N would reach port N.
TEST(Frame, PortsOutsideTheTcpRangeAreRefused) {
    constexpr const char kServerPort[] =
        "Invalid Server Port. Use -1 for the default or a port from 1 to 65535";
    FakeGateway gateway;
    gateway.reply(reply_with(200, "5"));
    // Cut to 16 bits this is the fake gateway's own port, so a missing range check would reach a
    // live server and be counted.
    const int32_t wrapped = 65536 + gateway.port();
    for (int32_t port : {0, -2, 65536, 65536 + 80, wrapped, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(port);
        Records records(gateway.host(), port, 200);
        EXPECT_EQ(smsapi_getcredits(&records.network, &records.account, &records.response), 0);
        EXPECT_EQ(records.response.result_code, SMSAPI_ERR_PORT);
        EXPECT_EQ(records.text(), kServerPort);
        SMSAPI_MESSAGEINFO message;
        // Gives the message its defaults and the fields below make it complete, so the port is the
        // only thing left to refuse.
        smsapi_initialize_defaults(&message, sizeof message);
        message.msisdn = "27820000001";
        test::set_text(message.message, "hi");
        EXPECT_EQ(smsapi_sendsms(&records.network, &records.account, &message, &records.response),
                  0);
        // Sending must apply the same port rule as the balance query.
        EXPECT_EQ(records.response.result_code, SMSAPI_ERR_PORT);
    }
    EXPECT_EQ(gateway.request_count(), 0u);

    // The ends of the range and -1 reach the exchange (nothing listens on
    // the first two: it reports the platform's code); HTTPS ignores the field.
    for (int32_t port : {-1, 1, 65535}) {
        SCOPED_TRACE(port);
        Records records(gateway.host(), port);
        smsapi_getcredits(&records.network, &records.account, &records.response);
        // A positive code comes from the exchange; refusals by the frame such as -1, -2 and -7 are
        // negative. The exact code depends on the platform, so only its sign is checked.
        EXPECT_GT(records.response.result_code, 0);
    }
    Records https(gateway.host(), wrapped);
    https.network.use_https = 1;
    smsapi_getcredits(&https.network, &https.account, &https.response);
    EXPECT_GT(https.response.result_code, 0);
    // The counterpart to the refusals: the same gateway answers once the port is right. The count
    // of exactly 1 also shows that none of the earlier calls reached it.
    Records in_range(gateway.host(), gateway.port());
    EXPECT_EQ(smsapi_getcredits(&in_range.network, &in_range.account, &in_range.response), 1);
    EXPECT_EQ(gateway.request_count(), 1u);
}

// The same for the port of a named proxy, when the request goes through it.
TEST(Frame, ProxyPortsOutsideTheTcpRangeAreRefused) {
    constexpr const char kProxyPort[] = "Invalid Proxy Port. Use a port from 1 to 65535";
    test::AuthProxy proxy("puser", "ppass");
    proxy.set_offsite_reply(200, "77");
    // Builds a new record for each port, so a call can't leave its result behind for the next.
    auto through_proxy = [&](int32_t proxy_port) {
        Records records;
        // A built-in server and not the fake gateway, because the proxy's prepared reply is for
        // hosts other than loopback.
        records.account.server_id = QLON_SERVER_UK;
        records.network.access_type = 3;
        records.network.proxy_port = proxy_port;
        test::set_text(records.network.proxy_host, "127.0.0.1");
        test::set_text(records.network.proxy_username, "puser");
        test::set_text(records.network.proxy_password, "ppass");
        return records;
    };
    // 65536 plus the proxy's port would wrap round to the proxy itself, so a port cut to 16 bits
    // would get through and appear in its list of requests.
    for (int32_t port : {0, -2, 65536 + proxy.port(), INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(port);
        Records records = through_proxy(port);
        EXPECT_EQ(smsapi_getcredits(&records.network, &records.account, &records.response), 0);
        EXPECT_EQ(records.response.result_code, SMSAPI_ERR_PORT);
        EXPECT_EQ(records.text(), kProxyPort);
    }
    EXPECT_TRUE(proxy.requests().empty());
    // With the true port the same record succeeds, so the refusals above were due to the port
    // alone.
    Records records = through_proxy(proxy.port());
    EXPECT_EQ(smsapi_getcredits(&records.network, &records.account, &records.response), 1);
    EXPECT_EQ(records.text(), "77.00");
}

TEST(Frame, NullResponseRecordMakesNoRequest) {
    FakeGateway gateway;
    gateway.reply(reply_with(200, "5"));
    Records records(gateway.host(), gateway.port());
    // Without a response record there is nowhere to put a code or a text, so the return value 0 is
    // all the caller gets.
    EXPECT_EQ(smsapi_getcredits(&records.network, &records.account, nullptr), 0);
    EXPECT_EQ(smsapi_getcredits(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gateway.request_count(), 0u);
}

// A fixed message is cut to size - 1 characters and a closing zero: size 10 leaves the nine of
// "SMSAPI_AC". Size 1 holds just the zero, and at size 0 or below not even that may be written.
TEST(Frame, FixedMessagesAreShortenedToTheBuffer) {
    struct ShortCase {
        int32_t size;
        // "(nothing)" is a marker and not a text. An empty string can't serve for it, since size 1
        // writes a zero byte and size 0 writes none.
        std::string written;  // then a zero, when anything is written
    };
    const auto length = static_cast<int32_t>(std::strlen(kAccountNull));
    const ShortCase cases[] = {
        {10, "SMSAPI_AC"},
        {2, "S"},
        {1, ""},
        {0, "(nothing)"},
        {-3, "(nothing)"},
        {length, std::string(kAccountNull, static_cast<std::size_t>(length) - 1)},
        {length + 1, kAccountNull},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.size);
        Records records;
        // Longer than the whole message, so the bytes behind the stated size can be checked for
        // stray writes.
        std::vector<char> memory(80, 'X');
        records.response.buffer = memory.data();
        records.response.buffer_size = c.size;
        EXPECT_EQ(smsapi_getcredits(&records.network, nullptr, &records.response), 0);
        EXPECT_EQ(records.response.result_code, -2);
        // The size isn't raised to what the full message needs, so a caller can't tell from it
        // that the text was cut.
        EXPECT_EQ(records.response.buffer_size, c.size);
        std::vector<char> expected(80, 'X');
        if (c.written != "(nothing)") {
            std::copy(c.written.begin(), c.written.end(), expected.begin());
            expected[c.written.size()] = '\0';
        }
        EXPECT_EQ(memory, expected);
    }
}

// The stated size of 100 must not lead to a write through the null pointer; the code is still set,
// so the reason isn't lost.
TEST(Frame, NullBufferGetsNothingWritten) {
    Records records;
    records.response.buffer = nullptr;
    records.response.buffer_size = 100;
    records.account.server_id = 0;
    EXPECT_EQ(smsapi_getcredits(&records.network, &records.account, &records.response), 0);
    EXPECT_EQ(records.response.result_code, -7);
    EXPECT_EQ(records.response.buffer_size, 100);
}

// The balance text "12.50" is 5 characters: 6 bytes fit it, 5 do not.
TEST(Frame, BufferRuleAtTheExactBoundary) {
    struct BoundaryCase {
        const char* name;
        bool with_buffer;
        int32_t size;
        bool fits;
    };
    // A result is not shortened as the fixed messages are: it is written whole or not at all. A
    // null buffer has no room whatever its size says, so the stated 100 is replaced by the 6
    // needed.
    const BoundaryCase cases[] = {
        {"room for text and zero", true, 6, true},
        {"one byte short", true, 5, false},
        {"no room at all", true, 0, false},
        {"negative size", true, -1, false},
        {"null buffer counts as size 0", false, 100, false},
    };
    FakeGateway gateway;
    gateway.reply(reply_with(200, "12.5"));
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Records records(gateway.host(), gateway.port());
        std::vector<char> memory(16, 'X');
        records.response.buffer = c.with_buffer ? memory.data() : nullptr;
        records.response.buffer_size = c.size;
        // The gateway answered 200 either way.
        EXPECT_EQ(smsapi_getcredits(&records.network, &records.account, &records.response), 1);
        std::vector<char> expected(16, 'X');
        if (c.fits) {
            EXPECT_EQ(records.response.result_code, 200);
            EXPECT_EQ(records.response.buffer_size, 6);
            // Copies 6 bytes and so includes the literal's closing zero.
            std::memcpy(expected.data(), "12.50", 6);
        } else {
            EXPECT_EQ(records.response.result_code, -11);
            EXPECT_EQ(records.response.buffer_size, 6);  // the size needed
        }
        // When the text doesn't fit, the buffer must be as it was, without even a zero at its
        // start.
        EXPECT_EQ(memory, expected);
    }
}

// --- choice of gateway host ---------------------------------------------

TEST(GatewayHost, CustomServerGoesToCustomHost) {
    FakeGateway gateway;
    gateway.reply(reply_with(200, "3"));
    Records records(gateway.host(), gateway.port());
    // The test only means something for the custom server; this stops it if the defaults of
    // Records ever change.
    ASSERT_EQ(records.account.server_id, QLON_SERVER_CUSTOM);
    EXPECT_EQ(smsapi_getcredits(&records.network, &records.account, &records.response), 1);
    EXPECT_EQ(records.text(), "3.00");
    EXPECT_EQ(gateway.request_count(), 1u);
}

// The frame doesn't check for an empty host, so the call gets as far as the exchange and fails
// there with a positive code.
TEST(GatewayHost, EmptyCustomHostIsAcceptedAndFailsInTheExchange) {
    Records records("", 7512);
    EXPECT_EQ(smsapi_getcredits(&records.network, &records.account, &records.response), 0);
    EXPECT_GT(records.response.result_code, 0);
    EXPECT_NE(records.response.result_code, 200);
    // Even after a failure the text is a formatted balance, so a caller can't tell "0.00" for an
    // empty account from an error without the return value or the code.
    EXPECT_EQ(records.text(), "0.00");
}

// Which built-in host each id picks, seen by a proxy that answers for any
// host other than loopback itself: nothing is resolved or leaves the machine.
TEST(GatewayHost, BuiltInIdsPickTheirHostsThroughTheProxy) {
    // Ordered by server id, with id 1 at index 0; a new built-in id needs its host added at the
    // matching place and the loop's end moved.
    static constexpr const char* kExpectedHosts[] = {
        "gateway.quillon.co.za",   "gateway.quillon.co.uk", "usa.quillon.com",
        "gateway.quillon.de",      "gateway.quillon.es",    "gateway.quillon.com",
        "community.quillon.co.uk", "community.quillon.com",
    };
    test::AuthProxy proxy("puser", "ppass");
    proxy.set_offsite_reply(200, "77");
    std::set<std::string> hosts;
    for (int32_t id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        // The proxy keeps every request it has seen, so the list is emptied to make the count of
        // two below hold for each id.
        proxy.clear();
        Records records;
        records.account.server_id = id;
        records.network.access_type = 3;
        records.network.proxy_port = proxy.port();
        test::set_text(records.network.proxy_host, "127.0.0.1");
        test::set_text(records.network.proxy_username, "puser");
        test::set_text(records.network.proxy_password, "ppass");
        EXPECT_EQ(smsapi_getcredits(&records.network, &records.account, &records.response), 1);
        EXPECT_EQ(records.text(), "77.00");

        std::vector<test::ProxiedRequest> seen = proxy.requests();
        // ASSERT, because back() on an empty list would be undefined. Had the first request been
        // let in without credentials, the count would be 1.
        ASSERT_EQ(seen.size(), 2u);  // the 407, then the authorised request
        const test::ProxiedRequest& request = seen.back();
        EXPECT_TRUE(request.authorised);
        EXPECT_EQ(request.host, kExpectedHosts[id - 1]);
        EXPECT_EQ(request.port, 7512);
        EXPECT_EQ(request.path, "/eapi/1.0/get_credits.mc");
        hosts.insert(request.host);
    }
    // Guards the table itself: if two ids were given the same host in both code and table, each
    // single check would pass and only this one would fail.
    EXPECT_EQ(hosts.size(), 8u);
}

}  // namespace
}  // namespace qlgate
