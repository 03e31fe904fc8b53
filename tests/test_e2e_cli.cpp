// qlgate against qlgate-sim over plain HTTP on random loopback ports: every
// command, the refusals the gateway gives, and the tool's own errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_tools.h"
#include "internal/account_requests.h"
#include "support/auth_proxy.h"
#include "transport/exchange.h"

namespace qlgate::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built command line tool against a gateway simulator and checks exit codes, output and
// what the simulator recorded. A test passes arguments through the fixture's helpers, or builds
// the whole command line itself when the global options are what it examines. It then often asks
// the simulator directly, over HTTP or through its log, whether the request arrived as intended.
// Exit codes separate the outcomes: 0 success, 1 refused by the gateway, 2 wrong usage, 3 refused
// by the library, 4 a failed exchange.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Tr1cky-pass";  // looked for in the simulator's log
// An account with a single credit, for the test of insufficient funds.
constexpr char kPoorUser[] = "poor";
constexpr char kPoorPassword[] = "poor-pass";

// GoogleTest builds a new fixture for each test, so each one starts with its own simulator, full
// balances and batch numbers that begin again. Tests can therefore state exact balances and
// identifiers.
class CliTest : public ::testing::Test {
  protected:
    // Port 0 leaves the choice of port to the simulator, and the tests read it back with
    // sim_.port(). The accounts are name:password:credits, so alice starts with 100 and poor with
    // 1. The sender identifiers belong to alice, and the voucher is worth 50 credits.
    CliTest()
        : sim_({"--port", "0", "--delivery-delay", "300", "--account",
                std::string(kUser) + ":" + kPassword + ":100", "--account",
                std::string(kPoorUser) + ":" + kPoorPassword + ":1", "--sender-id", "alice:ACME",
                "--sender-id", "alice:4477", "--voucher", "V-50:50"}) {}

    // qlgate against the simulator as `user`, the password in the environment.
    Outcome qlgate(std::vector<std::string> args, const std::string& password = kPassword,
                   const std::string& user = kUser, const std::string& input = "") {
        // Global options go first and the command with its own arguments last. The password
        // travels in the environment because the tool refuses it on the command line.
        std::vector<std::string> argv{build_path("tools/qlgate"),  "--host", "127.0.0.1", "--port",
                                      std::to_string(sim_.port()), "--user", user};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {{"QLGATE_PASSWORD", password}}, input);
    }

    // A command that must succeed; its JSON output.
    std::string json_ok(std::vector<std::string> args) {
        // --json is a global option, so it has to stand before the command name.
        args.insert(args.begin(), "--json");
        Outcome o = qlgate(args);
        // The checks here do not stop the test, so the output is returned even after a failure and
        // the caller's own checks still run.
        EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
        EXPECT_THAT(o.out, HasSubstr("\"ok\":true"));
        return o.out;
    }

    // Returns the batch number from the JSON output, or 0 with a recorded failure when there is
    // none. Zero is not a usable batch: the report command rejects it as a usage error.
    int32_t sent_batch(std::vector<std::string> args) {
        std::string out = json_ok(std::move(args));
        std::optional<long long> id = json_number(out, "batch_id");
        EXPECT_TRUE(id.has_value()) << out;
        return id ? static_cast<int32_t>(*id) : 0;
    }

    // Asks through the tool itself, as the given account, and returns the printed line with its
    // newline, such as "Balance: 100.00\n".
    std::string balance(const std::string& user = kUser, const std::string& password = kPassword) {
        Outcome o = qlgate({"credits"}, password, user);
        EXPECT_EQ(o.exit_code, 0) << o.err;
        return o.out;
    }

    // Talks to the simulator without the tool. A failed request gives an empty string, so the
    // caller's match fails instead of the test crashing on a missing result.
    std::string sim_get(const std::string& path) {
        httplib::Client client("127.0.0.1", sim_.port());
        httplib::Result result = client.Get(path.c_str());
        return result ? result->body : std::string();
    }

    // Plays the part of a phone that sends a message to alice. The answer ends with the new
    // message's number, as in "0|INJECTED|1".
    std::string inject(const std::string& from, const std::string& text) {
        httplib::Client client("127.0.0.1", sim_.port());
        httplib::Result result = client.Post(
            "/sim/inject", httplib::Params{{"username", kUser}, {"from", from}, {"text", text}});
        return result ? result->body : std::string();
    }

    Simulator sim_;
};

