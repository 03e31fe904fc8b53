// qlgate-sim on malformed requests: each gets its refusal with a detail
// that names the fault, nothing is charged and nothing is recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_tools.h"
#include "transport/protocol.h"
#include "unexported/xmlrpc.h"

namespace qlgate::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace p = protocol;

// Drives the gateway simulator from outside, over HTTP and through its command line, and checks
// what it refuses and in which words. The request tests start a Simulator on port 0, ask it which
// port it got and post form or XML-RPC bodies to 127.0.0.1. The start-up tests run the
// tools/qlgate-sim binary with bad options and expect it to exit by itself with a reason on its
// error output. Cases sit in local tables walked by one loop, so a new case is one more row. kAuth
// names the demo account, which the simulator has when no account option is given.
const std::string kAuth = "username=demo&password=demo-pass";

// Both arguments go in as they are, with no escaping. Callers depend on that: `params` is markup,
// and the log test passes a character reference in `method` that the simulator's XML parser has to
// decode.
std::string xml_call(const std::string& method, const std::string& params) {
    return "<?xml version='1.0'?><methodCall><methodName>" + method + "</methodName><params>" +
           params + "</params></methodCall>";
}

TEST(SimulatorInput, MalformedRequestsAreRefusedWithTheirReason) {
    Simulator sim({"--port", "0", "--quiet"});
    // One septet more than the 160 that fit a single GSM-7 message, so the text needs two parts.
    const std::string long_text(161, 'x');
    struct Case {
        const char* path;
        std::string body;
        int http_status;
        // Looked for anywhere in the body, so a row can pin the whole message or just its code.
        std::string reply_part;
    };
    const Case cases[] = {
        // Authentication comes before everything else.
        {p::kPathSendSms, "username=demo&password=wrong&message=&msisdn=", 200,
         "23|Authentication failure - check your username and password"},
        {p::kPathCredits, "", 200, "23|Authentication failure"},
        {p::kPathLoginSession, "source_id=x&login_username=demo&login_password=bad", 200, "23|"},
        {p::kPathSendSms, kAuth + "&message=hi&msisdn=", 200,
         "24|Data validation failed. msisdn is empty"},
        {p::kPathSendSms, kAuth + "&message=&msisdn=27820000001", 200,
         "24|Data validation failed. message is empty"},
        {p::kPathSendSms, kAuth + "&message=hi&msisdn=27820000001,", 200,
         "msisdn '' is not a number"},
        {p::kPathSendSms, kAuth + "&message=hi&msisdn=27820000001&send_time=2025-13-01 00:00:00",
         200, "send_time is not YYYY-MM-DD HH:MM:SS"},
        {p::kPathSendSms, kAuth + "&message=hi&msisdn=27820000001&msg_class=9", 200,
         "msg_class must be 0 to 3"},
        {p::kPathSendSms, kAuth + "&message=hi&msisdn=27820000001&stop_dup_id=abc", 200,
         "stop_dup_id is not a number"},
        {p::kPathSendSms, kAuth + "&repliable=0&message=hi&msisdn=27820000001", 200,
         "repliable=0 needs a sender"},
        {p::kPathSendSms, kAuth + "&message=" + long_text + "&msisdn=27820000001", 200,
         "message takes 2 parts (GSM-7, 161 septets) and allow_concat_text_sms is not 1"},
        {p::kPathSendSms,
         kAuth + "&allow_concat_text_sms=1&concat_text_sms_max_parts=1&message=" + long_text +
             "&msisdn=27820000001",
         200, "takes 2 parts (GSM-7, 161 septets), more than concat_text_sms_max_parts"},
        {p::kPathSendBatch, kAuth, 200, "batch_data is missing"},
        {p::kPathSendBatch, kAuth + "&batch_data=27820000001,hi\n", 200,
         "batch_data must start with the line msisdn,message"},
        {p::kPathSendBatch, kAuth + "&batch_data=msisdn,message\n\"27820000001\",\"open\n", 200,
         "batch_data line 2 is not"},
        {p::kPathSendBatch, kAuth + "&batch_data=msisdn,message\n", 200, "batch_data has no items"},
        {p::kPathSendBatch,
         kAuth + "&batch_data=msisdn,message\n\"27820000001\",\"ok\"\n\"x\",\"bad\"\n", 200,
         "item 2: msisdn 'x' is not a number"},
        {p::kPathReport, kAuth + "&batch_id=1", 200,
         "24|Data validation failed. unknown batch_id 1"},
        {p::kPathReport, kAuth, 200, "unknown batch_id"},
        {p::kPathInbox, kAuth + "&last_retrieved_id=x", 200, "last_retrieved_id is not a number"},
        {p::kPathVoucherClaim, kAuth + "&voucher_id=", 200, "voucher_id is empty"},
        {p::kPathVoucherClaim, kAuth + "&voucher_id=NOPE", 200, "unknown voucher NOPE"},
        {p::kPathXmlRpc, "junk", 200, "<i4>-503</i4>"},
        {p::kPathXmlRpc, xml_call("other.method", ""), 200, "<i4>-506</i4>"},
        {p::kPathXmlRpc,
         xml_call(p::kMethodListSenderIds, "<param><value><string>demo</string></value></param>"),
         200, "<i4>-501</i4>"},
        {"/no/such/path", kAuth, 404, "not found"},
    };
    httplib::Client client("127.0.0.1", sim.port());
    for (const Case& c : cases) {
        httplib::Result result = client.Post(c.path, c.body, "application/x-www-form-urlencoded");
        // Without a response the Result holds nothing to dereference, so a failed connection has
        // to end the test here.
        ASSERT_TRUE(result) << c.path;
        // Many rows share a path, so the failure text adds the body to tell which row it was.
        EXPECT_EQ(result->status, c.http_status) << c.path << " " << c.body;
        EXPECT_THAT(result->body, HasSubstr(c.reply_part)) << c.path << " " << c.body;
    }
    // The credits path answers POST only: a GET of it is refused with 404, even though the path
    // exists.
    httplib::Result get = client.Get(p::kPathCredits);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 404);

    // Asked after all the rows have run against the same simulator, so a charge made by any one of
    // them would show as less than the starting 100.00.
    EXPECT_EQ(client.Post(p::kPathCredits, kAuth, "application/x-www-form-urlencoded")->body,
              "100.00");
    // Compared whole and not as a substring, so a submission listed for any refused send fails the
    // test.
    EXPECT_EQ(client.Get("/sim/submissions")->body, "0|SUBMISSIONS|0\n");
}

