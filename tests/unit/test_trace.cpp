// The exchange trace: 16 threads of every export, directly and through an
// authenticating proxy, all lines in one file. Every line parses field by
// field, no password shows in any form, and message texts and recipient
// numbers show only when content is asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interface/qlgate32.h"
#include "requests/frame.h"
#include "support/auth_proxy.h"
#include "support/fake_gateway.h"
#include "support/records.h"
#include "support/trace_checks.h"
#include "transport/protocol.h"
#include "transport/trace.h"
#include "unexported/account_requests.h"

namespace qlgate {
namespace {

// Passwords whose form-encoded and escaped forms differ from them.
constexpr char kAccountPassword[] = "Ac+ct&pw%41 z9";
// Holds "%25", which a stray decoding would shorten to "%"; the proxy would then refuse the
// credentials.
constexpr char kProxyPassword[] = "Px+y&q%25 w7";
constexpr char kProxyUser[] = "puser";
constexpr char kMessage[] = "Secret words 4711";
constexpr char kNumber[] = "15555550123";
// Differs from kNumber, so that a number found in a trace can be told to come from the batch or
// from the single message.
constexpr char kBatchNumber[] = "15555550987";
constexpr char kBatchMessage[] = "Batch words 0815";
// With three rounds of five exports, 16 threads write 16 * 3 * 5 = 240 lines for each content
// setting.
constexpr int kThreads = 16;
constexpr int kRounds = 3;

// Owns an empty temporary file and removes it at the end of the scope. text() reads the file
// afresh from its start, so call it once the traced calls have returned.
class TraceFile {
  public:
    TraceFile() {
        // mkstemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/qlgate32-trace-XXXXXX";
        const int fd = mkstemp(name);
        // Only the name is needed from here on: the trace is given a path and opens the file
        // itself.
        close(fd);
        path_ = name;
    }
    ~TraceFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