// Follows one submission through its whole life. Two recipients cost one credit each, so the
// balance goes from 100 to 98; the reports then turn final, and an answer from the first recipient
// comes back linked to the batch.
TEST_F(CliTest, MessageToTwoRecipientsIsChargedReportedAndAnswered) {
    EXPECT_EQ(balance(), "Balance: 100.00\n");
    int32_t batch = sent_batch({"send", "27820000001,27820000002", "Hello & welcome, 100%!"});
    // Stops here on failure, since the later steps need a real batch number.
    ASSERT_GT(batch, 0);
    EXPECT_EQ(balance(), "Balance: 98.00\n");

    // Delivery takes a while in the simulator, so the command polls until the states are final
    // instead of reading once.
    std::string report =
        json_ok({"report", "--wait", "20", "--interval", "50", std::to_string(batch)});
    EXPECT_THAT(report, HasSubstr("\"msisdn\":\"27820000001\",\"status\":11,\"status_text\":"
                                  "\"Delivered to mobile\",\"final\":true"));
    EXPECT_THAT(report, HasSubstr("\"msisdn\":\"27820000002\",\"status\":11"));
    EXPECT_THAT(report, HasSubstr("\"pending\":0"));

    // An answer from the first recipient: it names the submission it answers.
    EXPECT_EQ(inject("27820000001", "Yes | line\nbreak 50%"), "0|INJECTED|1");
    // The injected text holds a pipe, a line break and a percent sign, characters that a careless
    // parser or decoder would damage. In the JSON the line break appears as a backslash and an n.
    std::string inbox = json_ok({"inbox"});
    EXPECT_THAT(inbox, HasSubstr("\"id\":1,\"from\":\"27820000001\",\"text\":\"Yes | line\\nbreak "
                                 "50%\""));
    EXPECT_THAT(inbox, HasSubstr("\"reply_to\":" + std::to_string(batch)));
    EXPECT_THAT(inbox, HasSubstr("\"last_id\":1"));
    // Asking for messages after the last_id just seen gives an empty list, so a caller can page
    // without getting duplicates.
    EXPECT_THAT(json_ok({"inbox", "--after", "1"}), HasSubstr("\"messages\":[]"));

    // The text went through the library's encoding and came out whole.
    EXPECT_THAT(sim_get("/"), HasSubstr("Hello &amp; welcome, 100%!"));
    // The log shows which path was used and for which user, and must not contain the password.
    std::string log = sim_.log();
    EXPECT_THAT(
        log, HasSubstr("POST /eapi/submission/send_sms/2/2.0 user=alice -> 200 \"0|IN_PROGRESS|"));
    EXPECT_THAT(log, Not(HasSubstr(kPassword)));
}

// Reads the report twice: at once, while the message still waits with state 1 and one pending
// recipient, and again with --wait, when it has been delivered with state 11. The first read has
// to happen before the schedule falls due.
TEST_F(CliTest, ScheduledMessageWaitsThenDelivers) {
    std::string sent = json_ok({"send", "--in", "2", "--sender", "ACME", "27820000003", "Later"});
    EXPECT_THAT(sent, HasSubstr("\"status_code\":1,\"status_text\":\"SCHEDULED\""));
    std::string batch = std::to_string(json_number(sent, "batch_id").value_or(0));
    // The comma after the 1 matters: without it the text would also match "status":11, and a
    // message delivered too early would pass.
    EXPECT_THAT(json_ok({"report", batch}),
                AllOf(HasSubstr("\"status\":1,"), HasSubstr("\"pending\":1")));
    EXPECT_THAT(json_ok({"report", "--wait", "20", "--interval", "100", batch}),
                HasSubstr("\"status\":11,"));
}