// Each request smuggles in a line feed by the encoding its place allows: %0a in a form value and
// in the path, &#10; in XML. The simulator runs without --quiet here because its request log is
// what the test reads.
TEST(SimulatorInput, EachRequestIsLoggedOnOneLineWithoutItsPassword) {
    Simulator sim({"--port", "0"});
    httplib::Client client("127.0.0.1", sim.port());
    const char* form = "application/x-www-form-urlencoded";
    // Line feeds in what the caller names: the user, the path, the XML-RPC method.
    ASSERT_TRUE(client.Post(p::kPathCredits, "username=x%0aFORGED&password=Secret-1", form));
    // Only the arrival of a response matters in these four posts; that most of them are refusals
    // is not checked here.
    ASSERT_TRUE(client.Post("/no/such%0aFORGED", "", form));
    ASSERT_TRUE(client.Post(p::kPathXmlRpc, xml_call("a&#10;FORGED", ""), "text/xml"));
    ASSERT_TRUE(client.Post(p::kPathCredits, kAuth, form));
    sim.stop();

    std::istringstream log(sim.log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        // rfind with position 0 is a starts-with test. The program's own messages carry this
        // prefix and are dropped, which leaves the request lines to count.
        if (line.rfind("qlgate-sim:", 0) != 0)
            lines.push_back(line);
    }
    // Four requests must give four lines; a line feed copied into the log as it came would split
    // one of them and make five. The assertion also guards the use of lines[0] below.
    ASSERT_EQ(lines.size(), 4u) << sim.log();
    for (const std::string& line : lines) {
        // FORGED may appear inside a line, but must not begin one, where it would pass for an
        // entry of its own.
        EXPECT_EQ(line.rfind("FORGED", 0), std::string::npos) << line;
        EXPECT_THAT(line, Not(HasSubstr("Secret-1")));
        EXPECT_THAT(line, Not(HasSubstr("demo-pass")));
    }
    // The requests were sent one after another, so the first line belongs to the first post. Its
    // line feed is logged as a dot.
    EXPECT_THAT(lines[0], HasSubstr("user=x.FORGED"));
}

