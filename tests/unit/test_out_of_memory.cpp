// Every allocation of a call, failed in turn: the call ends with result 14
// and one of the two out-of-memory texts (the "sent" one whenever the gateway
// got the request), or with its normal result when the allocation was one it
// can do without (the batch answers -6 while it builds its block, before
// anything is sent). This program replaces the C allocator (operator new takes
// its memory from it), failing the k-th allocation of the calling thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "interface/qlgate32.h"
#include "platform/connection_pool_curl.h"
#include "requests/result_messages.h"
#include "support/fake_gateway.h"
#include "support/records.h"

namespace {

// Per thread, so that the gateway's own threads allocate as usual.
thread_local long t_countdown = 0;  // the allocation that fails; 0: none
thread_local long t_count = 0;      // allocations counted since armed
thread_local bool t_hit = false;

[[maybe_unused]] bool fail_this_one() {
    if (t_countdown == 0)
        return false;
    if (++t_count != t_countdown)
        return false;
    t_hit = true;
    return true;
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) {
    return fail_this_one() ? nullptr : __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    return fail_this_one() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    return fail_this_one() ? nullptr : __libc_realloc(block, size);
}
}
#endif

namespace qlgate {
namespace {

struct Outcome {
    bool hit = false;  // the failing allocation was reached
    SMSAPI_BOOL ok = 0;
    int32_t code = 0;
    std::string text;
    std::size_t requests = 0;  // what the gateway got during the call
};

// Whether a call finds an idle connection of its route.
enum class Pool { kEmpty, kWarm };

Outcome call_failing(long k, Pool pool, test::FakeGateway& gateway, test::Records& records,
                     const std::function<SMSAPI_BOOL(test::Records&)>& call, int buffer = 4096) {
    // Each call starts from the same pool, so that the k-th allocation is
    // the same one in every call.
    net::ConnectionPool::process().close_idle();
    if (pool == Pool::kWarm)
        call(records);
    records.resize_buffer(buffer);
    gateway.clear();
    Outcome outcome;
    t_count = 0;
    t_hit = false;
    t_countdown = k;
    outcome.ok = call(records);
    t_countdown = 0;
    outcome.hit = t_hit;
    outcome.code = records.response.result_code;
    outcome.text.assign(records.buffer.data(),
                        strnlen(records.buffer.data(), records.buffer.size()));
    outcome.requests = gateway.request_count();
    return outcome;
}

struct Case {
    const char* name;
    std::function<SMSAPI_BOOL(test::Records&)> call;
    const char* reply;  // the gateway's reply, handed back unchanged
    const char* text;   // what the caller gets on success
    // The batch's own answer to memory running out while its block is built.
    const Refusal* building = nullptr;
};

TEST(OutOfMemory, EveryFailedAllocationOfACallGives14WithItsText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer brings its own allocator, which this test replaces";
#endif
    test::FakeGateway gateway;
    test::Records records("127.0.0.1", gateway.port());
    SMSAPI_MESSAGEINFO message;
    smsapi_initialize_defaults(&message, sizeof message);
    message.msisdn = "15555550100,15555550101";
    test::set_text(message.message, "Hello there");
    SMSAPI_BATCHITEM items[3] = {};
    for (SMSAPI_BATCHITEM& item : items) {
        test::set_text(item.msisdn, "15555550100");
        test::set_text(item.message, "Batch text");
    }
    SMSAPI_BATCHINFO batch;
    smsapi_initialize_defaults(&batch, sizeof batch);
    batch.items = items;
    batch.item_count = 3;

    const Case cases[] = {
        {"credits",
         [](test::Records& r) { return smsapi_getcredits(&r.network, &r.account, &r.response); },
         "12.5", "12.50"},
        {"message",
         [&](test::Records& r) {
             return smsapi_sendsms(&r.network, &r.account, &message, &r.response);
         },
         "0|IN_PROGRESS|7", "0|IN_PROGRESS|7"},
        {"batch",
         [&](test::Records& r) {
             return smsapi_sendbatch(&r.network, &r.account, &batch, &r.response);
         },
         "0|IN_PROGRESS|8", "0|IN_PROGRESS|8", &kRefuseBatchException},
        {"report",
         [](test::Records& r) { return smsapi_getreport(&r.network, &r.account, 7, &r.response); },
         "0|Results|\n15555550100|10", "0|Results|\n15555550100|10"},
        {"inbox",
         [](test::Records& r) { return smsapi_getinbox(&r.network, &r.account, 0, &r.response); },
         "0|Inbox|", "0|Inbox|"},
    };
    for (const Case& c : cases) {
        for (Pool pool : {Pool::kEmpty, Pool::kWarm}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(pool == Pool::kEmpty ? "no idle connection" : "an idle connection");
            gateway.reply(test::reply_with(200, c.reply));
            // Once unhindered: what a call sets up once per process is not its own.
            ASSERT_EQ(call_failing(0, pool, gateway, records, c.call).code, 200);
            int with_14 = 0;
            long not_sent_at = 0;  // an allocation that gives each text
            long sent_at = 0;
            long k = 1;
            for (;; ++k) {
                ASSERT_LT(k, 100000) << "the call never completed";
                Outcome outcome = call_failing(k, pool, gateway, records, c.call);
                SCOPED_TRACE("allocation " + std::to_string(k));
                if (!outcome.hit) {
                    EXPECT_EQ(outcome.code, 200);
                    break;
                }
                if (outcome.code == 200) {
                    EXPECT_EQ(outcome.ok, 1);
                    EXPECT_EQ(outcome.text, c.text);
                    continue;
                }
                EXPECT_EQ(outcome.ok, 0);
                if (c.building != nullptr && outcome.code == c.building->code) {
                    EXPECT_EQ(outcome.text, c.building->message);
                    EXPECT_EQ(outcome.requests, 0u);
                    continue;
                }
                ++with_14;
                EXPECT_EQ(outcome.code, 14) << outcome.text;
                (outcome.text == kOutOfMemorySent.message ? sent_at : not_sent_at) = k;
                if (outcome.requests > 0) {
                    EXPECT_EQ(outcome.text, kOutOfMemorySent.message);
                } else {
                    EXPECT_TRUE(outcome.text == kOutOfMemorySent.message ||
                                outcome.text == kOutOfMemoryNotSent.message)
                        << outcome.text;
                }
            }
            // Both texts occur, and each goes under the buffer rule.
            ASSERT_NE(not_sent_at, 0);
            ASSERT_NE(sent_at, 0);
            for (const auto& [at, text] : {std::pair{not_sent_at, kOutOfMemoryNotSent.message},
                                           std::pair{sent_at, kOutOfMemorySent.message}}) {
                Outcome small = call_failing(at, pool, gateway, records, c.call, 8);
                EXPECT_EQ(small.code, SMSAPI_ERR_BUFFER_TOO_SMALL);
                EXPECT_EQ(records.response.buffer_size,
                          static_cast<int32_t>(std::strlen(text) + 1));
                EXPECT_EQ(small.text, std::string(9, 'X'));  // untouched
            }
        }
    }
}

}  // namespace
}  // namespace qlgate