// Three data rows cost three credits, 100 - 3 = 97, which also shows that the header, the comment
// and the blank line were not sent.
TEST_F(CliTest, BatchFromCsvReachesEachRecipientWithItsOwnState) {
    TempDir dir;
    // The rows cover the parsing rules: only the first comma of an unquoted row separates the
    // fields, quotes inside unquoted text stay as they are, doubled quotes inside a quoted field
    // become one, and both line endings are accepted.
    write_file(dir.file("batch.csv"),
               "msisdn,message\n"
               "# a comment line\n"
               "27820000004,Hi Ann, your order \"42\" shipped\n"
               "\"27820000999\",\"Say \"\"hi\"\", fail\"\n"
               "\r\n"
               "27820000998,stays unknown\r\n");
    int32_t batch = sent_batch({"batch", dir.file("batch.csv")});
    EXPECT_EQ(balance(), "Balance: 97.00\n");
    std::string report =
        json_ok({"report", "--wait", "20", "--interval", "50", std::to_string(batch)});
    // The simulator picks the final state by number here: the one ending in 999 fails with 50, the
    // one ending in 998 ends as 70, and the ordinary one is delivered with 11.
    EXPECT_THAT(report, AllOf(HasSubstr("\"msisdn\":\"27820000004\",\"status\":11"),
                              HasSubstr("\"msisdn\":\"27820000999\",\"status\":50"),
                              HasSubstr("\"msisdn\":\"27820000998\",\"status\":70")));
    // The page is HTML, so a quotation mark in the message shows as &quot;.
    std::string page = sim_get("/");
    EXPECT_THAT(page, HasSubstr("Hi Ann, your order &quot;42&quot; shipped"));
    EXPECT_THAT(page, HasSubstr("Say &quot;hi&quot;, fail"));
}

// Runs each listed command twice with a wrong password, once for JSON on standard output and once
// for the plain message on standard error. Both must carry the gateway's code 23.
TEST_F(CliTest, EveryCommandReportsAWrongPasswordAsTheGatewaysRefusal) {
    TempDir dir;
    write_file(dir.file("batch.csv"), "27820000001,hi\n");
    const std::vector<std::vector<std::string>> commands = {
        {"credits"},
        {"send", "27820000001", "hi"},
        {"batch", dir.file("batch.csv")},
        {"report", "1"},
        {"inbox"},
        {"senders"},
    };
    for (const auto& command : commands) {
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), command.begin(), command.end());
        Outcome o = qlgate(args, "wrong-password");
        EXPECT_EQ(o.exit_code, 1) << command[0] << ": " << o.out << o.err;
        EXPECT_THAT(o.out, AllOf(HasSubstr("\"gateway_code\":23"),
                                 HasSubstr("Authentication failure - check your username and "
                                           "password")))
            << command[0];
        Outcome human = qlgate(command, "wrong-password");
        EXPECT_THAT(human.err, HasSubstr("qlgate: " + command[0] +
                                         ": refused by the gateway: 23 Authentication failure"));
    }
    // The refused send and batch commands must not have cost anything.
    EXPECT_EQ(balance(), "Balance: 100.00\n");
}