TEST(SimulatorInput, BadOptionsStopItWithAReason) {
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    // Rows are built to get past earlier checks: the certificate row gives --cert, --key and
    // --tls-port together, so that it fails on loading the file and not on a missing option.
    const Case cases[] = {
        {{"--port", "70000"}, "--port needs a port number 0 to 65535"},
        {{"--tls-port", "0"}, "--tls-port needs --cert and --key"},
        {{"--cert", "/nonexistent.pem", "--key", "/nonexistent.key", "--tls-port", "0"},
         "cannot load the certificate"},
        {{"--account", "nopassword"}, "--account needs USER:PASSWORD[:CREDITS]"},
        {{"--accounts-file", "/nonexistent-accounts"},
         "cannot read /nonexistent-accounts: No such file or directory"},
        {{"--sender-id", "ghost:ID"}, "--sender-id names no account: ghost"},
        {{"--voucher", "V:0"}, "--voucher needs ID:CREDITS"},
        {{"--inject", "demo@12ab:hi"}, "is not a number"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{build_path("tools/qlgate-sim")};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        // A simulator that accepted the bad option would go on serving, so the run is bounded. The
        // timeout is checked apart from the exit code, to tell a refusal from a run that had to be
        // ended.
        Outcome o = run(argv, {}, "", std::chrono::seconds(20));
        EXPECT_NE(o.exit_code, 0) << c.message;
        EXPECT_FALSE(o.timed_out) << c.message;
        EXPECT_THAT(o.err, HasSubstr(c.message));
    }
}

// A sender ID that breaks the sender rule would be refused in every send:
// the start refuses it, with the rule.
TEST(SimulatorInput, SenderIdsThatBreakTheSenderRuleStopTheStart) {
    // Starts with the quote that closes the ID, because the expected text is put together around
    // it: for A&B it reads "--sender-id demo:A&B: sender 'A&B' is neither up to 11 letters ...".
    const std::string rule =
        "' is neither up to 11 letters and digits nor a number of up to 16 digits";
    // The lengths sit just past the limits: 12 letters against 11, 17 digits against 16. The
    // others are a forbidden character, a space, a plus sign without digits and an empty ID.
    for (const char* id : {"A&B", "ABCDEFGHIJKL", "12345678901234567", "A B", "+", ""}) {
        Outcome o = run({build_path("tools/qlgate-sim"), "--port", "0", "--sender-id",
                         std::string("demo:") + id},
                        {}, "", std::chrono::seconds(20));
        // Exactly 2 is required here, where the table of bad options accepts any non-zero code.
        EXPECT_EQ(o.exit_code, 2) << id;
        EXPECT_FALSE(o.timed_out) << id;
        EXPECT_THAT(o.err,
                    HasSubstr("--sender-id demo:" + std::string(id) + ": sender '" + id + rule))
            << id;
    }
}

// Accounts from a file stay out of the process list; the file's lines are
// read like --account values.
TEST(SimulatorInput, AccountsComeFromAFile) {
    TempDir dir;
    // Covers what the reader has to skip, a comment and a blank line, and both forms of an entry,
    // with and without credits.
    write_file(dir.file("accounts"), "# test accounts\nann:first-pass:7\n\nbob:second-pass\n");
    write_file(dir.file("bad"), "ann\n");
    Simulator sim({"--port", "0", "--quiet", "--accounts-file", dir.file("accounts")});
    const std::string port = std::to_string(sim.port());
    struct Case {
        const char* user;
        const char* password;
        const char* balance;
    };
    // ann's 7 credits are shown as 7.00; bob's line names none, so he gets the default of 100.00.
    const Case cases[] = {{"ann", "first-pass", "7.00"}, {"bob", "second-pass", "100.00"}};
    for (const Case& c : cases) {
        // Goes through the real client program, with the password in its environment and not among
        // its arguments.
        Outcome o = run({build_path("tools/qlgate"), "--host", "127.0.0.1", "--port", port,
                         "--user", c.user, "credits"},
                        {{"QLGATE_PASSWORD", c.password}}, "", std::chrono::seconds(20));
        EXPECT_EQ(o.exit_code, 0) << c.user << ": " << o.err;
        EXPECT_THAT(o.out, HasSubstr(c.balance)) << c.user;
    }
    // The demo account is replaced, as with --account.
    Outcome demo = run({build_path("tools/qlgate"), "--host", "127.0.0.1", "--port", port, "--user",
                        "demo", "credits"},
                       {{"QLGATE_PASSWORD", "demo-pass"}}, "", std::chrono::seconds(20));
    EXPECT_NE(demo.exit_code, 0);

    // No port is given, since the start is expected to fail on the file: its only line has a user
    // but no password.
    Outcome bad = run({build_path("tools/qlgate-sim"), "--accounts-file", dir.file("bad")}, {}, "",
                      std::chrono::seconds(20));
    EXPECT_NE(bad.exit_code, 0);
    EXPECT_THAT(bad.err, HasSubstr("each line needs USER:PASSWORD[:CREDITS]"));
}

}  // namespace
}  // namespace qlgate::e2e
