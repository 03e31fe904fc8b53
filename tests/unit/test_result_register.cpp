// The exports as callers see them that read the whole return register (a
// Long or 32-bit Boolean declaration, an INTEGER with no one-byte type): the
// shared library as built, loaded with dlopen, each export called through a
// pointer whose result is a 32-bit integer and, on 64-bit builds, a 64-bit
// one. Every succeeding and failing call gives exactly 1 or 0, not the truth
// value's byte over whatever the rest of the register held.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "qlgate32.h"
#include "support/loopback_listener.h"
#include "support/raw_server.h"

namespace qlgate::test {
namespace {

// The library's file, closed when the test program ends. It stays mapped
// (RTLD_NODELETE): what it keeps for the process (libcurl's set-up, kept
// connections) is still reachable when the leak check runs at exit.
struct LibraryCloser {
    // unique_ptr skips its deleter for a null pointer, so a failed dlopen never reaches dlclose.
    void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// Opens the library on the first call and gives the same handle afterwards. The result is null
// when dlopen failed, and a failure is not retried, so callers check for null before use.
void* library() {
    // RTLD_NOW resolves the library's function references at load, so a missing one shows as a
    // null handle here and not in the middle of a call. RTLD_LOCAL keeps its symbols out of the
    // global scope; they are reached through this handle.
    static const LibraryHandle handle(
        dlopen(QLGATE32_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    return handle.get();
}

// The six exports, each declared with `Result` as its result type.
template <typename Result>
struct WideExports {
    Result (*initialize_defaults)(void*, int32_t);
    Result (*getcredits)(const SMSAPI_NETWORKCONFIGURATION*, const SMSAPI_ACCOUNTINFO*,
                         SMSAPI_RESPONSE*);
    Result (*sendsms)(const SMSAPI_NETWORKCONFIGURATION*, const SMSAPI_ACCOUNTINFO*,
                      const SMSAPI_MESSAGEINFO*, SMSAPI_RESPONSE*);
    Result (*sendbatch)(const SMSAPI_NETWORKCONFIGURATION*, const SMSAPI_ACCOUNTINFO*,
                        const SMSAPI_BATCHINFO*, SMSAPI_RESPONSE*);
    Result (*getreport)(const SMSAPI_NETWORKCONFIGURATION*, const SMSAPI_ACCOUNTINFO*, int32_t,
                        SMSAPI_RESPONSE*);
    Result (*getinbox)(const SMSAPI_NETWORKCONFIGURATION*, const SMSAPI_ACCOUNTINFO*, int32_t,
                       SMSAPI_RESPONSE*);

    // Function is deduced from the member passed in, so each address is cast to that member's own
    // signature with the wide Result. A missing symbol is a non-fatal failure that leaves the
    // pointer null; whoever builds a WideExports must look for failures before calling through it.
    template <typename Function>
    static void find(Function& function, const char* name) {
        // Without the null check, dlsym would get a null handle, which glibc takes as
        // RTLD_DEFAULT, and would search the program's global scope instead of the library.
        void* address = library() != nullptr ? dlsym(library(), name) : nullptr;
        EXPECT_NE(address, nullptr) << name << ": " << QLGATE32_LIBRARY_FILE;
        function = reinterpret_cast<Function>(address);
    }

    WideExports() {
        find(initialize_defaults, "smsapi_initialize_defaults");
        find(getcredits, "smsapi_getcredits");
        find(sendsms, "smsapi_sendsms");
        find(sendbatch, "smsapi_sendbatch");
        find(getreport, "smsapi_getreport");
        find(getinbox, "smsapi_getinbox");
    }
};

// Builds a whole HTTP reply. The length is counted with strlen, so a body ends at its first zero
// byte: "12.5" gives Content-Length: 4.
std::string reply(const char* status_line, const char* body) {
    return std::string("HTTP/1.1 ") + status_line +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(std::strlen(body)) +
           "\r\n\r\n" + body;
}

// A port where nothing listens: one the system gave out and took back.
int dead_port() {
    int port = 0;
    const int listener = listen_on_loopback(1, port);
    if (listener >= 0)
        close(listener);
    // The number outlives its closed listener, so a connection to it on loopback is refused at
    // once and the case need not wait for a timeout.
    return port;
}

// One call's records, filled through the library's own defaults.
template <typename Result>
struct Call {
    // Held by reference: the table of exports must outlive the Call.
    const WideExports<Result>& exports;
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    SMSAPI_MESSAGEINFO message;
    SMSAPI_BATCHINFO batch;
    // batch.items points at this member and response.buffer at text below, so a copied Call would
    // still point into the original.
    SMSAPI_BATCHITEM item;
    SMSAPI_RESPONSE response;
    char text[256];

    Call(const WideExports<Result>& wide, int port) : exports(wide) {
        // The item gets no defaults call, so it is zeroed here before its two texts are written.
        std::memset(&item, 0, sizeof item);
        exports.initialize_defaults(&network, sizeof network);
        exports.initialize_defaults(&account, sizeof account);
        exports.initialize_defaults(&message, sizeof message);
        exports.initialize_defaults(&batch, sizeof batch);
        // The test's own values go in after the defaults, which would otherwise overwrite them.
        network.server_port = port;
        account.server_id = QLON_SERVER_CUSTOM;
        std::snprintf(account.custom_host, sizeof account.custom_host, "127.0.0.1");
        std::snprintf(account.username, sizeof account.username, "user");
        std::snprintf(account.password, sizeof account.password, "secret");
        message.msisdn = "447700900123";
        std::snprintf(message.message, sizeof message.message, "Hello");
        std::snprintf(item.msisdn, sizeof item.msisdn, "447700900456");
        std::snprintf(item.message, sizeof item.message, "Hi");
        batch.items = &item;
        batch.item_count = 1;
        // Unlike the other records, the response gets its buffer and size before its defaults
        // call, so that call finds real memory of 256 bytes there and not an uninitialised
        // pointer.
        response.buffer = text;
        response.buffer_size = sizeof text;
        exports.initialize_defaults(&response, sizeof response);
    }
};

// Both widths are needed on 64-bit builds: a register holding 0x500000001 reads as 1 through
// int32_t and passes, but as 21474836481 through int64_t and fails.
template <typename Result>
class ResultRegister : public ::testing::Test {};

#if QLGATE32_POINTER_SIZE == 8
using ResultTypes = ::testing::Types<int32_t, int64_t>;
#else
using ResultTypes = ::testing::Types<int32_t>;
#endif
// The tests are named by the declared result's width.
struct ResultName {
    template <typename Result>
    static std::string GetName(int) {
        // sizeof counts bytes, so int32_t gives 8 * 4, "int32", and int64_t gives "int64".
        return "int" + std::to_string(8 * sizeof(Result));
    }
};
TYPED_TEST_SUITE(ResultRegister, ResultTypes, ResultName);

TYPED_TEST(ResultRegister, EveryExportGivesExactlyZeroOrOne) {
    using Result = TypeParam;
    ASSERT_NE(library(), nullptr) << dlerror();
    const WideExports<Result> exports;
    // Picks up a failed lookup from the WideExports constructor and stops before a null pointer is
    // called.
    ASSERT_FALSE(this->HasFailure());
    // One fixed 200 reply serves every kind of call, since the cases check the returned value and
    // not what was read from the body.
    const RawReplyServer answering(reply("200 OK", "12.5"));
    const RawReplyServer refusing(reply("500 Internal Server Error", "busy"));
    const int dead = dead_port();

    struct Case {
        const char* name;
        int port;  // the gateway's
        std::function<Result(Call<Result>&)> run;
        // Has the full width of Result, so the comparison below covers all of its bits.
        Result expected;
    };
    const Case cases[] = {
        {"defaults, a network record", 0,
         [](Call<Result>& c) {
             return c.exports.initialize_defaults(&c.network, SMSAPI_NETWORKCONFIGURATION_SIZE);
         },
         1},
        {"defaults, an unknown size", 0,
         [](Call<Result>& c) { return c.exports.initialize_defaults(&c.network, 5); }, 0},
        {"defaults, a null record", 0,
         [](Call<Result>& c) {
             // The size is a valid one, which leaves the null pointer as the only reason to fail.
             return c.exports.initialize_defaults(nullptr, SMSAPI_ACCOUNTINFO_SIZE);
         },
         0},
        {"credits, answered", answering.port(),
         [](Call<Result>& c) { return c.exports.getcredits(&c.network, &c.account, &c.response); },
         1},
        {"credits, HTTP 500", refusing.port(),
         [](Call<Result>& c) { return c.exports.getcredits(&c.network, &c.account, &c.response); },
         0},
        {"credits, nothing listens", dead,
         [](Call<Result>& c) { return c.exports.getcredits(&c.network, &c.account, &c.response); },
         0},
        {"credits, null network", answering.port(),
         [](Call<Result>& c) { return c.exports.getcredits(nullptr, &c.account, &c.response); }, 0},
        {"single message, answered", answering.port(),
         [](Call<Result>& c) {
             return c.exports.sendsms(&c.network, &c.account, &c.message, &c.response);
         },
         1},
        {"single message, HTTP 500", refusing.port(),
         [](Call<Result>& c) {
             return c.exports.sendsms(&c.network, &c.account, &c.message, &c.response);
         },
         0},
        {"single message, stop_dup_id 0", answering.port(),
         [](Call<Result>& c) {
             // The server is the one that answers 200 and the rest of the record matches the
             // succeeding case, so this field alone accounts for the 0.
             c.message.stop_dup_id = 0;
             return c.exports.sendsms(&c.network, &c.account, &c.message, &c.response);
         },
         0},
        {"batch, answered", answering.port(),
         [](Call<Result>& c) {
             return c.exports.sendbatch(&c.network, &c.account, &c.batch, &c.response);
         },
         1},
        {"batch, HTTP 500", refusing.port(),
         [](Call<Result>& c) {
             return c.exports.sendbatch(&c.network, &c.account, &c.batch, &c.response);
         },
         0},
        {"batch, no items", answering.port(),
         [](Call<Result>& c) {
             // The items pointer stays valid; only the count is wrong.
             c.batch.item_count = 0;
             return c.exports.sendbatch(&c.network, &c.account, &c.batch, &c.response);
         },
         0},
        {"report, answered", answering.port(),
         [](Call<Result>& c) {
             return c.exports.getreport(&c.network, &c.account, 42, &c.response);
         },
         1},
        {"report, HTTP 500", refusing.port(),
         [](Call<Result>& c) {
             return c.exports.getreport(&c.network, &c.account, 42, &c.response);
         },
         0},
        {"report, batch 0", answering.port(),
         [](Call<Result>& c) {
             // Differs from the answered report only in the batch number, 0 in place of 42.
             return c.exports.getreport(&c.network, &c.account, 0, &c.response);
         },
         0},
        {"inbox, answered", answering.port(),
         [](Call<Result>& c) { return c.exports.getinbox(&c.network, &c.account, 0, &c.response); },
         1},
        {"inbox, HTTP 500", refusing.port(),
         [](Call<Result>& c) { return c.exports.getinbox(&c.network, &c.account, 0, &c.response); },
         0},
        {"inbox, null response", answering.port(),
         [](Call<Result>& c) { return c.exports.getinbox(&c.network, &c.account, 0, nullptr); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Call for each case, so a field changed by one, such as stop_dup_id or item_count,
        // does not reach the next.
        Call<Result> call(exports, c.port);
        const Result result = c.run(call);
        // A truth value's byte over leftover bits, say 0x7f01, differs from 1 and fails here,
        // though its low byte alone looks right. The hex output shows those bits; a negative
        // 32-bit result is sign-extended by the cast, so 0x80000001 prints as 0xffffffff80000001.
        EXPECT_EQ(result, c.expected) << std::hex << "0x" << static_cast<uint64_t>(result);
    }
}

}  // namespace
}  // namespace qlgate::test