// Two recipients need two credits and the account has one. The submission is refused as a whole
// with code 25: the balance stays at 1.00 and is not spent on the first recipient.
TEST_F(CliTest, InsufficientCreditsChargeNothing) {
    Outcome o = qlgate({"--json", "send", "27820000001,27820000002", "two parts of cost"},
                       kPoorPassword, kPoorUser);
    EXPECT_EQ(o.exit_code, 1) << o.out;
    EXPECT_THAT(o.out, AllOf(HasSubstr("\"gateway_code\":25"),
                             HasSubstr("You do not have sufficient credits")));
    EXPECT_EQ(balance(kPoorUser, kPoorPassword), "Balance: 1.00\n");
    // One recipient fits the one credit.
    Outcome one = qlgate({"send", "27820000001", "one"}, kPoorPassword, kPoorUser);
    // The same account can still send to one recipient, which brings it from 1.00 to exactly 0.00.
    EXPECT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(balance(kPoorUser, kPoorPassword), "Balance: 0.00\n");
}

// The first three cases reach the gateway and come back as refusals, exit code 1. In the last the
// date has month 13, which the library rejects itself, so the exit code is 3 and the message has
// the library's result code.
TEST_F(CliTest, GatewayValidationAndLibraryRefusalsKeepTheirOwnExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* shown;
    };
    const Case cases[] = {
        {{"send", "12ab", "hi"}, 1, "24 Data validation failed. msisdn '12ab' is not a number"},
        {{"send", "--sender", "NOTMINE", "27820000001", "hi"}, 1, "is not registered"},
        {{"report", "999"}, 1, "unknown batch_id 999"},
        {{"send", "--at", "20251301000000", "27820000001", "hi"},
         3,
         "refused by the library (result code -8): Invalid Server Scheduled Date/Time"},
    };
    for (const Case& c : cases) {
        Outcome o = qlgate(c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.args[0] << ": " << o.err;
        EXPECT_THAT(o.err, HasSubstr(c.shown));
    }
}

// The repeated send returns the first batch number and costs nothing, so two calls take the
// balance from 100 to 99. A send without the identifier gets a new batch again.
TEST_F(CliTest, RepeatedStopDupIdIsOneSubmission) {
    int32_t first = sent_batch({"send", "--stop-dup-id", "4242", "27820000001", "once"});
    int32_t again = sent_batch({"send", "--stop-dup-id", "4242", "27820000001", "once"});
    EXPECT_EQ(first, again);
    EXPECT_EQ(balance(), "Balance: 99.00\n");
    EXPECT_NE(sent_batch({"send", "27820000001", "a new one"}), first);
}

TEST_F(CliTest, SendersStatusAndHelp) {
    // The order is the one in which the simulator was given the identifiers, and the plain output
    // prints one per line.
    EXPECT_THAT(json_ok({"senders"}), HasSubstr("\"sender_ids\":[\"ACME\",\"4477\"]"));
    EXPECT_EQ(qlgate({"senders"}).out, "ACME\n4477\n");

    struct StatusCase {
        const char* code;
        const char* text;
    };
    // Two of these have no proper text: -1 prints a placeholder, and 71 gets a generated one. The
    // blank at the end of the text for 24 is part of it and is compared too.
    const StatusCase codes[] = {{"11", "11: Delivered to mobile\n"},
                                {"24", "24: Data validation failed. \n"},
                                {"-1", "-1: (no text)\n"},
                                {"71", "71: Undefined status 71.\n"}};
    for (const StatusCase& c : codes)
        EXPECT_EQ(qlgate({"status", c.code}).out, c.text);
    EXPECT_THAT(qlgate({"--json", "status", "24"}).out,
                HasSubstr("\"code\":24,\"text\":\"Data validation failed. \""));

    // Help must work with no gateway or user named, so these runs bypass the fixture's qlgate().
    for (const char* command :
         {"credits", "send", "batch", "report", "inbox", "senders", "check", "status"}) {
        Outcome o = run({build_path("tools/qlgate"), command, "--help"});
        EXPECT_EQ(o.exit_code, 0) << command;
        EXPECT_THAT(o.out, HasSubstr(std::string("usage: qlgate ") + command)) << command;
    }
    Outcome general = run({build_path("tools/qlgate"), "--help"});
    EXPECT_EQ(general.exit_code, 0);
    EXPECT_THAT(general.out, AllOf(HasSubstr("credits"), HasSubstr("exit codes")));
}

