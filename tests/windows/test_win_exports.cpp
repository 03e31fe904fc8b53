// The DLL as a legacy program uses it: loaded at run time with LoadLibraryA,
// each export found by its undecorated name with GetProcAddress, the records
// filled by hand. Requests go to the Linux fixture's gateway on loopback.
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "interface/qlgate32.h"
#include "windows/support/fixture_client.h"

namespace qlgate::wintest {
namespace {

// Drives the DLL's six exports end to end and checks both the records that come back and the
// requests the gateway received. Function pointers are looked up once and shared through dll();
// Call and Message fill the C records for one request. The token of a Call doubles as the
// account's user name, so set_reply and gateway_requests can tell one call's traffic from
// another's. A test sets the reply before it calls the export and reads the logged requests
// afterwards.
constexpr const char kFailureTail[] = "Please ensure you are connected to the Internet.";
// Fills a caller's buffer before the call, so a byte that still holds it counts as not written.
constexpr char kUntouched = 'X';

// Uses EXPECT because an ASSERT cannot leave a function that returns a value. A missing export is
// therefore recorded as a failure and still returned as a null pointer.
template <typename Function>
Function find(HMODULE module, const char* name) {
    FARPROC address = GetProcAddress(module, name);
    EXPECT_NE(address, nullptr) << name << " is not exported under that name";
    // Through the generic function type, as every loader does.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// module has to stay the first member: members are initialised in declaration order, and each
// lookup below reads it. decltype only takes the signatures from the header, so the exports are
// never linked against. Nothing frees the module, so the pointers stay valid until the process
// ends.
struct Dll {
    HMODULE module = LoadLibraryA(QLGATE32_DLL_NAME);
    decltype(&smsapi_initialize_defaults) initialize_defaults =
        find<decltype(initialize_defaults)>(module, "smsapi_initialize_defaults");
    decltype(&smsapi_getcredits) getcredits =
        find<decltype(getcredits)>(module, "smsapi_getcredits");
    decltype(&smsapi_sendsms) sendsms = find<decltype(sendsms)>(module, "smsapi_sendsms");
    decltype(&smsapi_sendbatch) sendbatch = find<decltype(sendbatch)>(module, "smsapi_sendbatch");
    decltype(&smsapi_getreport) getreport = find<decltype(getreport)>(module, "smsapi_getreport");
    decltype(&smsapi_getinbox) getinbox = find<decltype(getinbox)>(module, "smsapi_getinbox");
};

// Loads the DLL at the first use and once per process, so a failed lookup is reported in whichever
// test gets here first.
const Dll& dll() {
    static const Dll loaded;
    return loaded;
}

// N is deduced from the field, which must therefore be a real array and not a pointer. Text that
// is too long is cut without notice: "Hello" in a char[5] becomes "Hell" and the zero. Bytes
// behind the zero keep their old content.
template <std::size_t N>
void set_text(char (&field)[N], const std::string& value) {
    std::size_t n = value.size() < N - 1 ? value.size() : N - 1;
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// The text for a failure that has a platform code only: 122 gives "(122): " and the tail.
std::string failure_text(int code) {
    return "(" + std::to_string(code) + "): " + kFailureTail;
}

// The text for an answer with a bad HTTP status: 1610 and 500 give "(1610:500): " and the tail.
std::string failure_text(int code, int status) {
    return "(" + std::to_string(code) + ":" + std::to_string(status) + "): " + kFailureTail;
}

// The records of one call, pointed at the fixture's gateway; the account's
// user name is the call's token.
struct Call {
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    SMSAPI_RESPONSE response;
    // response.buffer points into this vector, so a copied Call would still write into the
    // original's buffer. The tests pass a Call by reference for that reason.
    std::vector<char> buffer;
    std::string token;

    // A port of -1 leaves the choice of port to the DLL. The buffer size is the one told to the
    // DLL, not the number of bytes allocated.
    explicit Call(const std::string& what, int port = fixture().port("gateway_port"),
                  int buffer_size = 4096)
        : token(unique_token(what)) {
        std::memset(&network, 0x5a, sizeof network);  // as a caller's stack would hold
        std::memset(&account, 0x5a, sizeof account);
        // Has to run before the fields are set, since it overwrites the whole record. The size
        // argument tells the DLL which record it was given.
        EXPECT_EQ(dll().initialize_defaults(&network, sizeof network), 1);
        EXPECT_EQ(dll().initialize_defaults(&account, sizeof account), 1);
        network.server_port = port;
        // The defaults leave server_id at 0, which the send functions refuse with -7.
        account.server_id = QLON_SERVER_CUSTOM;
        set_text(account.custom_host, fixture().text("gateway_host"));
        set_text(account.username, token);
        set_text(account.password, "secret");
        resize(buffer_size);
    }
    // Prepares the response for another call. One byte more than announced is allocated as a
    // guard: with size 40, buffer[40] must survive. The pointer is taken after assign because that
    // may move the storage. The 12345 shows whether a call set result_code at all. A size of zero
    // or less is announced as it is, with the guard byte alone behind it.
    void resize(int size) {
        buffer.assign(static_cast<std::size_t>(size > 0 ? size : 0) + 1, kUntouched);
        response.buffer = buffer.data();
        response.buffer_size = size;
        response.result_code = 12345;
    }
    // Reads up to the first zero, so it may be used only after a call that wrote terminated text,
    // and not while response.buffer is null.
    std::string text() const { return std::string(response.buffer); }
    // count may reach the announced size plus one, which takes in the guard byte: after resize(10)
    // the tests ask for 11.
    bool untouched(std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (buffer[i] != kUntouched)
                return false;
        }
        return true;
    }
};

// info.msisdn is a bare pointer into recipients, so whoever changes recipients must set the
// pointer again.
struct Message {
    SMSAPI_MESSAGEINFO info;
    std::string recipients = "15555550100";
    Message() {
        dll().initialize_defaults(&info, sizeof info);
        info.msisdn = recipients.c_str();
        // Replaces the tick count from the defaults, so that the request body can be predicted.
        info.stop_dup_id = 51234;
        set_text(info.message, "Hello world");
    }
};

// Copies the bytes because offset need not be aligned for an int32_t, and reading a byte array
// through an int32_t pointer would be undefined.
int32_t int_at(const unsigned char* bytes, std::size_t offset) {
    int32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// Each record is initialised inside a larger array filled with 0xab and compared as a whole with
// an expected image. A field left unset, a wrong default and a write past the end all show up that
// way.
TEST(Exports, InitializeDefaultsChoosesTheRecordBySize) {
    struct Field {
        std::size_t offset;
        int32_t value;
    };
    struct Case {
        int32_t size;
        std::vector<Field> fields;  // everything else is zero
        std::size_t tick_offset;    // 0: no tick field
    };
    const Case cases[] = {
        {SMSAPI_NETWORKCONFIGURATION_SIZE,
         {{offsetof(SMSAPI_NETWORKCONFIGURATION, access_type), 1},
          {offsetof(SMSAPI_NETWORKCONFIGURATION, server_port), -1},
          {offsetof(SMSAPI_NETWORKCONFIGURATION, proxy_port), -1}},
         0},
        {SMSAPI_ACCOUNTINFO_SIZE, {}, 0},
        {SMSAPI_MESSAGEINFO_SIZE,
         {{offsetof(SMSAPI_MESSAGEINFO, msg_class), 2}},
         offsetof(SMSAPI_MESSAGEINFO, stop_dup_id)},
        {SMSAPI_BATCHINFO_SIZE,
         {{offsetof(SMSAPI_BATCHINFO, msg_class), 2}},
         offsetof(SMSAPI_BATCHINFO, stop_dup_id)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        unsigned char bytes[1024];
        std::memset(bytes, 0xab, sizeof bytes);
        const DWORD before = GetTickCount();
        ASSERT_EQ(dll().initialize_defaults(bytes, c.size), 1);
        const DWORD after = GetTickCount();
        // The image starts as zeros, and then only the listed defaults are laid over it.
        std::vector<unsigned char> expected(static_cast<std::size_t>(c.size), 0);
        for (const Field& f : c.fields)
            std::memcpy(expected.data() + f.offset, &f.value, sizeof f.value);
        if (c.tick_offset != 0) {
            // The identifier is the platform's tick count at the call, or runs
            // a little ahead of it when records come faster than one a millisecond.
            const auto tick = static_cast<DWORD>(int_at(bytes, c.tick_offset));
            EXPECT_GE(tick, before);
            EXPECT_LE(tick, after + 100);
            // The exact tick cannot be foreseen. Once its range is checked it is copied into the
            // image, so that the comparison can cover the rest of the record.
            std::memcpy(expected.data() + c.tick_offset, bytes + c.tick_offset, 4);
        }
        EXPECT_EQ(std::memcmp(bytes, expected.data(), expected.size()), 0);
        for (std::size_t i = static_cast<std::size_t>(c.size); i < sizeof bytes; ++i)
            ASSERT_EQ(bytes[i], 0xab) << "written past the record at " << i;
    }

    // The response record is the one whose content is read first: buffer and buffer_size must be
    // valid before the call, because the DLL clears the caller's buffer through them. Here 16
    // bytes become zero and the 17th keeps its X.
    char text[20];
    std::memset(text, kUntouched, sizeof text);
    SMSAPI_RESPONSE response{};
    response.buffer_size = 16;
    response.buffer = text;
    response.result_code = 77;
    EXPECT_EQ(dll().initialize_defaults(&response, SMSAPI_RESPONSE_SIZE), 1);
    EXPECT_EQ(response.buffer_size, 16);
    EXPECT_EQ(response.result_code, 0);
    EXPECT_EQ(std::string(text, 16), std::string(16, '\0'));
    EXPECT_EQ(text[16], kUntouched);

    // Also the other pointer size's records: a 32-bit caller's sizes reach a
    // 64-bit DLL only by mistake, and the other way round.
#if QLGATE32_POINTER_SIZE == 8
    const int32_t other_layout[] = {12, 288, 452, 788};
#else
    const int32_t other_layout[] = {24, 296, 456, 800};
#endif
    // Sizes must match exactly: 11 and 789 are one away from 12 and 788, which are record sizes in
    // the 32-bit layout.
    std::vector<int32_t> refused = {0, 182, 11, 789, -12};
    refused.insert(refused.end(), std::begin(other_layout), std::end(other_layout));
    for (int32_t size : refused) {
        unsigned char bytes[1024];
        std::memset(bytes, 0xab, sizeof bytes);
        EXPECT_EQ(dll().initialize_defaults(bytes, size), 0) << size;
        // A refused size must leave the memory alone, since the DLL cannot know what it points to.
        EXPECT_EQ(bytes[0], 0xab) << size;
    }
    EXPECT_EQ(dll().initialize_defaults(nullptr, SMSAPI_MESSAGEINFO_SIZE), 0);
}

TEST(Exports, EachFreshMessageGetsTheTickCountOfItsMoment) {
    SMSAPI_MESSAGEINFO first;
    SMSAPI_MESSAGEINFO second;
    dll().initialize_defaults(&first, sizeof first);
    Sleep(40);  // the counter moves in steps of up to 16 ms
    dll().initialize_defaults(&second, sizeof second);
    EXPECT_GT(second.stop_dup_id, first.stop_dup_id);
}

TEST(Exports, RecordsInitialisedInALoopGetDistinctIdentifiers) {
    // Far more records than milliseconds pass: the tick count alone would
    // repeat itself. Each identifier rises from the one before, starting at
    // the tick count.
    constexpr int kRecords = 10000;
    const DWORD before = GetTickCount();
    std::set<uint32_t> ids;
    uint32_t last = 0;
    for (int i = 0; i < kRecords; ++i) {
        SMSAPI_MESSAGEINFO message;
        ASSERT_EQ(dll().initialize_defaults(&message, sizeof message), 1);
        if (i == 0) {
            // The signed difference keeps the order right when the 32-bit counter wraps: from
            // 0xFFFFFFFF to 0 it is 1, where a plain comparison would see a fall.
            EXPECT_GE(static_cast<int32_t>(message.stop_dup_id - before), 0);
        } else {
            EXPECT_GT(static_cast<int32_t>(message.stop_dup_id - last), 0) << i;
        }
        last = message.stop_dup_id;
        ids.insert(message.stop_dup_id);
    }
    // The loop compares neighbours only; the set shows that no identifier came back later in the
    // run.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRecords));
}

// Runs every refusal twice, with a roomy buffer and with one of 10 bytes, and finally checks that
// nothing was sent under the token. All cases share one Call and one Message, so their order
// matters.
TEST(Exports, RefusalsBeforeAnyRequest) {
    Call call("refusals");
    Message message;
    SMSAPI_BATCHINFO batch;
    // Left at its defaults, the batch has neither items nor a count, which is what the -5 case
    // needs.
    dll().initialize_defaults(&batch, sizeof batch);
    struct Case {
        const char* name;
        std::function<SMSAPI_BOOL(Call&)> run;
        int code;
        std::string text;
    };
    // The second case shows the order of the checks: with network and account both null, the
    // network's code wins. A case that changes the network record puts it back itself, because the
    // loop resets only server_id and the response.
    const Case cases[] = {
        {"credits, null network",
         [](Call& c) { return dll().getcredits(nullptr, &c.account, &c.response); }, -1,
         "SMSAPI_NETWORKCONFIGURATION input is a null pointer. Aborting"},
        {"report, null network and account",
         [](Call& c) { return dll().getreport(nullptr, nullptr, 5, &c.response); }, -1,
         "SMSAPI_NETWORKCONFIGURATION input is a null pointer. Aborting"},
        {"inbox, null account",
         [](Call& c) { return dll().getinbox(&c.network, nullptr, 0, &c.response); }, -2,
         "SMSAPI_ACCOUNTINFO input is a null pointer. Aborting"},
        {"single message, null message",
         [](Call& c) { return dll().sendsms(&c.network, &c.account, nullptr, &c.response); }, -3,
         "SMSAPI_MESSAGEINFO input is a null pointer. Aborting"},
        {"batch, null batch",
         [](Call& c) { return dll().sendbatch(&c.network, &c.account, nullptr, &c.response); }, -4,
         "SMSAPI_BATCHINFO input is a null pointer. Aborting"},
        {"batch without items",
         [&batch](Call& c) { return dll().sendbatch(&c.network, &c.account, &batch, &c.response); },
         -5, "Batch Item Array is NULL or Item Count is zero. Aborting function."},
        {"credits, server_port 65536 + the gateway's (the platform would cut it to 16 bits)",
         [](Call& c) {
             const int32_t port = c.network.server_port;
             // With port 5567 this is 71103, whose low 16 bits are 5567 again. Without the range
             // check the request would arrive at the gateway and show up in its log.
             c.network.server_port = 65536 + port;
             SMSAPI_BOOL ok = dll().getcredits(&c.network, &c.account, &c.response);
             c.network.server_port = port;
             return ok;
         },
         -12, "Invalid Server Port. Use -1 for the default or a port from 1 to 65535"},
        {"single message, a named proxy on port 0",
         [&message](Call& c) {
             // The proxy's port is judged only when a named proxy is in use, so the access type
             // must change along with it. The host may stay set afterwards, as going back to
             // access type 1 puts it out of use.
             c.network.access_type = 3;
             set_text(c.network.proxy_host, fixture().text("gateway_host"));
             c.network.proxy_port = 0;
             SMSAPI_BOOL ok = dll().sendsms(&c.network, &c.account, &message.info, &c.response);
             c.network.access_type = 1;
             c.network.proxy_port = -1;
             return ok;
         },
         -12, "Invalid Proxy Port. Use a port from 1 to 65535"},
        {"single message, server 0",
         [&message](Call& c) {
             // Not restored here; the loop sets server_id again before each case.
             c.account.server_id = 0;
             return dll().sendsms(&c.network, &c.account, &message.info, &c.response);
         },
         -7, "Invalid Server ID. Only use value from type QLON_SERVER"},
        {"single message, no recipients",
         [&message](Call& c) {
             // Stays null after this case, and the next one has to restore it.
             message.info.msisdn = nullptr;
             return dll().sendsms(&c.network, &c.account, &message.info, &c.response);
         },
         -9, "Recipient list not specified. Aborting function."},
        {"single message, empty text",
         [&message](Call& c) {
             // The recipients are checked before the text, so without this line the case would end
             // with -9 instead of 1208.
             message.info.msisdn = message.recipients.c_str();
             set_text(message.info.message, "");
             return dll().sendsms(&c.network, &c.account, &message.info, &c.response);
         },
         1208, "Unable to URL Encode the message. Please report to support."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the server 0 case, which would otherwise turn the later ones into -7.
        call.account.server_id = QLON_SERVER_CUSTOM;
        call.resize(4096);
        EXPECT_EQ(c.run(call), 0);
        EXPECT_EQ(call.response.result_code, c.code);
        EXPECT_EQ(call.text(), c.text);
        call.resize(10);
        EXPECT_EQ(c.run(call), 0);
        // The sign of the code separates the two rules: negative codes are the argument checks,
        // while 1208 comes from building the request.
        if (c.code < 0) {
            // A refusal is shortened to the buffer, always zero-terminated.
            EXPECT_EQ(call.response.result_code, c.code);
            // Nine characters and the zero fill the 10 bytes: the server refusal becomes "Invalid
            // S". Comparing 10 bytes by length includes the zero.
            EXPECT_EQ(std::string(call.buffer.data(), 10), c.text.substr(0, 9) + '\0');
            EXPECT_EQ(call.buffer[10], kUntouched);
        } else {
            // The request step's own text follows the buffer rule.
            EXPECT_EQ(call.response.result_code, SMSAPI_ERR_BUFFER_TOO_SMALL);
            // The size the caller would need: the text has 59 characters, so 60 is reported.
            EXPECT_EQ(call.response.buffer_size, static_cast<int32_t>(c.text.size()) + 1);
            EXPECT_TRUE(call.untouched(11));
        }
    }
    // A null response record: nothing to write into, no request.
    EXPECT_EQ(dll().getcredits(&call.network, &call.account, nullptr), 0);
    EXPECT_EQ(dll().sendsms(nullptr, nullptr, nullptr, nullptr), 0);
    // getreport with batch 0 leaves the record exactly as it was.
    call.resize(16);
    EXPECT_EQ(dll().getreport(&call.network, &call.account, 0, &call.response), 0);
    EXPECT_EQ(call.response.result_code, 12345);
    EXPECT_EQ(call.response.buffer_size, 16);
    // 17 covers the 16 announced bytes and the guard.
    EXPECT_TRUE(call.untouched(17));

    EXPECT_TRUE(gateway_requests(call.token).empty());
}

// The credit figure is not passed on as received: it is rewritten with two decimals, so "1234.5"
// comes back as "1234.50".
TEST(Exports, CreditQueryReachesTheGatewayAsSent) {
    Call call("credits");
    set_reply(call.token, 200, "1234.5");
    EXPECT_EQ(dll().getcredits(&call.network, &call.account, &call.response), 1);
    EXPECT_EQ(call.response.result_code, 200);
    EXPECT_EQ(call.text(), "1234.50");

    const std::vector<GatewayRequest> requests = gateway_requests(call.token);
    ASSERT_EQ(requests.size(), 1u);
    const GatewayRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/eapi/1.0/get_credits.mc");
    EXPECT_EQ(r.port, fixture().port("gateway_port"));
    EXPECT_EQ(r.body, "username=" + call.token + "&password=secret");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("User-Agent"), "source_id=QLNMX.W32M.00.00.01");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    // The credentials travel in the body alone.
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_FALSE(r.has_header("Proxy-Authorization"));
}

TEST(Exports, SingleMessageBodyByteForByteOnTheDefaultPort) {
    Call call("sendsms", -1);
    Message message;
    set_text(message.info.sender, "a&b c");
    // Covers the encoding rules in one string: a space becomes %20, the carriage return is dropped
    // while the line feed stays as %0a, and the single byte 0xe9 becomes %e9. Hex digits are lower
    // case.
    set_text(message.info.message, "a b&c\r\n\"~\xe9");
    message.recipients = "15555550100,+44 7700 900123";
    // The assignment may have moved the string's storage, so the pointer is taken again.
    message.info.msisdn = message.recipients.c_str();
    // As a signed 32-bit number this is 3000000000 - 4294967296 = -1294967296, the value expected
    // in the body.
    message.info.stop_dup_id = 3000000000u;  // signed on the wire
    set_reply(call.token, 200, "0|submitted|77\r\n\xe9");
    EXPECT_EQ(dll().sendsms(&call.network, &call.account, &message.info, &call.response), 1);
    EXPECT_EQ(call.response.result_code, 200);
    EXPECT_EQ(call.text(), "0|submitted|77\r\n\xe9");

    const std::vector<GatewayRequest> requests = gateway_requests(call.token);
    ASSERT_EQ(requests.size(), 1u);
    // Where plain HTTP goes when server_port is -1.
    EXPECT_EQ(requests[0].port, 5567);
    EXPECT_EQ(requests[0].target, "/eapi/submission/send_sms/2/2.0");
    // Only the message is percent-encoded. Sender and recipients go out as given, with their
    // ampersand, plus sign and spaces.
    EXPECT_EQ(requests[0].body,
              "allow_concat_text_sms=0&concat_text_sms_max_parts=0&"
              "source_id=QLNMX.W32M.00.00.01&repliable=0&sender=a&b c&want_report=1&msg_class=2"
              "&stop_dup_id=-1294967296&username=" +
                  call.token +
                  "&password=secret&message=a%20b%26c%0a%22%7e%e9"
                  "&msisdn=15555550100,+44 7700 900123");
}

// Through the shipped DLL, in the zone CTest sets (TZ=Europe/London, from
// which Wine sets the Windows zone): a scheduled time reaches the gateway as
// that zone's local time, one in the spring gap moved on by the shift.
TEST(Exports, ScheduledTimesInTheMachinesZone) {
    // The first two times keep their digits in summer and in winter. On 29 March 2026 London's
    // clocks jump from 01:00 to 02:00, so 01:30 does not exist and becomes 02:30.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"20250701120000", "2025-07-01 12:00:00"},
        {"20250115120000", "2025-01-15 12:00:00"},
        {"20260329013000", "2026-03-29 02:30:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        Call call("scheduled");
        Message message;
        message.info.scheduled = 1;
        set_text(message.info.send_time, c.in);
        EXPECT_EQ(dll().sendsms(&call.network, &call.account, &message.info, &call.response), 1);
        const std::vector<GatewayRequest> requests = gateway_requests(call.token);
        ASSERT_EQ(requests.size(), 1u);
        // The ampersands on both sides pin the complete value, so extra characters after the
        // seconds would fail.
        EXPECT_NE(requests[0].body.find(std::string("&send_time=") + c.out + "&"),
                  std::string::npos)
            << requests[0].body;
    }
}

TEST(Exports, BatchInOneRequest) {
    Call call("sendbatch");
    SMSAPI_BATCHINFO batch;
    dll().initialize_defaults(&batch, sizeof batch);
    batch.stop_dup_id = 7;
    SMSAPI_BATCHITEM items[2];
    // The items are cleared by hand, so that unused bytes are zero and each text is terminated.
    std::memset(items, 0, sizeof items);
    set_text(items[0].msisdn, "15555550100");
    set_text(items[0].message, "Hello world");
    set_text(items[1].msisdn, "15555550101");
    set_text(items[1].message, "Say \"hi\"");
    // The record holds only a pointer, so the array must live until the call returns.
    batch.items = items;
    batch.item_count = 2;
    EXPECT_EQ(dll().sendbatch(&call.network, &call.account, &batch, &call.response), 1);
    const std::vector<GatewayRequest> requests = gateway_requests(call.token);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/eapi/submission/send_batch/1/1.0");
    // Each quote first gets a backslash and is then encoded with it, so "hi" in quotes travels as
    // %5c%22hi%5c%22. The last row ends in a line feed too.
    const std::string tail =
        "batch_data=msisdn,message\n\"15555550100\",\"Hello%20world\"\n"
        "\"15555550101\",\"Say%20%5c%22hi%5c%22\"\n";  // quotes escaped, then encoded
    // Must stop the test here: with a shorter body the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(requests[0].body.size(), tail.size());
    EXPECT_EQ(requests[0].body.substr(requests[0].body.size() - tail.size()), tail);
}

// The return value and result_code answer different questions: 1 says the exchange succeeded, even
// when the reply did not fit and result_code says so. The reply of 40 characters needs 41 bytes.
TEST(Exports, BufferRules) {
    const std::string reply(40, 'r');
    {
        SCOPED_TRACE("report: 41 bytes hold 40 and the zero");
        Call call("fits", fixture().port("gateway_port"), 41);
        set_reply(call.token, 200, reply);
        EXPECT_EQ(dll().getreport(&call.network, &call.account, 9, &call.response), 1);
        EXPECT_EQ(call.response.result_code, 200);
        EXPECT_EQ(call.response.buffer_size, 41);
        EXPECT_EQ(call.text(), reply);
        EXPECT_EQ(call.buffer[41], kUntouched);
    }
    {
        SCOPED_TRACE("report: 40 bytes do not");
        Call call("toosmall", fixture().port("gateway_port"), 40);
        set_reply(call.token, 200, reply);
        EXPECT_EQ(dll().getreport(&call.network, &call.account, 9, &call.response), 1);
        EXPECT_EQ(call.response.result_code, SMSAPI_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(call.response.buffer_size, 41);
        // A report that does not fit writes no part of the text; the needed size is the only hint.
        EXPECT_TRUE(call.untouched(41));
    }
    {
        SCOPED_TRACE("inbox: the note, shortened");
        Call call("inbox", fixture().port("gateway_port"), 40);
        set_reply(call.token, 200, reply);
        EXPECT_EQ(dll().getinbox(&call.network, &call.account, 0, &call.response), 1);
        EXPECT_EQ(call.response.result_code, SMSAPI_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(call.response.buffer_size, 41);
        // The inbox does write into a buffer that is too small. Its note has 43 characters and is
        // cut to 39 and the zero, ending in "nee".
        EXPECT_EQ(call.text(),
                  std::string("Response buffer too small. Have 40, need 41").substr(0, 39));
        EXPECT_EQ(call.buffer[40], kUntouched);
    }
    {
        SCOPED_TRACE("inbox: buffer_size is the length + 1 after a copy");
        Call call("inboxfits", fixture().port("gateway_port"), 500);
        set_reply(call.token, 200, reply);
        EXPECT_EQ(dll().getinbox(&call.network, &call.account, 0, &call.response), 1);
        EXPECT_EQ(call.response.buffer_size, 41);
        EXPECT_EQ(call.text(), reply);
    }
    {
        SCOPED_TRACE("a null buffer holds nothing");
        Call call("nullbuffer");
        set_reply(call.token, 200, "12.5");
        // buffer_size still says 4096, so the DLL must go by the pointer and treat the room as
        // none.
        call.response.buffer = nullptr;
        EXPECT_EQ(dll().getcredits(&call.network, &call.account, &call.response), 1);
        EXPECT_EQ(call.response.result_code, SMSAPI_ERR_BUFFER_TOO_SMALL);
        // The text would be "12.50", five characters and the zero.
        EXPECT_EQ(call.response.buffer_size, 6);
    }
}

// A failed exchange returns 0 with the reason in result_code. Except for credits, the buffer gets
// a text built from the codes.
TEST(Exports, FailedExchangesInThePlatformsCodes) {
    {
        SCOPED_TRACE("nothing listens");
        Call call("dead", fixture().port("dead_port"));
        EXPECT_EQ(dll().getreport(&call.network, &call.account, 3, &call.response), 0);
        EXPECT_EQ(call.response.result_code, 12029);  // ERROR_INTERNET_CANNOT_CONNECT
        EXPECT_EQ(call.text(), failure_text(12029));
    }
    {
        SCOPED_TRACE("HTTP 500");
        Call call("status500");
        set_reply(call.token, 500, "the gateway's own error page");
        EXPECT_EQ(dll().getinbox(&call.network, &call.account, 0, &call.response), 0);
        // The record carries the HTTP status, while the text names 1610 as well. The gateway's own
        // page is not handed on.
        EXPECT_EQ(call.response.result_code, 500);
        EXPECT_EQ(call.text(), failure_text(1610, 500));
    }
    {
        SCOPED_TRACE("credits: 0.00 and the code, no text");
        Call call("credits500");
        set_reply(call.token, 503, "busy");
        EXPECT_EQ(dll().getcredits(&call.network, &call.account, &call.response), 0);
        EXPECT_EQ(call.response.result_code, 503);
        // A caller that reads the buffer as a number still finds one after a failure.
        EXPECT_EQ(call.text(), "0.00");
    }
    {
        SCOPED_TRACE("a proxy host over 240 characters");
        Call call("longproxy");
        call.network.access_type = 3;
        // One character over the limit. The call fails before anything is sent, as the empty log
        // below confirms.
        set_text(call.network.proxy_host, std::string(241, 'p'));
        EXPECT_EQ(dll().getreport(&call.network, &call.account, 3, &call.response), 0);
        EXPECT_EQ(call.response.result_code, 122);
        EXPECT_EQ(call.text(), failure_text(122));
        EXPECT_TRUE(gateway_requests(call.token).empty());
    }
}

// The record asks for port 5567, yet with use_https set the request arrives on 443.
TEST(Exports, HttpsAlwaysOnPort443) {
    Call call("https", 5567);
    call.network.use_https = 1;
    set_reply(call.token, 200, "99");
    EXPECT_EQ(dll().getcredits(&call.network, &call.account, &call.response), 1);
    EXPECT_EQ(call.text(), "99.00");
    const std::vector<GatewayRequest> requests = gateway_requests(call.token);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].port, 443);
}

// The exports as a caller finds them that reads the whole return register (a
// Long or 32-bit Boolean Declare, an INTEGER with no one-byte type): through
// pointers whose result is a 32-bit integer and, on x64, a 64-bit one. Every
// succeeding and failing call gives exactly 1 or 0.
template <typename Result>
struct WideExports {
    using Initialize = Result(SMSAPI_CALL*)(void*, int32_t);
    using Credits = Result(SMSAPI_CALL*)(const SMSAPI_NETWORKCONFIGURATION*,
                                         const SMSAPI_ACCOUNTINFO*, SMSAPI_RESPONSE*);
    using SendSms = Result(SMSAPI_CALL*)(const SMSAPI_NETWORKCONFIGURATION*,
                                         const SMSAPI_ACCOUNTINFO*, const SMSAPI_MESSAGEINFO*,
                                         SMSAPI_RESPONSE*);
    using Batch = Result(SMSAPI_CALL*)(const SMSAPI_NETWORKCONFIGURATION*,
                                       const SMSAPI_ACCOUNTINFO*, const SMSAPI_BATCHINFO*,
                                       SMSAPI_RESPONSE*);
    using ById = Result(SMSAPI_CALL*)(const SMSAPI_NETWORKCONFIGURATION*, const SMSAPI_ACCOUNTINFO*,
                                      int32_t, SMSAPI_RESPONSE*);
    Initialize initialize_defaults = find<Initialize>(dll().module, "smsapi_initialize_defaults");
    Credits getcredits = find<Credits>(dll().module, "smsapi_getcredits");
    SendSms sendsms = find<SendSms>(dll().module, "smsapi_sendsms");
    Batch sendbatch = find<Batch>(dll().module, "smsapi_sendbatch");
    ById getreport = find<ById>(dll().module, "smsapi_getreport");
    ById getinbox = find<ById>(dll().module, "smsapi_getinbox");
};

template <typename Result>
class WholeRegister : public ::testing::Test {};
#if QLGATE32_POINTER_SIZE == 8
using ResultTypes = ::testing::Types<int32_t, int64_t>;
#else
using ResultTypes = ::testing::Types<int32_t>;
#endif
// The tests are named by the declared result's width.
struct ResultName {
    template <typename Result>
    static std::string GetName(int) {
        return "int" + std::to_string(8 * sizeof(Result));
    }
};
TYPED_TEST_SUITE(WholeRegister, ResultTypes, ResultName);

TYPED_TEST(WholeRegister, EveryExportGivesExactlyZeroOrOne) {
    using Result = TypeParam;
    const WideExports<Result> wide;
    ASSERT_FALSE(this->HasFailure());
    struct Case {
        const char* name;
        int status;  // the gateway's reply; 0: the dead port
        std::function<Result(Call&, Message&, SMSAPI_BATCHINFO&)> run;
        Result expected;
    };
    const auto credits = [&wide](Call& c, Message&, SMSAPI_BATCHINFO&) {
        return wide.getcredits(&c.network, &c.account, &c.response);
    };
    const auto sendsms = [&wide](Call& c, Message& m, SMSAPI_BATCHINFO&) {
        return wide.sendsms(&c.network, &c.account, &m.info, &c.response);
    };
    const auto sendbatch = [&wide](Call& c, Message&, SMSAPI_BATCHINFO& b) {
        return wide.sendbatch(&c.network, &c.account, &b, &c.response);
    };
    const auto report = [&wide](Call& c, Message&, SMSAPI_BATCHINFO&) {
        return wide.getreport(&c.network, &c.account, 42, &c.response);
    };
    const auto inbox = [&wide](Call& c, Message&, SMSAPI_BATCHINFO&) {
        return wide.getinbox(&c.network, &c.account, 0, &c.response);
    };
    const Case cases[] = {
        {"defaults, a network record", 200,
         [&wide](Call& c, Message&, SMSAPI_BATCHINFO&) {
             return wide.initialize_defaults(&c.network, SMSAPI_NETWORKCONFIGURATION_SIZE);
         },
         1},
        {"defaults, an unknown size", 200,
         [&wide](Call& c, Message&, SMSAPI_BATCHINFO&) {
             return wide.initialize_defaults(&c.network, 5);
         },
         0},
        {"defaults, a null record", 200,
         [&wide](Call&, Message&, SMSAPI_BATCHINFO&) {
             return wide.initialize_defaults(nullptr, SMSAPI_ACCOUNTINFO_SIZE);
         },
         0},
        {"credits, answered", 200, credits, 1},
        {"credits, HTTP 500", 500, credits, 0},
        {"credits, nothing listens", 0, credits, 0},
        {"credits, null network", 200,
         [&wide](Call& c, Message&, SMSAPI_BATCHINFO&) {
             return wide.getcredits(nullptr, &c.account, &c.response);
         },
         0},
        {"single message, answered", 200, sendsms, 1},
        {"single message, HTTP 500", 500, sendsms, 0},
        {"single message, nothing listens", 0, sendsms, 0},
        {"single message, stop_dup_id 0", 200,
         [&wide](Call& c, Message& m, SMSAPI_BATCHINFO&) {
             m.info.stop_dup_id = 0;
             return wide.sendsms(&c.network, &c.account, &m.info, &c.response);
         },
         0},
        {"batch, answered", 200, sendbatch, 1},
        {"batch, HTTP 500", 500, sendbatch, 0},
        {"batch, no items", 200,
         [&wide](Call& c, Message&, SMSAPI_BATCHINFO& b) {
             b.item_count = 0;
             return wide.sendbatch(&c.network, &c.account, &b, &c.response);
         },
         0},
        {"report, answered", 200, report, 1},
        {"report, HTTP 500", 500, report, 0},
        {"report, nothing listens", 0, report, 0},
        {"report, batch 0", 200,
         [&wide](Call& c, Message&, SMSAPI_BATCHINFO&) {
             return wide.getreport(&c.network, &c.account, 0, &c.response);
         },
         0},
        {"inbox, answered", 200, inbox, 1},
        {"inbox, HTTP 500", 500, inbox, 0},
        {"inbox, null response", 200,
         [&wide](Call& c, Message&, SMSAPI_BATCHINFO&) {
             return wide.getinbox(&c.network, &c.account, 0, nullptr);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call call("wide",
                  c.status == 0 ? fixture().port("dead_port") : fixture().port("gateway_port"));
        if (c.status != 0)
            set_reply(call.token, c.status, "12.5");
        Message message;
        SMSAPI_BATCHINFO batch;
        dll().initialize_defaults(&batch, sizeof batch);
        SMSAPI_BATCHITEM item;
        std::memset(&item, 0, sizeof item);
        set_text(item.msisdn, "15555550100");
        set_text(item.message, "Hi");
        batch.items = &item;
        batch.item_count = 1;
        const Result result = c.run(call, message, batch);
        EXPECT_EQ(result, c.expected) << std::hex << "0x" << static_cast<uint64_t>(result);
    }
}

}  // namespace
}  // namespace qlgate::wintest