  private:
    std::string path_;
};

// Changing the environment is not enough, because the library works from settings it has already
// read; reload_settings() makes it read them again. Call this only while no export is running,
// since setenv is not safe against threads that read the environment.
void trace_to(const std::string& file, bool content) {
    setenv("QLGATE32_TRACE", file.c_str(), 1);
    if (content)
        setenv("QLGATE32_TRACE_CONTENT", "1", 1);
    else
        unsetenv("QLGATE32_TRACE_CONTENT");
    trace::testing::reload_settings();
}

// Run from TearDown, so tracing is switched off even after a failed ASSERT has left a test early.
void trace_off() {
    unsetenv("QLGATE32_TRACE");
    unsetenv("QLGATE32_TRACE_CONTENT");
    trace::testing::reload_settings();
}

// Every export, kRounds times on each of kThreads threads; odd threads go
// through the proxy, which demands its credentials with 407 first (a '%' in
// the proxy password must reach it as it stands).
int run_all_exports(test::FakeGateway& gateway, test::AuthProxy& proxy) {
    std::vector<std::thread> threads;
    // Worker threads add to it at the same time, hence the atomic.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The other captures are
        // references, which stay valid because the threads are joined before this function
        // returns.
        threads.emplace_back([&, t] {
            test::Records r("127.0.0.1", gateway.port(), 4096, "user", kAccountPassword);
            // The odd numbers 1 to 15 make 8 of the 16 threads go through the proxy.
            if (t % 2 == 1) {
                r.network.access_type = 3;
                test::set_text(r.network.proxy_host, "127.0.0.1");
                r.network.proxy_port = proxy.port();
                test::set_text(r.network.proxy_username, kProxyUser);
                test::set_text(r.network.proxy_password, kProxyPassword);
            }
            SMSAPI_MESSAGEINFO message;
            smsapi_initialize_defaults(&message, sizeof message);
            message.msisdn = kNumber;
            test::set_text(message.message, kMessage);
            SMSAPI_BATCHITEM item{};
            test::set_text(item.msisdn, kBatchNumber);
            test::set_text(item.message, kBatchMessage);
            SMSAPI_BATCHINFO batch;
            smsapi_initialize_defaults(&batch, sizeof batch);
            // The batch only points at the item, which therefore has to live through all the
            // rounds.
            batch.items = &item;
            batch.item_count = 1;
            for (int round = 0; round < kRounds; ++round) {
                // The && chain stops at the first export that fails, so r.response still holds
                // that call's result for the message below. The exports after it are skipped in
                // that round and would leave no lines.
                const bool all_ok = smsapi_getcredits(&r.network, &r.account, &r.response) &&
                                    smsapi_sendsms(&r.network, &r.account, &message, &r.response) &&
                                    smsapi_sendbatch(&r.network, &r.account, &batch, &r.response) &&
                                    smsapi_getreport(&r.network, &r.account, 7, &r.response) &&
                                    smsapi_getinbox(&r.network, &r.account, 0, &r.response);
                if (!all_ok) {
                    // The count lets the caller stop with an ASSERT before it counts lines.
                    ++failures;
                    ADD_FAILURE() << "thread " << t << ": " << r.response.result_code << " "
                                  << r.text();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return failures;
}

// Line ends are dropped, and a last line without one still counts as a line. Empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Gives each test its own gateway and proxy.
class Trace : public ::testing::Test {
  protected:
    void TearDown() override { trace_off(); }
    // Straight to the fake gateway.
    ConnectionSettings direct_settings() const {
        ConnectionSettings settings;
        settings.access_type = 1;
        settings.server_host = "127.0.0.1";
        settings.server_port = gateway.port();
        return settings;
    }
    test::FakeGateway gateway;
    test::AuthProxy proxy{kProxyUser, kProxyPassword};
};

TEST_F(Trace, SixteenThreadsGiveOneWholeLinePerExchangeWithNoSecret) {
    // The reply is 28 bytes: 16 in the first line, the newline, and 11 in the second. The trace
    // must count them all but show the first line only.
    gateway.reply(test::reply_with(200, "0|IN_PROGRESS|42\nsecond line"));
    gateway.reply_to("/eapi/1.0/get_credits.mc", test::reply_with(200, "12.5"));
    std::vector<std::string> forbidden = test::password_forms({kAccountPassword, kProxyPassword});
    // "puser:" is six bytes, a multiple of three, so its eight base64 characters stay the same
    // whatever password follows.
    forbidden.push_back("cHVzZXI6");  // base64 of "puser:", the start of the Basic credentials
    // Pairs what shows with content and what shows without. The length is that of the encoded
    // message: 17 characters in which two spaces become %20 make 21. The masked number keeps the
    // last three of its 11 digits behind eight asterisks. The list at the end holds what must not
    // appear when content is off.
    const test::TracedContent sent{"Secret%20words%204711",
                                   "[len=21]",
                                   kNumber,
                                   "********123",
                                   {"Secret", kNumber, kBatchNumber, "Batch%20words"}};
    for (const bool content : {false, true}) {
        SCOPED_TRACE(content ? "with content" : "without content");
        TraceFile file;
        trace_to(file.path(), content);
        ASSERT_EQ(run_all_exports(gateway, proxy), 0);
        const std::string text = file.text();
        // Five exports a round, one line each (the proxy's 407 and the
        // answer to it are one exchange).
        test::expect_trace(text, kThreads * kRounds * 5, content, forbidden, sent);
        const std::vector<std::string> lines = lines_of(text);
        int proxied = 0;
        for (const std::string& line : lines) {
            // The spaces at both ends make this match a whole field, so a port that merely begins
            // with the same digits does not count.
            if (line.find(" route=proxy:127.0.0.1:" + std::to_string(proxy.port()) + " ") !=
                std::string::npos)
                ++proxied;
            EXPECT_NE(line.find(" host=127.0.0.1 port=" + std::to_string(gateway.port()) + " "),
                      std::string::npos)
                << line;
            // The credits request has a reply of its own, so the 28 bytes are expected only on the
            // other lines.
            if (line.find("export=smsapi_getcredits") == std::string::npos) {
                EXPECT_NE(line.find(" status=200 reply_bytes=28 reply_line=0|IN_PROGRESS|42 "),
                          std::string::npos)
                    << line;
            }
        }
        // 8 proxied threads with 3 rounds of 5 exports give 120 lines.
        EXPECT_EQ(proxied, kThreads / 2 * kRounds * 5);
        if (!content) {
            EXPECT_NE(text.find(" form.batch_data=[items=1,body_bytes="), std::string::npos);
        }
    }
}

// The line names the export that ran the exchange, as its frame says, not
// as the path suggests: a request that no export makes shows none, and a new
// export shows its own name without a table to extend.
TEST_F(Trace, TheExportIsTheOneWhoseFrameRanTheExchange) {
    gateway.reply(test::reply_with(200, "ok"));
    struct Case {
        const char* export_name;  // nullptr: outside any export
        const char* path;
        const char* shown;
    };
    // The second row uses an invented name and path, so the name shown can only come from the
    // frame.
    const Case cases[] = {
        {nullptr, protocol::kPathCredits, " export=- "},
        {"smsapi_example", "/eapi/example.mc", " export=smsapi_example "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TraceFile file;
        trace_to(file.path(), false);
        const ConnectionSettings settings = direct_settings();
        // The same exchange is run bare or inside guard_export. It returns 1 or 0 like an export,
        // so both ways can be compared with 1.
        const auto post = [&] {
            ExchangeReply reply;
            return post_form(settings, FormRequest{"username=u&password=p", c.path}, reply) ? 1 : 0;
        };
        SMSAPI_RESPONSE response{};
        EXPECT_EQ(c.export_name != nullptr ? guard_export(c.export_name, &response, post) : post(),
                  1);
        const std::vector<std::string> lines = lines_of(file.text());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.shown), std::string::npos) << lines[0];
    }
}

TEST_F(Trace, AFileThatCannotBeOpenedNeverFailsACall) {
    gateway.reply(test::reply_with(200, "12.5"));
    // The directory does not exist, so the file can be neither opened nor created.
    trace_to("/nonexistent-dir/trace.log", false);
    test::Records r("127.0.0.1", gateway.port());
    ::testing::internal::CaptureStderr();
    // Three calls run, yet the expected output holds the message once: the failure is reported a
    // single time and not for each exchange.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(smsapi_getcredits(&r.network, &r.account, &r.response), 1);
        EXPECT_EQ(r.response.result_code, 200);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "qlgate32: cannot append to the trace file /nonexistent-dir/trace.log; the "
              "exchanges are not traced\n");
}

TEST_F(Trace, FailedExchangesAreTracedWithTheirCodes) {
    TraceFile file;
    trace_to(file.path(), false);
    gateway.reply(test::reply_with(503, "busy"));
    test::Records r("127.0.0.1", gateway.port());
    EXPECT_EQ(smsapi_getreport(&r.network, &r.account, 9, &r.response), 0);
    r.network.server_port = 1;  // nothing listens there
    EXPECT_EQ(smsapi_getinbox(&r.network, &r.account, 0, &r.response), 0);
    const std::vector<std::string> lines = lines_of(file.text());
    // Both failures leave a line. The gateway's 503 becomes the result, with 1610 as the error and
    // no bytes of "busy" counted. The connection to port 1 gets no status at all, so 12029 stands
    // as both result and error.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" export=smsapi_getreport "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" form.batch_id=9 status=503 reply_bytes=0 reply_line= "),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(" result=503 error=1610"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" port=1 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" status=0 reply_bytes=0 reply_line= "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" result=12029 error=12029"), std::string::npos) << lines[1];
}

TEST_F(Trace, TheRouteIsTheOneTheExchangeTook) {
    // What the exchange did, not what the settings might suggest: a proxy
    // session without a proxy sends nothing, and https passes the named proxy.
    gateway.reply(test::reply_with(200, "12.5"));
    struct Case {
        const char* name;
        int32_t access_type;
        const char* proxy_host;
        bool https;
        int32_t result;
        const char* route;
    };
    // A result of 0 means that the code is not checked. The https row goes to port 443 of this
    // machine, where the outcome depends on what listens there. The last route stops after the
    // address because the proxy's port is known only at run time.
    const Case cases[] = {
        {"named proxy without a host", 3, "", false, 1610,
         " route=none scheme=http host=127.0.0.1 "},
        {"access type of no meaning", 2, "127.0.0.1", false, 1610, " route=none scheme=http "},
        {"https past the named proxy", 3, "127.0.0.1", true, 0,
         " route=direct scheme=https host=127.0.0.1 port=443 "},
        {"named proxy, no credentials", 3, "127.0.0.1", false, 407, " route=proxy:127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceFile file;
        trace_to(file.path(), false);
        // These records are given no proxy credentials, which is why the named proxy ends in 407.
        test::Records r("127.0.0.1", gateway.port());
        r.network.access_type = c.access_type;
        test::set_text(r.network.proxy_host, c.proxy_host);
        r.network.proxy_port = proxy.port();
        r.network.use_https = c.https ? 1 : 0;
        smsapi_getcredits(&r.network, &r.account, &r.response);
        if (c.result != 0) {
            EXPECT_EQ(r.response.result_code, c.result);
        }
        const std::vector<std::string> lines = lines_of(file.text());
        // A line is written even when the route is none and nothing was sent.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.route), std::string::npos) << lines[0];
    }
}

TEST_F(Trace, ABatchWithoutContentGivesItsItemCountAndSize) {
    gateway.reply(test::reply_with(200, "0|IN_PROGRESS|42"));
    std::vector<SMSAPI_BATCHITEM> items(1000);
    for (SMSAPI_BATCHITEM& item : items) {
        test::set_text(item.msisdn, kBatchNumber);
        test::set_text(item.message, kBatchMessage);
    }
    SMSAPI_BATCHINFO batch;
    smsapi_initialize_defaults(&batch, sizeof batch);
    // Points into the vector, which must not grow or go away while the batch is in use.
    batch.items = items.data();
    batch.item_count = static_cast<int32_t>(items.size());
    for (const bool content : {false, true}) {
        SCOPED_TRACE(content ? "with content" : "without content");
        TraceFile file;
        trace_to(file.path(), content);
        // Drops the recorded requests of the round before; the reply set above the loop must
        // survive this.
        gateway.clear();
        test::Records r("127.0.0.1", gateway.port());
        ASSERT_EQ(smsapi_sendbatch(&r.network, &r.account, &batch, &r.response), 1) << r.text();
        const std::vector<std::string> lines = lines_of(file.text());
        ASSERT_EQ(lines.size(), 1u);
        // The size is that of the whole form body as the gateway received it, not of the batch
        // field alone.
        const std::size_t body_bytes = gateway.last_request().body.size();
        if (content) {
            // With content on, the line carries the batch data as well as its own fields, so it
            // outgrows the body.
            EXPECT_GT(lines[0].size(), body_bytes);
            EXPECT_NE(lines[0].find(kBatchNumber), std::string::npos);
        } else {
            EXPECT_NE(lines[0].find(" form.batch_data=[items=1000,body_bytes=" +
                                    std::to_string(body_bytes) + "] "),
                      std::string::npos)
                << lines[0].substr(0, 1024);
            // A thousand items must not lengthen the line: only the count and the size stand for
            // them.
            EXPECT_LT(lines[0].size(), 1024u);
        }
    }
}

TEST_F(Trace, TheAccountRequestsMaskTheirPasswordsWhateverTheyHold) {
    // A password that looks like more fields must not show its tail as one.
    gateway.reply(test::reply_with(200, "0|OK"));
    TraceFile file;
    trace_to(file.path(), false);
    const ConnectionSettings settings = direct_settings();
    std::string reply;
    // The & in the password would start a voucher_id field if the trace split the body at each
    // one. The check below wants " status=" right after the asterisks, which leaves no room for
    // such a field.
    EXPECT_EQ(request_login_session(settings, "login", "x&voucher_id=LEAK", reply), 200);
    // Here a real voucher_id follows the password. V1 has to show while the one inside the
    // password stays hidden.
    EXPECT_EQ(claim_voucher(settings, "user", "y&voucher_id=LEAK2", "V1", reply), 200);
    const std::vector<std::string> lines = lines_of(file.text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" form.login_username=login form.login_password=******** status="),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" form.password=******** form.voucher_id=V1 status="),
              std::string::npos)
        << lines[1];
    // Finds LEAK2 as well, since that begins with the same letters.
    EXPECT_EQ(file.text().find("LEAK"), std::string::npos);
}

TEST_F(Trace, ATraceFileThatIsNoRegularFileNeverHoldsUpACall) {
    // A FIFO with no reader would block an open for writing; one with a
    // reader would take the line and might block a write once full.
    gateway.reply(test::reply_with(200, "12.5"));
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader" : "no reader");
        // mkfifo needs a name that is not taken yet, so the FIFO is put into a new directory of
        // its own.
        char directory[] = "/tmp/qlgate32-fifo-XXXXXX";
        ASSERT_NE(mkdtemp(directory), nullptr);
        const std::string fifo = std::string(directory) + "/trace";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // O_NONBLOCK lets the read end open at once although nobody has the FIFO open for writing.
        const int read_end = reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        trace_to(fifo, false);
        ::testing::internal::CaptureStderr();
        // The call runs on another thread so that this one can give up waiting. A future from
        // std::async waits in its destructor, so the call has to be released before the scope
        // ends.
        std::future<int> call = std::async(std::launch::async, [this] {
            test::Records r("127.0.0.1", gateway.port());
            return smsapi_getcredits(&r.network, &r.account, &r.response) != 0 ? 1 : 0;
        });
        // Not a measure of speed: a call that waits on the FIFO never returns,
        // and a reader opened here lets it go, so that the test ends.
        const bool returned = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the call waits on the trace file";
        // Opening a read end lets a writer stuck in open() go on. It has to come before
        // call.get(), which would otherwise wait forever.
        const int release = returned ? -1 : open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_EQ(call.get(), 1);
        // Taken after call.get(), when the call can write nothing more to stderr.
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "qlgate32: cannot append to the trace file " + fifo +
                            "; the exchanges are not traced\n");
        if (read_end >= 0) {
            char byte = 0;
            // Zero is end of file: nothing is in the FIFO and no writer holds it open. A traced
            // line would give 1 here.
            EXPECT_EQ(read(read_end, &byte, 1), 0) << "the line went into the FIFO";
            close(read_end);
        }
        if (release >= 0)
            close(release);
        // The FIFO goes first because rmdir removes only an empty directory.
        unlink(fifo.c_str());
        rmdir(directory);
    }
}

TEST(TraceLine, ValuesAreEscapedAndTheAccountPasswordEndsWhereTheCallersTextEnds) {
    ConnectionSettings settings;
    settings.access_type = 1;
    settings.server_host = "gw.example";
    settings.server_port = 5567;
    // In this body the password is the caller's "x&msisdn=1", so what looks like a msisdn field
    // belongs to it and must vanish under the mask.
    FormRequest request{"username=a b&password=x&msisdn=1&message=2&batch_id=3", "/p"};
    ExchangeReply reply;
    reply.http_status = 200;
    // 11 bytes in all, counting the line break and "rest". The line shown ends before the carriage
    // return; the control byte and \xff appear as hex, and the backslash is doubled.
    reply.text = "ok\x01\xff\\\r\nrest";
    const net::Route route = decide_route(settings);
    trace::ExchangeRecord record;
    // The record takes pointers only, so route, request and reply have to outlive the call to
    // format_line.
    record.route = &route;
    record.request = &request;
    record.reply = &reply;
    record.succeeded = true;
    record.unix_ms = 1798173011123;  // 2026-12-25T04:30:11.123Z
    // Tells the formatter how far the password reaches, which the body alone cannot show.
    record.account_password = "x&msisdn=1";
    // The space in the user name becomes \x20 because spaces separate the fields. The zeros for
    // pid, tid and elapsed_ms and the "-" for the export come from record fields left unset, and
    // so does the message shown only by its length.
    EXPECT_EQ(trace::format_line(record),
              "time=2026-12-25T04:30:11.123Z pid=0 tid=0 export=- route=direct scheme=http "
              "host=gw.example port=5567 path=/p form.username=a\\x20b form.password=******** "
              "form.message=[len=1] form.batch_id=3 status=200 reply_bytes=11 "
              "reply_line=ok\\x01\\xff\\\\ elapsed_ms=0 result=200 error=0\n");
}

}  // namespace
}  // namespace qlgate