// Each case must fail with exit code 2 and its own message; at the end the simulator must still
// list no submissions.
TEST_F(CliTest, UsageErrorsExitWithTwoBeforeAnyRequest) {
    TempDir dir;
    // A row with a number but no message; the error names the file and its line, bad.csv:1.
    write_file(dir.file("bad.csv"), "27820000001\n");
    // One character over the limit of 160.
    const std::string long_text(161, 'x');
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "usage: qlgate"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--password", "secret", "credits"}, "passwords are never taken from the command line"},
        {{"--proxy-password=x", "credits"}, "passwords are never taken from the command line"},
        {{"credits"}, "no gateway chosen"},
        {{"--server", "atlantis", "credits"}, "unknown server 'atlantis'"},
        {{"--server", "uk", "--host", "127.0.0.1", "credits"}, "exclude each other"},
        {{"--host", "127.0.0.1", "credits"}, "no user name"},
        {{"--host", "127.0.0.1", "--user", "u", "send", "27820000001"}, "needs NUMBER"},
        {{"--host", "127.0.0.1", "--user", "u", "send", "27820000001", long_text},
         "longer than the 160 characters"},
        {{"--host", "127.0.0.1", "--user", "u", "report", "0"}, "nonzero"},
        {{"--host", "127.0.0.1", "--user", "u", "report", "--wait", "x", "1"}, "--wait must be"},
        {{"--host", "127.0.0.1", "--user", "u", "inbox", "--wait", "1"}, "does not apply"},
        {{"--host", "127.0.0.1", "--user", "u", "batch", dir.file("missing.csv")}, "cannot read"},
        {{"--host", "127.0.0.1", "--user", "u", "batch", dir.file("bad.csv")},
         "bad.csv:1: expected NUMBER,MESSAGE"},
        {{"status", "abc"}, "whole number"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{build_path("tools/qlgate")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // A password is supplied so that a missing one cannot be the error that hides the expected
        // message.
        Outcome o = run(argv, {{"QLGATE_PASSWORD", "x"}});
        EXPECT_EQ(o.exit_code, 2) << (c.args.empty() ? "" : c.args.back()) << ": " << o.err;
        EXPECT_THAT(o.err, HasSubstr(c.message));
    }
    EXPECT_THAT(sim_get("/sim/submissions"), HasSubstr("0|SUBMISSIONS|0"));
}

// Tries the sources one after another. The file beats the environment, the environment is used
// when no file is named, and with neither the tool stops with exit code 2. A named file that
// cannot be read is an error too.
TEST_F(CliTest, PasswordComesFromFileThenEnvironmentAndNeverFromNowhere) {
    TempDir dir;
    // The newline at the end of the file must not count as part of the password, or the login
    // below would fail.
    write_file(dir.file("password"), std::string(kPassword) + "\n");
    // Mode 0644 lets other users read the file, which is what brings out the warning.
    write_file(dir.file("open-password"), std::string(kPassword) + "\n", 0644);
    std::vector<std::string> base{build_path("tools/qlgate"),  "--host", "127.0.0.1", "--port",
                                  std::to_string(sim_.port()), "--user", kUser};

    // Works on a copy of base, so one run's options do not leak into the next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };
    // The file wins over the environment.
    Outcome file = run(with({"--password-file", dir.file("password"), "credits"}),
                       {{"QLGATE_PASSWORD", "wrong"}});
    // The environment holds a wrong password here, so success proves that the file was used. The
    // empty error output shows that this file gave no warning.
    EXPECT_EQ(file.exit_code, 0) << file.err;
    EXPECT_EQ(file.err, "");
    Outcome open = run(with({"--password-file", dir.file("open-password"), "credits"}));
    // A file open to others is only warned about; the command still succeeds.
    EXPECT_EQ(open.exit_code, 0);
    EXPECT_THAT(open.err, HasSubstr("can be read by other users"));
    Outcome env = run(with({"credits"}), {{"QLGATE_PASSWORD", kPassword}});
    EXPECT_EQ(env.exit_code, 0) << env.err;
    // Standard input is not a terminal here, so there is nobody to ask.
    Outcome none = run(with({"credits"}));
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_THAT(none.err, HasSubstr("no password: set QLGATE_PASSWORD"));
    Outcome missing = run(with({"--password-file", dir.file("nope"), "credits"}));
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_THAT(missing.err, HasSubstr("cannot read the password file"));
}

// With the simulator stopped there is no gateway answer to report, so the exit code is 4 instead
// of 1. The code 12029 must appear both as result_code in the JSON and in the plain message.
TEST_F(CliTest, NoAnswerIsAnExchangeFailureWithTheLibrarysCode) {
    sim_.stop();  // its port now refuses connections
    Outcome o = qlgate({"--json", "credits"});
    EXPECT_EQ(o.exit_code, 4) << o.out;
    EXPECT_THAT(o.out, AllOf(HasSubstr("\"result_code\":12029"), HasSubstr("cannot connect")));
    Outcome send = qlgate({"send", "27820000001", "hi"});
    EXPECT_EQ(send.exit_code, 4);
    EXPECT_THAT(send.err, HasSubstr("(12029): Please ensure you are connected to the Internet."));
}

// Sends the six commands that talk to the gateway through a proxy that asks for a login, and then
// checks on the proxy's side which paths came through with accepted credentials.
TEST_F(CliTest, ThroughTheAuthenticatingProxy) {
    test::AuthProxy proxy("proxy-user", "proxy-pass");
    std::vector<std::string> via{"--proxy", "127.0.0.1:" + std::to_string(proxy.port()),
                                 "--proxy-user", "proxy-user"};
    // Gives the proxy password through its own environment variable, separate from the gateway's,
    // so one test can use both a right and a wrong one.
    auto through = [&](std::vector<std::string> args, const std::string& proxy_password) {
        std::vector<std::string> argv{build_path("tools/qlgate"),  "--host", "127.0.0.1", "--port",
                                      std::to_string(sim_.port()), "--user", kUser};
        argv.insert(argv.end(), via.begin(), via.end());
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv,
                   {{"QLGATE_PASSWORD", kPassword}, {"QLGATE_PROXY_PASSWORD", proxy_password}});
    };
    Outcome credits = through({"credits"}, "proxy-pass");
    EXPECT_EQ(credits.exit_code, 0) << credits.err;
    EXPECT_EQ(credits.out, "Balance: 100.00\n");
    Outcome send = through({"--json", "send", "27820000001", "via proxy"}, "proxy-pass");
    EXPECT_EQ(send.exit_code, 0) << send.out;
    // The report command below needs a batch that exists, so it uses the one just sent.
    const std::string batch = std::to_string(json_number(send.out, "batch_id").value_or(0));

    // The other commands take the same road, the XML-RPC listing included.
    TempDir dir;
    write_file(dir.file("batch.csv"), "27820000002,via proxy\n");
    const std::vector<std::vector<std::string>> others = {
        {"batch", dir.file("batch.csv")},
        {"report", "--wait", "20", "--interval", "50", batch},
        {"inbox"},
        {"senders"},
    };
    for (const auto& command : others) {
        Outcome o = through(command, "proxy-pass");
        EXPECT_EQ(o.exit_code, 0) << command[0] << ": " << o.err;
    }

    // A set, since a path may be requested more than once; a count of 1 below means that it was
    // seen at least once with accepted credentials. Requests without them are left out.
    std::set<std::string> authorised_paths;
    for (const test::ProxiedRequest& r : proxy.requests()) {
        EXPECT_EQ(r.authorization, "");  // proxy credentials never reach the gateway
        if (r.authorised)
            authorised_paths.insert(r.path);
    }
    for (const char* path :
         {"/eapi/1.0/get_credits.mc", "/eapi/submission/send_sms/2/2.0",
          "/eapi/submission/send_batch/1/1.0", "/eapi/status_reports/get_report/2/2.0",
          "/eapi/reception/get_inbox/1/1.0", "/xmlrpc/1.0"}) {
        EXPECT_EQ(authorised_paths.count(path), 1u) << path;
    }

    // A refusal by the proxy is a failed exchange, exit code 4 with result 407, unlike a wrong
    // gateway password, which gives exit code 1.
    Outcome refused = through({"--json", "credits"}, "wrong");
    EXPECT_EQ(refused.exit_code, 4);
    EXPECT_THAT(refused.out, HasSubstr("\"result_code\":407"));
}

TEST_F(CliTest, AServerRoleGoesToItsBuiltInHost) {
    // The proxy answers for hosts beyond loopback itself and forwards nothing.
    test::AuthProxy proxy("u", "p");
    // The proxy answers by itself with status 200 and the body 42.50, so the printed balance shows
    // that the reply came from there and not from the simulator.
    proxy.set_offsite_reply(200, "42.50");
    Outcome o = run({build_path("tools/qlgate"), "--server", "uk", "--user", kUser, "--proxy",
                     "127.0.0.1:" + std::to_string(proxy.port()), "--proxy-user", "u", "credits"},
                    {{"QLGATE_PASSWORD", kPassword}, {"QLGATE_PROXY_PASSWORD", "p"}});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.out, "Balance: 42.50\n");
    // back() on an empty list is undefined, so the test must stop here if the proxy saw nothing.
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(proxy.requests().back().host, "gateway.quillon.co.uk");
    EXPECT_EQ(proxy.requests().back().port, 7512);
}

// Runs the example program as a user would, with a limit of 60 seconds because it waits for the
// final states. The batch number is 1 as the simulator is new, and the two recipients end
// differently: 11 delivered and 50 failed.
TEST_F(CliTest, TheCExampleSendsAndFollowsItsReport) {
    Outcome o = run({build_path("examples/send_and_report"), "127.0.0.1",
                     std::to_string(sim_.port()), kUser, "27820000001,27820000999", "From C"},
                    {{"QLGATE_PASSWORD", kPassword}}, "", std::chrono::seconds(60));
    EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_THAT(o.out, AllOf(HasSubstr("send: 0|IN_PROGRESS|1"),
                             HasSubstr("11|27820000001|Delivered to mobile|"),
                             HasSubstr("50|27820000999|Delivery failed|")));
}

// Calls the library's functions directly, without the tool. They return the HTTP status, which is
// 200 even for a refusal, so the outcome has to be read from the code that starts the reply: 0, 23
// or 24.
TEST_F(CliTest, LoginSessionAndVoucherClaimAreAnswered) {
    ConnectionSettings settings;
    settings.access_type = 1;
    settings.server_host = "127.0.0.1";
    settings.server_port = sim_.port();
    std::string reply;
    EXPECT_EQ(request_login_session(settings, kUser, kPassword, reply), 200);
    EXPECT_EQ(reply, "0|SESSION|1");
    EXPECT_EQ(request_login_session(settings, kUser, "wrong", reply), 200);
    EXPECT_EQ(reply, "23|Authentication failure - check your username and password");

    // The claim adds 50 to the 100 credits, giving 150. The second claim of the same voucher is
    // refused, and the balance read through the tool confirms that it was added once.
    EXPECT_EQ(claim_voucher(settings, kUser, kPassword, "V-50", reply), 200);
    EXPECT_EQ(reply, "0|VOUCHER_CLAIMED|150");
    EXPECT_EQ(claim_voucher(settings, kUser, kPassword, "V-50", reply), 200);
    EXPECT_EQ(reply, "24|Data validation failed. voucher V-50 was already claimed");
    EXPECT_EQ(balance(), "Balance: 150.00\n");
}

}  // namespace
}  // namespace qlgate::e2e
