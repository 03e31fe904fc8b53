// qlgate against qlgate-sim over plain HTTP on random loopback ports: every
// command, the refusals the gateway gives, and the tool's own errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_tools.h"
#include "support/auth_proxy.h"
#include "support/loopback_addresses.h"
#include "transport/exchange.h"
#include "unexported/account_requests.h"

namespace qlgate::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Loopback addresses on which nothing listens in the test's namespace.
constexpr const char* kSilentHost = test::kSilentAddress;
constexpr const char* kSilentProxy = test::kSilentProxyAddress;
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Tr1cky-pass";  // looked for in the simulator's log
// The account that cannot pay for two recipients: the fixture opens it with a single credit, so
// one message to one recipient empties it.
constexpr char kPoorUser[] = "poor";
constexpr char kPoorPassword[] = "poor-pass";

// GoogleTest builds a new fixture object for each test, so each test starts with its own
// simulator: alice at 100 credits, poor at 1, and batch and message ids counting from 1. The exact
// balances and ids expected below rest on that. A request added in the middle of a test shifts the
// numbers after it.
class CliTest : public ::testing::Test {
  protected:
    // Port 0 lets the system choose a free port, which Simulator reads back from the program's
    // output. An account is given as name:password:credits, a sender ID as user:sender and the
    // voucher as code:credits. The order of alice's two sender IDs is the order in which the
    // senders command is expected to list them.
    CliTest()
        : sim_({"--port", "0", "--delivery-delay", "300", "--account",
                std::string(kUser) + ":" + kPassword + ":100", "--account",
                std::string(kPoorUser) + ":" + kPoorPassword + ":1", "--sender-id", "alice:ACME",
                "--sender-id", "alice:4477", "--voucher", "V-50:50"}) {}

    // qlgate against the simulator as `user`, the password in the environment.
    Outcome qlgate(std::vector<std::string> args, const std::string& password = kPassword,
                   const std::string& user = kUser, const std::string& input = "") {
        // The child's environment drops any inherited QLGATE_ variable before this one is added,
        // so the password given here is the one the tool sees, whatever the developer's shell has
        // set.
        return run(qlgate_argv(sim_.port(), user, args), {{"QLGATE_PASSWORD", password}}, input);
    }

    // A command that must succeed; its JSON output.
    std::string json_ok(std::vector<std::string> args) {
        // The argument list is a copy, so the option can go in front of it without touching the
        // caller's. It goes before the command's name, where the tool takes its general options.
        args.insert(args.begin(), "--json");
        Outcome o = qlgate(args);
        // Both checks are of the kind that lets the test go on, so the output is returned after a
        // failure too. A caller then works on whatever the tool printed.
        EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
        EXPECT_THAT(o.out, HasSubstr("\"ok\":true"));
        return o.out;
    }

    // Submits and hands back the gateway's batch id. When the output has none, the check fails and
    // the result is 0, an id the tool itself refuses, so a later report on it cannot pass for that
    // of a real batch.
    int32_t sent_batch(std::vector<std::string> args) {
        std::string out = json_ok(std::move(args));
        std::optional<long long> id = json_number(out, "batch_id");
        EXPECT_TRUE(id.has_value()) << out;
        return id ? static_cast<int32_t>(*id) : 0;
    }

    // Returns the tool's whole standard output, line end included, which is why the expected texts
    // end in "\n". It runs a full credits command, so each use also checks that this command still
    // works at that point of the test.
    std::string balance(const std::string& user = kUser, const std::string& password = kPassword) {
        Outcome o = qlgate({"credits"}, password, user);
        EXPECT_EQ(o.exit_code, 0) << o.err;
        return o.out;
    }

    std::string sim_get(const std::string& path) {
        httplib::Client client("127.0.0.1", sim_.port());
        // A request that fails gives an empty text, so a check for some content in the page then
        // fails as an ordinary expectation, and the empty result is not dereferenced.
        httplib::Result result = client.Get(path.c_str());
        return result ? result->body : std::string();
    }

    // Plays the part of a handset that writes to alice. The simulator answers "0|INJECTED|n",
    // where n is the message's id in the inbox, counted from 1; the tests compare the whole reply
    // to know which id to expect later. The HTTP library encodes the fields, so the text may hold
    // separators and line breaks.
    std::string inject(const std::string& from, const std::string& text) {
        httplib::Client client("127.0.0.1", sim_.port());
        httplib::Result result = client.Post(
            "/sim/inject", httplib::Params{{"username", kUser}, {"from", from}, {"text", text}});
        return result ? result->body : std::string();
    }

    // Its constructor returns once the simulator has announced that it is ready, so a test may
    // send requests at once. Its destructor ends the process, also when a test stops early.
    Simulator sim_;
};

// Follows one submission through its whole life. Two recipients with a one-part text cost 2
// credits, so the balance goes from 100 to 98. The report then waits until both are final, and an
// injected answer must come back tied to the batch that it answers.
TEST_F(CliTest, MessageToTwoRecipientsIsChargedReportedAndAnswered) {
    EXPECT_EQ(balance(), "Balance: 100.00\n");
    // The ampersand and the percent sign have a meaning in a form body, so this text arrives whole
    // only if the library encodes it. The simulator's page is checked for it further down.
    int32_t batch = sent_batch({"send", "27820000001,27820000002", "Hello & welcome, 100%!"});
    // Stops the test here, since the report and the reply_to check below mean nothing without a
    // real batch id.
    ASSERT_GT(batch, 0);
    EXPECT_EQ(balance(), "Balance: 98.00\n");

    // Waiting for the final state keeps the check independent of how long the simulator takes to
    // deliver. The report returns as soon as no recipient is pending.
    std::string report =
        json_ok({"report", "--wait", "20", "--interval", "50", std::to_string(batch)});
    EXPECT_THAT(report, HasSubstr("\"msisdn\":\"27820000001\",\"status\":11,\"status_text\":"
                                  "\"Delivered to mobile\",\"final\":true"));
    EXPECT_THAT(report, HasSubstr("\"msisdn\":\"27820000002\",\"status\":11"));
    EXPECT_THAT(report, HasSubstr("\"pending\":0"));

    // An answer from the first recipient: it names the submission it answers.
    EXPECT_EQ(inject("27820000001", "Yes | line\nbreak 50%"), "0|INJECTED|1");
    // The injected text holds a '|' and a line break, the characters that separate fields and rows
    // in the gateway's replies. Both must come back as part of the one text, with the line break
    // escaped in the JSON output.
    std::string inbox = json_ok({"inbox"});
    EXPECT_THAT(inbox, HasSubstr("\"id\":1,\"from\":\"27820000001\",\"text\":\"Yes | line\\nbreak "
                                 "50%\""));
    EXPECT_THAT(inbox, HasSubstr("\"reply_to\":" + std::to_string(batch)));
    EXPECT_THAT(inbox, HasSubstr("\"last_id\":1"));
    // The option is exclusive: after id 1 the inbox is empty, because the only message has that
    // id.
    EXPECT_THAT(json_ok({"inbox", "--after", "1"}), HasSubstr("\"messages\":[]"));

    // The text went through the library's encoding and came out whole.
    EXPECT_THAT(sim_get("/"), HasSubstr("Hello &amp; welcome, 100%!"));
    // The log must show that the request was made for alice and was accepted, and it must not hold
    // her password. The first check also proves that the log has content, which gives the second
    // one its worth.
    std::string log = sim_.log();
    EXPECT_THAT(
        log, HasSubstr("POST /eapi/submission/send_sms/2/2.0 user=alice -> 200 \"0|IN_PROGRESS|"));
    EXPECT_THAT(log, Not(HasSubstr(kPassword)));
}

// The first report has to run before the two-second delay is over, since it expects status 1 with
// one recipient pending. The second waits until the message has gone out and ended as delivered.
TEST_F(CliTest, ScheduledMessageWaitsThenDelivers) {
    std::string sent = json_ok({"send", "--in", "2", "--sender", "ACME", "27820000003", "Later"});
    EXPECT_THAT(sent, HasSubstr("\"status_code\":1,\"status_text\":\"SCHEDULED\""));
    // A missing id becomes 0, which the tool refuses as a batch id, so the reports below fail in
    // that case.
    std::string batch = std::to_string(json_number(sent, "batch_id").value_or(0));
    EXPECT_THAT(json_ok({"report", batch}),
                AllOf(HasSubstr("\"status\":1,"), HasSubstr("\"pending\":1")));
    EXPECT_THAT(json_ok({"report", "--wait", "20", "--interval", "100", batch}),
                HasSubstr("\"status\":11,"));
}

TEST_F(CliTest, BatchFromCsvReachesEachRecipientWithItsOwnState) {
    TempDir dir;
    // Only three of these lines are items. The header, the '#' line and the line with nothing but
    // a line end are passed over. The first item has quotes inside an unquoted field, which stay
    // as they are; in the second, quoted field a doubled quote stands for one. Both kinds of line
    // end appear. Three items cost 3 credits, hence 97 below.
    write_file(dir.file("batch.csv"),
               "msisdn,message\n"
               "# a comment line\n"
               "27820000004,Hi Ann, your order \"42\" shipped\n"
               "\"27820000999\",\"Say \"\"hi\"\", fail\"\n"
               "\r\n"
               "27820000998,stays unknown\r\n");
    int32_t batch = sent_batch({"batch", dir.file("batch.csv")});
    EXPECT_EQ(balance(), "Balance: 97.00\n");
    // One recipient ends failed: the wait ends when all are final, with exit code 7.
    Outcome waited =
        qlgate({"--json", "report", "--wait", "20", "--interval", "50", std::to_string(batch)});
    EXPECT_EQ(waited.exit_code, 7) << waited.out;
    const std::string& report = waited.out;
    // The three recipients end in states 11, 50 and 70. All are final, so nothing is pending, but
    // only one counts as failed: the unknown state 70 ends the wait without adding to that count.
    EXPECT_THAT(report, HasSubstr("\"pending\":0,\"failed\":1"));
    EXPECT_THAT(report, AllOf(HasSubstr("\"msisdn\":\"27820000004\",\"status\":11"),
                              HasSubstr("\"msisdn\":\"27820000999\",\"status\":50"),
                              HasSubstr("\"msisdn\":\"27820000998\",\"status\":70")));
    // The page is HTML, so a quote shows as &quot;. The doubled quotes of the file must have
    // become single ones by the time the text got here.
    std::string page = sim_get("/");
    EXPECT_THAT(page, HasSubstr("Hi Ann, your order &quot;42&quot; shipped"));
    EXPECT_THAT(page, HasSubstr("Say &quot;hi&quot;, fail"));
}

TEST_F(CliTest, EveryCommandReportsAWrongPasswordAsTheGatewaysRefusal) {
    TempDir dir;
    // The list includes the path of a batch file written into the directory, so the directory has
    // to outlive the loop.
    const std::vector<std::vector<std::string>> commands = gateway_commands(dir);
    for (const auto& command : commands) {
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), command.begin(), command.end());
        Outcome o = qlgate(args, "wrong-password");
        // A wrong password is an answer from the gateway, so it gives exit code 1, the code for a
        // refusal. Exit code 4 is kept for exchanges that brought no usable answer.
        EXPECT_EQ(o.exit_code, 1) << command[0] << ": " << o.out << o.err;
        EXPECT_THAT(o.out, AllOf(HasSubstr("\"gateway_code\":23"),
                                 HasSubstr("Authentication failure - check your username and "
                                           "password")))
            << command[0];
        // The same command runs again without JSON, because the message for people is put together
        // separately: it names the command, then the gateway's code and text.
        Outcome human = qlgate(command, "wrong-password");
        EXPECT_THAT(human.err, HasSubstr("qlgate: " + command[0] +
                                         ": refused by the gateway: 23 Authentication failure"));
    }
    // The loop tried to send and to submit a batch, each twice. An untouched balance shows that a
    // refused login charges nothing.
    EXPECT_EQ(balance(), "Balance: 100.00\n");
}

// Two recipients need 2 credits and the account has 1. The gateway must refuse the submission as a
// whole and not serve the first recipient, so the balance stays at 1.00. A message to one
// recipient then takes exactly that credit and leaves 0.00.
TEST_F(CliTest, InsufficientCreditsChargeNothing) {
    Outcome o = qlgate({"--json", "send", "27820000001,27820000002", "two parts of cost"},
                       kPoorPassword, kPoorUser);
    EXPECT_EQ(o.exit_code, 1) << o.out;
    EXPECT_THAT(o.out, AllOf(HasSubstr("\"gateway_code\":25"),
                             HasSubstr("You do not have sufficient credits")));
    EXPECT_EQ(balance(kPoorUser, kPoorPassword), "Balance: 1.00\n");
    // One recipient fits the one credit.
    Outcome one = qlgate({"send", "27820000001", "one"}, kPoorPassword, kPoorUser);
    EXPECT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(balance(kPoorUser, kPoorPassword), "Balance: 0.00\n");
}

TEST_F(CliTest, GatewayValidationAndLibraryRefusalsKeepTheirOwnExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* shown;
    };
    // The first three are refused by the gateway and give exit code 1. The last has month 13 in
    // its time: the library rejects it with its own result code, which the tool reports as exit
    // code 3. Batch 999 is unknown because the simulator is new and this test submits nothing that
    // succeeds.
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

// The second submission carries the same stop-dup-id, so the gateway gives back the first batch's
// id and charges nothing more: 100 less 1 is 99. The balance is read before the third submission,
// which has no such id, becomes a batch of its own and would cost another credit.
TEST_F(CliTest, RepeatedStopDupIdIsOneSubmission) {
    int32_t first = sent_batch({"send", "--stop-dup-id", "4242", "27820000001", "once"});
    int32_t again = sent_batch({"send", "--stop-dup-id", "4242", "27820000001", "once"});
    EXPECT_EQ(first, again);
    EXPECT_EQ(balance(), "Balance: 99.00\n");
    EXPECT_NE(sent_batch({"send", "27820000001", "a new one"}), first);
}

TEST_F(CliTest, SendersStatusAndHelp) {
    EXPECT_THAT(json_ok({"senders"}), HasSubstr("\"sender_ids\":[\"ACME\",\"4477\"]"));
    // Without JSON the listing is one sender per line and nothing else, so that scripts can read
    // it directly.
    EXPECT_EQ(qlgate({"senders"}).out, "ACME\n4477\n");

    struct StatusCase {
        const char* code;
        const char* text;
    };
    // The trailing space after "Data validation failed." belongs to the status text and must
    // survive in both output forms. The other rows cover a negative code, which must not be taken
    // for an option, and a code without a defined text.
    const StatusCase codes[] = {{"11", "11: Delivered to mobile\n"},
                                {"24", "24: Data validation failed. \n"},
                                {"-1", "-1: (no text)\n"},
                                {"71", "71: Undefined status 71.\n"}};
    for (const StatusCase& c : codes)
        EXPECT_EQ(qlgate({"status", c.code}).out, c.text);
    EXPECT_THAT(qlgate({"--json", "status", "24"}).out,
                HasSubstr("\"code\":24,\"text\":\"Data validation failed. \""));

    for (const char* command :
         {"credits", "send", "batch", "report", "inbox", "senders", "check", "status"}) {
        // Help is asked for without a host, user or password, so the tool has to answer it before
        // it checks that those settings are present.
        Outcome o = run({build_path("tools/qlgate"), command, "--help"});
        EXPECT_EQ(o.exit_code, 0) << command;
        EXPECT_THAT(o.out, HasSubstr(std::string("usage: qlgate ") + command)) << command;
    }
    Outcome general = run({build_path("tools/qlgate"), "--help"});
    EXPECT_EQ(general.exit_code, 0);
    EXPECT_THAT(general.out, AllOf(HasSubstr("credits"), HasSubstr("exit codes")));
}

TEST_F(CliTest, UsageErrorsExitWithTwoBeforeAnyRequest) {
    TempDir dir;
    write_file(dir.file("bad.csv"), "27820000001\n");
    // One character more than the 160 bytes that a message without --concat may have.
    const std::string long_text(161, 'x');
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each case gets just far enough to reach its own error. A plain "credits" stops at the
    // missing gateway; with a host it stops at the missing user name; the later cases give both,
    // so that the fault in the command's own arguments is what remains to be reported.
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
         "the message is 161 bytes; at most 160 bytes fit"},
        {{"--host", "127.0.0.1", "--user", "u", "report", "0"}, "batch id must be 1 to 2147483647"},
        {{"--host", "127.0.0.1", "--user", "u", "report", "--wait", "x", "1"}, "--wait must be"},
        {{"--host", "127.0.0.1", "--user", "u", "inbox", "--wait", "1"}, "does not apply"},
        {{"--host", "127.0.0.1", "--user", "u", "batch", dir.file("missing.csv")}, "cannot read"},
        {{"--host", "127.0.0.1", "--user", "u", "batch", dir.file("bad.csv")},
         "bad.csv:1: expected NUMBER,MESSAGE"},
        {{"status", "abc"}, "whole number"},
    };
    for (const Case& c : cases) {
        // The command line is put together by hand because qlgate_argv adds a host, a port and a
        // user, and their absence is what several cases are about.
        std::vector<std::string> argv{build_path("tools/qlgate")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Outcome o = run(argv, {{"QLGATE_PASSWORD", "x"}});
        // The first case has no arguments, and asking an empty list for its last element is
        // undefined, hence the test for emptiness in the failure text.
        EXPECT_EQ(o.exit_code, 2) << (c.args.empty() ? "" : c.args.back()) << ": " << o.err;
        EXPECT_THAT(o.err, HasSubstr(c.message));
    }
    EXPECT_THAT(sim_get("/sim/submissions"), HasSubstr("0|SUBMISSIONS|0"));
}

TEST_F(CliTest, PasswordComesFromFileThenEnvironmentAndNeverFromNowhere) {
    TempDir dir;
    write_file(dir.file("password"), std::string(kPassword) + "\n");
    // The mode is applied with fchmod after the file is opened, so the read bits for other users
    // are there even under a strict umask. Without them the warning checked below would not
    // appear.
    write_file(dir.file("open-password"), std::string(kPassword) + "\n", 0644);
    // Leaves the password out of the environment, unlike the fixture's own helper, so each run
    // below states for itself where the password comes from.
    auto with = [&](const std::vector<std::string>& extra) {
        return qlgate_argv(sim_.port(), kUser, extra);
    };
    // The file wins over the environment.
    Outcome file = run(with({"--password-file", dir.file("password"), "credits"}),
                       {{"QLGATE_PASSWORD", "wrong"}});
    // The environment holds a wrong password, so success can only come from the file. Standard
    // error must be empty as well: a file readable by its owner alone gives no warning.
    EXPECT_EQ(file.exit_code, 0) << file.err;
    EXPECT_EQ(file.err, "");
    Outcome open = run(with({"--password-file", dir.file("open-password"), "credits"}));
    // A file open to other users is a reason for a warning, not for a refusal: the command still
    // runs to its end.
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
    EXPECT_THAT(missing.err,
                HasSubstr("cannot read " + dir.file("nope") + ": No such file or directory"));
}

TEST_F(CliTest, NoAnswerIsAnExchangeFailureWithTheLibrarysCode) {
    sim_.stop();  // its port now refuses connections
    Outcome o = qlgate({"--json", "credits"});
    // A refused connection gives exit code 4 with the library's result code 12029. The simulator
    // keeps its port number after it has stopped, so the tool is still pointed at the address
    // where it used to listen.
    EXPECT_EQ(o.exit_code, 4) << o.out;
    EXPECT_THAT(o.out, AllOf(HasSubstr("\"result_code\":12029"), HasSubstr("cannot connect")));
    Outcome send = qlgate({"send", "27820000001", "hi"});
    EXPECT_EQ(send.exit_code, 4);
    EXPECT_THAT(send.err, HasSubstr("no answer from the gateway at 127.0.0.1:" +
                                    std::to_string(sim_.port()) + ": cannot connect"));
}

// A JSON text member as it stands once unescaped (quotes and backslashes).
std::string json_text(const std::string& json, const std::string& key) {
    std::smatch match;
    // The captured text is a run of plain characters or of a backslash with whatever follows it,
    // so an escaped quote does not end the value too early. The first member of that name is
    // taken, and a text without one gives an empty string.
    if (!std::regex_search(json, match, std::regex("\"" + key + "\":\"((?:[^\"\\\\]|\\\\.)*)\"")))
        return std::string();
    std::string text;
    const std::string escaped = match[1].str();
    for (std::size_t i = 0; i < escaped.size(); ++i)
        text += escaped[i] == '\\' && i + 1 < escaped.size() ? escaped[++i] : escaped[i];
    return text;
}

// A submission whose answer never came (a stall, a connection dropped after
// the body or after the gateway took it) may be at the gateway: qlgate says
// so and gives the command that sends it again under the same stop-dup-id,
// which the gateway drops if it has it; the message is charged once either
// way. A connection never made gets no such advice.
TEST_F(CliTest, ASubmissionThatMayHaveArrivedComesWithTheCommandThatResendsIt) {
    TempDir dir;
    write_file(dir.file("batch.csv"), "27820000001,one\n27820000002,two\n");
    // Tells the simulator how to treat the requests that follow; an empty field list ends the
    // fault. The assertion inside leaves only this helper and not the test, and it compiles
    // because the helper returns nothing.
    auto faults = [&](const std::string& fields) {
        httplib::Client client("127.0.0.1", sim_.port());
        ASSERT_TRUE(client.Post("/sim/faults", fields, "application/x-www-form-urlencoded"));
    };
    // qlgate's own words, the resend command as a shell runs it.
    auto resend = [&](const std::string& command) {
        // The advised command starts with a bare "qlgate", so the build's tools directory goes in
        // front of PATH. A real shell runs it, which tests the quoting together with the options.
        // The password comes from the environment because the command must not contain it.
        const std::string tools = build_path("tools");
        return run({"/bin/sh", "-c", command},
                   {{"PATH", tools + ":" + std::getenv("PATH")}, {"QLGATE_PASSWORD", kPassword}});
    };
    // The advice puts the options in a fixed order, with the stop-dup-id first, whatever order the
    // user typed. Comparing whole commands depends on that order.
    const std::string prefix = "qlgate --stop-dup-id 777 --host 127.0.0.1 --port " +
                               std::to_string(sim_.port()) + " --user alice ";

    faults("stall=1");
    // The apostrophe in the text is there for the quoting check. The gateway holds the request, so
    // the one-second time-out ends the exchange with result code 12002 after the submission has
    // already gone out.
    Outcome stalled =
        qlgate({"--json", "--timeout", "1", "send", "--stop-dup-id=777", "27820000001", "it's me"});
    EXPECT_EQ(stalled.exit_code, 4) << stalled.err;
    EXPECT_THAT(stalled.out, AllOf(HasSubstr("\"result_code\":12002"),
                                   HasSubstr("\"may_have_been_sent\":true")));
    const std::string command = json_text(stalled.out, "resend_command");
    // In the shell's terms the text reads 'it'\''s me': the quoted part is closed, an escaped
    // apostrophe follows, and a new quoted part opens. The backslash is doubled here only because
    // this is a C++ literal. The stop-dup-id has moved to the front and is not repeated after
    // "send".
    EXPECT_EQ(command, prefix + "--json --timeout 1 send 27820000001 'it'\\''s me'");
    faults("");  // the stalled request is answered now, and charged
    Outcome again = resend(command);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("\"may_have_been_sent\":false"));
    // Two requests with stop-dup-id 777 reached the gateway, the released one and the repeat, and
    // together they cost one credit.
    EXPECT_EQ(balance(), "Balance: 99.00\n");

    faults("drop=1");  // the request is read, then the connection closed
    Outcome dropped = qlgate({"batch", "--stop-dup-id", "778", dir.file("batch.csv")});
    EXPECT_EQ(dropped.exit_code, 4);
    EXPECT_THAT(dropped.err, AllOf(HasSubstr("the answer is not HTTP (result code 12152)"),
                                   HasSubstr("the gateway may have received this submission"),
                                   HasSubstr("\n  qlgate --stop-dup-id 778 --host 127.0.0.1")));
    // The command stands on the last indented line. The last line break followed by two spaces is
    // looked up, and 3 steps over these characters. The final line end stays in the text; the
    // shell accepts it, and the comparison below includes it.
    const std::string batch_command = dropped.err.substr(dropped.err.rfind("\n  ") + 3);
    EXPECT_EQ(batch_command, "qlgate --stop-dup-id 778 --host 127.0.0.1 --port " +
                                 std::to_string(sim_.port()) + " --user alice batch " +
                                 dir.file("batch.csv") + "\n");
    faults("");
    EXPECT_EQ(resend(batch_command).exit_code, 0);
    // The batch has two items, so 99 becomes 97: the dropped attempt and the repeat are charged
    // once between them.
    EXPECT_EQ(balance(), "Balance: 97.00\n");

    // Here the gateway took and charged the message before the connection
    // closed: the advised re-send gets the first reply back, not a second one.
    faults("drop_reply=1");
    Outcome lost = qlgate({"send", "--stop-dup-id", "779", "27820000001", "once"});
    EXPECT_EQ(lost.exit_code, 4);
    ASSERT_THAT(lost.err, HasSubstr("the gateway may have received this submission"));
    // Searching backwards from position 0 is a test for the beginning of the text. The count is 3
    // although no answer came back: the single message, the batch and this one were all taken.
    EXPECT_EQ(sim_get("/sim/submissions").rfind("0|SUBMISSIONS|3\n", 0), 0u);
    faults("");
    Outcome resent = resend(lost.err.substr(lost.err.rfind("\n  ") + 3));
    EXPECT_EQ(resent.exit_code, 0) << resent.err;
    // The repeat reports batch 3, the id given to the attempt whose answer was lost, and the list
    // still has three submissions. So the balance falls by one only, from 97 to 96.
    EXPECT_THAT(resent.out, HasSubstr("Submitted: batch 3 (IN_PROGRESS)"));
    EXPECT_THAT(sim_get("/sim/submissions"),
                AllOf(HasSubstr("0|SUBMISSIONS|3\n"), HasSubstr("\n3|alice|single|779|1|1\n")));
    EXPECT_EQ(balance(), "Balance: 96.00\n");

    // With the simulator gone no connection is made, so the message cannot have arrived. The tool
    // must then say that it was not sent and offer no command, in JSON as well as for people.
    sim_.stop();
    Outcome refused = qlgate({"--json", "send", "27820000001", "hi"});
    EXPECT_THAT(refused.out,
                AllOf(HasSubstr("\"result_code\":12029"), HasSubstr("\"may_have_been_sent\":false"),
                      Not(HasSubstr("resend_command"))));
    Outcome human = qlgate({"send", "27820000001", "hi"});
    EXPECT_THAT(human.err, Not(HasSubstr("may have received")));
}

// Ctrl-C while the gateway holds a submission unanswered: the request is
// out, so the tool says it may have been sent and gives the command that
// sends it again under the same stop-dup-id, in JSON and for people; the
// gateway takes the interrupted submission, and the re-send costs nothing.
TEST_F(CliTest, CtrlCDuringASubmissionGivesTheCommandThatResendsIt) {
    TempDir dir;
    write_file(dir.file("in"), "");
    write_file(dir.file("batch.csv"), "27820000001,one\n27820000002,two\n");
    auto faults = [&](const std::string& fields) {
        httplib::Client client("127.0.0.1", sim_.port());
        ASSERT_TRUE(client.Post("/sim/faults", fields, "application/x-www-form-urlencoded"));
    };
    // The tool with the gateway stalled, interrupted once its request is out.
    auto interrupted = [&](const std::vector<std::string>& args) {
        // The stall has to be in place before the tool starts, or the submission could be answered
        // before the signal comes.
        faults("stall=1");
        // The process is started without waiting for its end, since the signal must reach it while
        // it runs. That needs the pid, which run() does not give out.
        pid_t pid = spawn(qlgate_argv(sim_.port(), kUser, args), {{"QLGATE_PASSWORD", kPassword}},
                          dir.file("in"), dir.file("out"), dir.file("err"));
        // Gives the tool time to start and get its request out. The stalled gateway then keeps it
        // waiting, so a longer pause does no harm, while a signal before the request has left
        // would test something else.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ::kill(pid, SIGINT);
        bool timed_out = false;
        Outcome o;
        // A process killed by the signal itself would give -1 here. Exit code 130 therefore shows
        // that the tool caught the interrupt, wrote its advice and ended on its own.
        o.exit_code = wait_for(pid, std::chrono::seconds(20), timed_out);
        o.out = read_file(dir.file("out"));
        o.err = read_file(dir.file("err"));
        faults("");  // the stalled request is answered now, and charged
        return o;
    };
    auto resend = [&](const std::string& command) {
        const std::string tools = build_path("tools");
        return run({"/bin/sh", "-c", command},
                   {{"PATH", tools + ":" + std::getenv("PATH")}, {"QLGATE_PASSWORD", kPassword}});
    };
    auto submitted = [&](const std::string& stop_dup_id) {
        // The tool is gone by now, but the gateway handles the released request in its own time,
        // so the list is polled for up to ten seconds. The bars around the id keep 4242 from
        // matching inside a longer number.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (sim_get("/sim/submissions").find("|" + stop_dup_id + "|") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    const std::string prefix = "qlgate --stop-dup-id 4242 --host 127.0.0.1 --port " +
                               std::to_string(sim_.port()) + " --user alice ";

    Outcome sent =
        interrupted({"--json", "send", "--stop-dup-id", "4242", "27820000001", "5% off"});
    // The text has a space and a percent sign, so the advised command has to quote it. The exit
    // code and the error must also stand in the JSON object, at its end.
    EXPECT_EQ(sent.exit_code, 130) << sent.out << sent.err;
    EXPECT_THAT(sent.out,
                AllOf(HasSubstr("\"stop_dup_id\":4242"), HasSubstr("\"may_have_been_sent\":true"),
                      HasSubstr("\"exit_code\":130,\"error\":\"interrupted\"}")));
    // One line end means one object: the interrupt must not leave a half-written line or add a
    // second object to the output.
    EXPECT_EQ(std::count(sent.out.begin(), sent.out.end(), '\n'), 1) << sent.out;
    const std::string command = json_text(sent.out, "resend_command");
    EXPECT_EQ(command, prefix + "--json send 27820000001 '5% off'");
    // This has to come before the balance. Only when the gateway has listed the submission is its
    // charge certain to be what the balance shows, and only then is the re-send below a true
    // repeat.
    EXPECT_TRUE(submitted("4242")) << "the interrupted submission reached the gateway";
    EXPECT_EQ(balance(), "Balance: 99.00\n");
    Outcome again = resend(command);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(balance(), "Balance: 99.00\n");  // the gateway dropped the repeat

    Outcome batch = interrupted({"batch", "--stop-dup-id=4343", dir.file("batch.csv")});
    EXPECT_EQ(batch.exit_code, 130) << batch.err;
    // The whole advice is compared, from the word "interrupted" to the end of the command, so a
    // change of wording in the tool has to be made here as well. The batch command names the file
    // again and does not contain its rows.
    EXPECT_THAT(batch.err,
                HasSubstr("qlgate: batch: interrupted\nqlgate: batch: the gateway may have "
                          "received this submission before the interruption. To send it again "
                          "without a second delivery (the gateway drops a stop-dup-id it has "
                          "already taken), run:\n  qlgate --stop-dup-id 4343 --host 127.0.0.1 "
                          "--port " +
                          std::to_string(sim_.port()) + " --user alice batch " +
                          dir.file("batch.csv") + "\n"));
    EXPECT_TRUE(submitted("4343"));
    // Two more credits, for the two items of the interrupted batch: 99 becomes 97 once the gateway
    // has taken it.
    EXPECT_EQ(balance(), "Balance: 97.00\n");
}

TEST_F(CliTest, ThroughTheAuthenticatingProxy) {
    test::AuthProxy proxy("proxy-user", "proxy-pass");
    // The proxy's user name may stand on the command line, but its password is passed in the
    // environment only, as the tool refuses passwords given as options.
    std::vector<std::string> via{"--proxy", "127.0.0.1:" + std::to_string(proxy.port()),
                                 "--proxy-user", "proxy-user"};
    auto through = [&](std::vector<std::string> args, const std::string& proxy_password) {
        std::vector<std::string> argv = qlgate_argv(sim_.port(), kUser, via);
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv,
                   {{"QLGATE_PASSWORD", kPassword}, {"QLGATE_PROXY_PASSWORD", proxy_password}});
    };
    Outcome credits = through({"credits"}, "proxy-pass");
    EXPECT_EQ(credits.exit_code, 0) << credits.err;
    EXPECT_EQ(credits.out, "Balance: 100.00\n");
    Outcome send = through({"--json", "send", "27820000001", "via proxy"}, "proxy-pass");
    EXPECT_EQ(send.exit_code, 0) << send.out;
    // The report among the commands below asks for this batch. An id missing from the output
    // becomes 0, which the tool refuses.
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

    // Collects the paths that the proxy let through with valid credentials. Being a set, it does
    // not mind how often a path was asked for, and the waiting report may poll several times.
    std::set<std::string> authorised_paths;
    for (const test::ProxiedRequest& r : proxy.requests()) {
        EXPECT_EQ(r.authorization, "");  // proxy credentials never reach the gateway
        if (r.authorised)
            authorised_paths.insert(r.path);
    }
    // One path for each of the six commands run above. A command that went around the proxy would
    // still succeed, since the simulator can be reached directly, but its path would be missing
    // here.
    for (const char* path :
         {"/eapi/1.0/get_credits.mc", "/eapi/submission/send_sms/2/2.0",
          "/eapi/submission/send_batch/1/1.0", "/eapi/status_reports/get_report/2/2.0",
          "/eapi/reception/get_inbox/1/1.0", "/xmlrpc/1.0"}) {
        EXPECT_EQ(authorised_paths.count(path), 1u) << path;
    }

    // A wrong proxy password ends the exchange before the gateway is asked. So the result code is
    // the HTTP status 407 and the exit code is 4, not the 1 of a gateway refusal.
    Outcome refused = through({"--json", "credits"}, "wrong");
    EXPECT_EQ(refused.exit_code, 4);
    EXPECT_THAT(refused.out, HasSubstr("\"result_code\":407"));
}

TEST_F(CliTest, AServerRoleGoesToItsBuiltInHost) {
    // The proxy answers for hosts beyond loopback itself and forwards nothing.
    test::AuthProxy proxy("u", "p");
    proxy.set_offsite_reply(200, "42.50");
    // No host or port is given: the role "uk" alone must lead to both. The host lies beyond
    // loopback, so the proxy's canned "42.50" is the answer, and the tool prints it as a balance.
    Outcome o = run({build_path("tools/qlgate"), "--server", "uk", "--user", kUser, "--proxy",
                     "127.0.0.1:" + std::to_string(proxy.port()), "--proxy-user", "u", "credits"},
                    {{"QLGATE_PASSWORD", kPassword}, {"QLGATE_PROXY_PASSWORD", "p"}});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.out, "Balance: 42.50\n");
    // Taking the last element of an empty list is undefined, so the test ends here if the proxy
    // saw no request.
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(proxy.requests().back().host, "gateway.quillon.co.uk");
    EXPECT_EQ(proxy.requests().back().port, 7512);
}

TEST_F(CliTest, EveryCommandNamesHostPortAndReasonWhenNothingAnswers) {
    TempDir dir;
    write_file(dir.file("batch.csv"), "27820000001,hi\n");
    struct Case {
        std::vector<std::string> command;
        const char* port;  // each request's own default
    };
    // With --host and no --port each request falls back to its own default. The credits request
    // has 7512 and the other five share 5567, the sender listing over XML-RPC among them.
    const Case cases[] = {
        {{"credits"}, "7512"},
        {{"send", "27820000001", "hi"}, "5567"},
        {{"batch", dir.file("batch.csv")}, "5567"},
        {{"report", "1"}, "5567"},
        {{"inbox"}, "5567"},
        {{"senders"}, "5567"},
    };
    for (const Case& c : cases) {
        // Built by hand, because qlgate_argv passes a port and would hide the defaults that this
        // test is about.
        std::vector<std::string> argv{build_path("tools/qlgate"), "--host", kSilentHost, "--user",
                                      kUser};
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        Outcome o = run(argv, {{"QLGATE_PASSWORD", kPassword}});
        EXPECT_EQ(o.exit_code, 4) << c.command[0] << ": " << o.err;
        EXPECT_THAT(o.err,
                    HasSubstr("qlgate: " + c.command[0] + ": no answer from the gateway at " +
                              kSilentHost + ":" + c.port + ": cannot connect"));
        EXPECT_THAT(o.err, HasSubstr("(result code 12029)")) << c.command[0];
    }
}

// A failure names the route the request took: the proxy it went through,
// --proxy's or the one the system's settings name (never its credentials).
TEST_F(CliTest, AFailureNamesTheRouteTheRequestTook) {
    const std::string host = kSilentHost;
    const std::string proxy = std::string(kSilentProxy) + ":3128";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        Env env;
        std::string where;
    };
    // Each expected text ends with a colon and a space right after the route. A direct request
    // must therefore show nothing between the port and the reason, and a proxy mentioned by
    // mistake breaks the match. The port is 7512 for http and 443 for https. In the http_proxy
    // case the user name and password are cut out of the address while its scheme stays.
    const Case cases[] = {
        {"--proxy", {"--proxy", proxy}, {}, host + ":7512 through the proxy " + proxy + ": "},
        // The named proxy serves http only: an https request went direct on 443.
        {"--proxy with --https", {"--proxy", proxy, "--https"}, {}, host + ":443: "},
        {"http_proxy",
         {"--system-proxy"},
         {{"http_proxy", "http://pxuser:pxsecret@" + proxy + "/"}},
         host + ":7512 through the proxy http://" + proxy + ": "},
        {"https_proxy",
         {"--system-proxy", "--https"},
         {{"https_proxy", proxy}},
         host + ":443 through the proxy " + proxy + ": "},
        {"ALL_PROXY, and a no_proxy list that may exempt the host",
         {"--system-proxy"},
         {{"ALL_PROXY", proxy}, {"no_proxy", "example.com"}},
         host + ":7512 through the proxy " + proxy +
             " (unless the system's proxy settings exempt the host): "},
        {"--system-proxy without a proxy variable", {"--system-proxy"}, {}, host + ":7512: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{build_path("tools/qlgate"), "--host", host, "--user", kUser};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back("credits");
        // The case is constant, so its environment is copied before the password is added. The
        // inherited proxy variables are removed when the child starts, which leaves only those
        // named by the case.
        Env env = c.env;
        env.emplace_back("QLGATE_PASSWORD", kPassword);
        Outcome o = run(argv, env);
        EXPECT_EQ(o.exit_code, 4) << o.err;
        EXPECT_THAT(o.err, HasSubstr("no answer from the gateway at " + c.where));
        EXPECT_THAT(o.err, Not(HasSubstr("pxsecret")));
    }
}

TEST_F(CliTest, CommandLineMistakesAreNamedBeforeAnythingIsSent) {
    const std::string port = std::to_string(sim_.port());
    struct Case {
        std::vector<std::string> args;
        Env env;
        const char* message;
    };
    // Most cases name no gateway, and yet their own mistake must be the one reported: "credits
    // extra" complains about the argument, not about the missing host. 2147483648 is one above the
    // largest 32-bit signed number, and -3 is read as a number out of range where an id is
    // expected, not as an option.
    const Case cases[] = {
        // Surplus arguments, for every command.
        {{"credits", "extra"}, {}, "credits takes no arguments"},
        {{"report", "1", "2"}, {}, "report takes one BATCH_ID, not 2"},
        {{"batch", "a.csv", "b.csv"}, {}, "batch takes one FILE, not 2"},
        {{"inbox", "5"}, {}, "inbox takes no arguments"},
        {{"senders", "x"}, {}, "senders takes no arguments"},
        {{"check", "x"}, {}, "check takes no arguments"},
        {{"status", "1", "2"}, {}, "status needs one CODE"},
        {{"report", "--interval", "100", "1"}, {}, "--interval applies to report with --wait only"},
        {{"inbox", "--interval", "100"}, {}, "--interval applies to inbox with --follow only"},
        // Numbers out of range say the range.
        {{"report", "2147483648"}, {}, "batch id must be 1 to 2147483647"},
        {{"report", "-3"}, {}, "batch id must be 1 to 2147483647"},
        {{"report", "abc"}, {}, "batch id must be a whole number, 1 to 2147483647"},
        {{"--port", "70000", "credits"}, {}, "--port must be 1 to 65535"},
        {{"send", "--class", "4", "27820000001", "hi"}, {}, "--class must be 0 to 3"},
        {{"--timeout", "0", "credits"}, {}, "--timeout must be 1 to 3600"},
        // No short forms: -h is no more known than -u.
        {{"-h"}, {}, "unknown option -h"},
        {{"-u", "x", "credits"}, {}, "unknown option -u"},
        // The port has its own option; the environment is named as itself.
        {{"--host", "127.0.0.1:" + port, "credits"}, {}, "put the port in --port"},
        {{"credits"},
         {{"QLGATE_HOST", "127.0.0.1:" + port}},
         "QLGATE_HOST takes a host name only; put the port in --port"},
        {{"--host", "127.0.0.1", "credits"}, {{"QLGATE_PORT", "x"}}, "QLGATE_PORT must be a whole"},
        {{"credits"},
         {{"QLGATE_HOST", "127.0.0.1"}, {"QLGATE_SERVER", "uk"}},
         "QLGATE_SERVER and QLGATE_HOST exclude each other"},
        {{"credits"},
         {{"QLGATE_SERVER", "atlantis"}},
         "unknown server 'atlantis' in QLGATE_SERVER"},
        // A past time is refused by the tool, not left to the gateway.
        {{"--host", "127.0.0.1", "--port", port, "send", "--at", "20200101120000", "27820000001",
          "hi"},
         {},
         "--at 20200101120000 is in the past"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{build_path("tools/qlgate"), "--user", kUser};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Env env = c.env;
        // A password is supplied so that a missing one cannot become the error that is reported.
        env.emplace_back("QLGATE_PASSWORD", kPassword);
        Outcome o = run(argv, env);
        EXPECT_EQ(o.exit_code, 2) << c.message << ": " << o.err;
        EXPECT_THAT(o.err, HasSubstr(c.message));
    }
    // The case with the time in the past points at the simulator's real port with a complete
    // command, so a tool that let it through would leave a submission here.
    EXPECT_THAT(sim_get("/sim/submissions"), HasSubstr("0|SUBMISSIONS|0"));

    // QLGATE_PORT stands in for --port; a text that starts with '-' goes after --.
    Outcome dash = run({build_path("tools/qlgate"), "--host", "127.0.0.1", "--user", kUser,
                        "--json", "send", "27820000001", "--", "-5 degrees tonight"},
                       {{"QLGATE_PASSWORD", kPassword}, {"QLGATE_PORT", port}});
    // The port came from the environment, as the command line has none. After "--" the text may
    // begin with a dash; the page below shows that it arrived with it.
    EXPECT_EQ(dash.exit_code, 0) << dash.out << dash.err;
    EXPECT_THAT(sim_get("/"), HasSubstr("-5 degrees tonight"));

    Outcome version = run({build_path("tools/qlgate"), "--version"});
    EXPECT_EQ(version.exit_code, 0);
    // Only the major number is compared, so that later minor versions of the library do not break
    // the test.
    EXPECT_THAT(version.out, HasSubstr("library qlgate32 1."));
}

TEST_F(CliTest, SendAndBatchSayWhatWentOutAndWhatItCosts) {
    // Recipients can be joined by commas, given as separate arguments, or both; the last argument
    // is the text. Here 2 and 1 make 3 recipients, and one part for each costs 3 credits, which
    // takes the balance from 100 to 97.
    Outcome sent = qlgate({"send", "27820000001,27820000002", "27820000003", "Hello"});
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_THAT(sent.out, HasSubstr("3 recipients, 3 credits at one per part and recipient"));
    EXPECT_EQ(balance(), "Balance: 97.00\n");

    // 80 letters outside GSM-7 take two UCS-2 parts, which needs --concat.
    std::string long_text;
    // A single UCS-2 message holds 70 units, and a part of a longer one 67, because its header
    // takes room. 80 units therefore need two parts, and two parts for each of two recipients cost
    // 4 credits: 97 becomes 93.
    for (int i = 0; i < 80; ++i)
        long_text += "\xd0\x96";  // Cyrillic Zhe, two bytes in UTF-8
    Outcome two = qlgate({"--json", "send", "--concat", "27820000001,27820000002", long_text});
    EXPECT_EQ(two.exit_code, 0) << two.out;
    EXPECT_THAT(two.out, AllOf(HasSubstr("\"parts\":2,\"alphabet\":\"UCS-2\",\"units\":80"),
                               HasSubstr("\"credits\":4")));
    EXPECT_EQ(balance(), "Balance: 93.00\n");

    TempDir dir;
    write_file(dir.file("batch.csv"), "27820000001,one\n27820000002,two\n");
    Outcome batch = qlgate({"batch", dir.file("batch.csv")});
    EXPECT_EQ(batch.exit_code, 0) << batch.err;
    EXPECT_THAT(batch.out, HasSubstr("2 items, 2 credits"));
    EXPECT_EQ(balance(), "Balance: 91.00\n");
}

TEST_F(CliTest, DryRunShowsTheBodyItsPartsAndCostAndSendsNothing) {
    // The text is split inside a word because a hexadecimal escape in C++ takes all the hex digits
    // that follow. Written in one piece, the letter e would be read as part of the escape before
    // it.
    Outcome o = qlgate({"send", "--dry-run", "--concat", "--max-parts", "3", "--sender", "ACME",
                        "--stop-dup-id", "3000000000", "+27820000001,27820000002",
                        "Gr\xc3\xbc\xc3\x9f"
                        "e \xe2\x82\xac {x}"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // The stop-dup-id is sent as a signed 32-bit number: 3000000000 less 4294967296 is
    // -1294967296. The text has 11 characters, and the three that count double bring it to 14
    // septets. Its UTF-8 bytes, the spaces and the recipient's plus sign are percent-encoded,
    // while the comma between recipients stays. The password's place is filled with asterisks.
    EXPECT_THAT(
        o.out,
        AllOf(HasSubstr("nothing sent"),
              HasSubstr("allow_concat_text_sms=1&concat_text_sms_max_parts=3&"),
              HasSubstr("repliable=0&sender=ACME&"), HasSubstr("stop_dup_id=-1294967296&"),
              HasSubstr("username=alice&password=********&"),
              HasSubstr("message=Gr%c3%bc%c3%9fe%20%e2%82%ac%20%7bx%7d&"
                        "msisdn=%2b27820000001,27820000002"),
              // The euro sign and the braces take two septets each.
              HasSubstr("1 part (GSM-7, 14 septets)"), HasSubstr("2 recipients, 2 credits")));
    EXPECT_THAT(o.out, Not(HasSubstr(kPassword)));

    TempDir dir;
    write_file(dir.file("batch.csv"), "27820000001,one\n");
    Outcome batch = qlgate({"--json", "batch", "--dry-run", dir.file("batch.csv")});
    EXPECT_EQ(batch.exit_code, 0) << batch.out;
    // The file has no header and no quotes. The body that would be sent has the header line and
    // puts both fields in quotes, and the JSON output escapes these quotes and the line break once
    // more.
    EXPECT_THAT(batch.out,
                AllOf(HasSubstr("\"dry_run\":true"),
                      HasSubstr("batch_data=msisdn,message\\n\\\"27820000001\\\",\\\"one\\\"")));
    EXPECT_THAT(sim_get("/sim/submissions"), HasSubstr("0|SUBMISSIONS|0"));
}

// The id given is above the signed 32-bit range and becomes -1294967296. The tool must show the
// number in the form the gateway stores, so that a user can find the submission by it.
TEST_F(CliTest, TheStopDupIdShownIsTheOneTheGatewayGot) {
    std::string out = json_ok({"send", "--stop-dup-id", "3000000000", "27820000001", "signed"});
    EXPECT_THAT(out, HasSubstr("\"stop_dup_id\":-1294967296"));
    EXPECT_THAT(sim_get("/sim/submissions"), HasSubstr("|alice|single|-1294967296|1|1"));
}

TEST_F(CliTest, JsonCarriesTheSameTextAsTheHumanOutput) {
    // Valid UTF-8 stays as it is; a byte that is no UTF-8 (Latin-1 e-acute) is
    // its Windows-1252 character in both outputs.
    const std::string utf8 =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x82\xac";
    EXPECT_EQ(inject("27820000001", utf8), "0|INJECTED|1");
    // None of these bytes forms valid UTF-8. E9 is an e with an acute accent, and 80 is the euro
    // sign in Windows-1252, while Latin-1 has only a control code there. So the expected output
    // shows which of the two tables is used. Both messages lie in the same inbox, so the choice
    // must be made for each text by itself.
    EXPECT_EQ(inject("27820000002", "\xe9t\xe9 \x80"), "0|INJECTED|2");
    Outcome human = qlgate({"inbox"});
    EXPECT_EQ(human.exit_code, 0) << human.err;
    EXPECT_THAT(human.out, HasSubstr(": " + utf8 + "\n"));
    EXPECT_THAT(human.out, HasSubstr(": \xc3\xa9t\xc3\xa9 \xe2\x82\xac\n"));
    std::string json = json_ok({"inbox"});
    EXPECT_THAT(json, HasSubstr("\"text\":\"" + utf8 + "\""));
    EXPECT_THAT(json, HasSubstr("\"text\":\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac\""));
}

TEST_F(CliTest, InboxKeepsAMessageWithLineBreaksOneEntryAndRemembersWhereItWas) {
    EXPECT_EQ(inject("27820000001", "first line\nsecond line"), "0|INJECTED|1");
    Outcome o = qlgate({"inbox"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // The second line of a message is indented, so a line that starts at the margin begins a new
    // entry, and a sender cannot make one message look like two.
    EXPECT_THAT(o.out, HasSubstr(": first line\n      second line\n"));

    TempDir dir;
    // The file does not exist yet, so the first run lists from the beginning and then writes the
    // last id it saw.
    const std::string state = dir.file("inbox.id");
    EXPECT_THAT(json_ok({"inbox", "--state-file", state}), HasSubstr("\"last_id\":1"));
    EXPECT_EQ(read_file(state), "1\n");
    EXPECT_EQ(inject("27820000002", "later"), "0|INJECTED|2");
    // This run takes its starting point from the file: it shows message 2 only and moves the file
    // on to 2.
    std::string next = json_ok({"inbox", "--state-file", state});
    EXPECT_THAT(next, AllOf(HasSubstr("\"id\":2,"), Not(HasSubstr("\"id\":1,"))));
    EXPECT_EQ(read_file(state), "2\n");
}

TEST_F(CliTest, InboxFollowPrintsNewMessagesUntilCtrlC) {
    TempDir dir;
    const std::string state = dir.file("inbox.id");
    std::vector<std::string> argv{build_path("tools/qlgate"),
                                  "--host",
                                  "127.0.0.1",
                                  "--port",
                                  std::to_string(sim_.port()),
                                  "--user",
                                  kUser,
                                  "--json",
                                  "inbox",
                                  "--follow",
                                  "--interval",
                                  "50",
                                  "--state-file",
                                  state};
    write_file(dir.file("in"), "");
    // The tool runs in the background here, because the messages are injected while it follows the
    // inbox.
    pid_t pid = spawn(argv, {{"QLGATE_PASSWORD", kPassword}}, dir.file("in"), dir.file("out"),
                      dir.file("err"));
    EXPECT_EQ(inject("27820000001", "one"), "0|INJECTED|1");
    EXPECT_EQ(inject("27820000002", "two"), "0|INJECTED|2");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The state file reaches 2 once both messages have been taken up, so it serves as the signal
    // that the interrupt may be sent. The time limit keeps a tool that never gets there from
    // hanging the test.
    while (read_file(state) != "2\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGINT);
    bool timed_out = false;
    // For --follow the interrupt is the normal way to stop, so the exit code is 0 and not the 130
    // of a command that was cut short.
    EXPECT_EQ(wait_for(pid, std::chrono::seconds(20), timed_out), 0);
    std::string out = read_file(dir.file("out"));
    EXPECT_THAT(out, AllOf(HasSubstr("{\"id\":1,\"from\":\"27820000001\",\"text\":\"one\""),
                           HasSubstr("{\"id\":2,\"from\":\"27820000002\",\"text\":\"two\"")));
    // The last line is the run's own object.
    EXPECT_THAT(out, HasSubstr("\"last_id\":2,\"messages_seen\":2,\"ok\":true,\"exit_code\":0}\n"));
}

TEST_F(CliTest, ReportWaitInterruptedPrintsTheLastKnownState) {
    // Scheduled an hour ahead, so the recipient is certain to be still pending when the interrupt
    // arrives.
    int32_t batch = sent_batch({"send", "--in", "3600", "27820000001", "much later"});
    TempDir dir;
    write_file(dir.file("in"), "");
    pid_t pid =
        spawn({build_path("tools/qlgate"), "--host", "127.0.0.1", "--port",
               std::to_string(sim_.port()), "--user", kUser, "--json", "report", "--wait", "60",
               "--interval", "50", std::to_string(batch)},
              {{"QLGATE_PASSWORD", kPassword}}, dir.file("in"), dir.file("out"), dir.file("err"));
    // Time for the tool to start and finish at least one poll, since the state printed after the
    // interrupt is the one from the last poll. The wait of 60 is far longer than this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGINT);
    bool timed_out = false;
    EXPECT_EQ(wait_for(pid, std::chrono::seconds(20), timed_out), 130);
    std::string out = read_file(dir.file("out"));
    EXPECT_THAT(out, AllOf(HasSubstr("\"msisdn\":\"27820000001\",\"status\":1,"),
                           HasSubstr("\"pending\":1"), HasSubstr("interrupted"),
                           HasSubstr("\"exit_code\":130}")));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

    // For people: a progress line (standard error is no terminal here), then the state.
    pid = spawn(
        {build_path("tools/qlgate"), "--host", "127.0.0.1", "--port", std::to_string(sim_.port()),
         "--user", kUser, "report", "--wait", "60", "--interval", "50", std::to_string(batch)},
        {{"QLGATE_PASSWORD", kPassword}}, dir.file("in"), dir.file("out"), dir.file("err"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGINT);
    // The same output files are used for the second run. They are emptied when a child is started,
    // so nothing of the JSON run can be left in what is read below.
    EXPECT_EQ(wait_for(pid, std::chrono::seconds(20), timed_out), 130);
    EXPECT_THAT(read_file(dir.file("out")),
                AllOf(HasSubstr("1 recipient(s), 1 not final"), HasSubstr("  27820000001  1 ")));
    // Two lines are expected in half a second of polling at a short interval: one progress line
    // and the note about the interrupt. The count below fails if progress were written on each
    // poll.
    std::string err = read_file(dir.file("err"));
    EXPECT_THAT(err,
                AllOf(HasSubstr("qlgate: report: 1 of 1 recipient(s) not final yet (1 poll)\n"),
                      HasSubstr("qlgate: report: interrupted")));
    // A plain line every few seconds, not one per poll.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST_F(CliTest, CheckSaysWhichPortsItProbes) {
    // The check needs neither a user nor a password. The given port 19510 must not appear among
    // those probed: the list is fixed, and the second run looks for the sentence that tells the
    // user so.
    Outcome o = run(
        {build_path("tools/qlgate"), "--host", kSilentHost, "--port", "19510", "--json", "check"});
    EXPECT_EQ(o.exit_code, 4);
    EXPECT_THAT(o.out, AllOf(HasSubstr("\"ports_probed\":[7512,5567,80,443]"),
                             HasSubstr("could not be reached on any of ports 7512, 5567, 80 and "
                                       "443")));
    Outcome human =
        run({build_path("tools/qlgate"), "--host", kSilentHost, "--port", "19510", "check"});
    EXPECT_THAT(human.out, AllOf(HasSubstr("on ports 7512 and 5567, then 80, then HTTPS on 443"),
                                 HasSubstr("--port and --https are left out of the check")));
}

TEST_F(CliTest, FilesThatCannotBeReadStopTheCommandWithTheReason) {
    TempDir dir;
    write_file(dir.file("empty"), "");
    write_file(dir.file("blank-first-line"), "\nsecret\n");
    // UTF-16LE with an odd byte, and with a surrogate that has no pair.
    write_file(dir.file("odd-utf16"), std::string("\xff\xfes\0e\0c", 7));
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end. After the byte-order mark come the letter s, the unit D800, which is the first half of
    // a surrogate pair, and the letter x where the second half should be.
    write_file(dir.file("lone-surrogate"), std::string("\xff\xfes\0\x00\xd8x\0", 8));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Covers a path that is a directory, a file that is missing, one that is empty, one whose
    // first line is blank and two that are broken UTF-16. Each must give the reason and the path
    // in the message, for the password file as well as for the batch file where it applies.
    const std::vector<Case> cases = {
        {{"--password-file", dir.path(), "credits"},
         "cannot read " + dir.path() + ": Is a directory"},
        {{"--password-file", dir.file("none"), "credits"},
         "cannot read " + dir.file("none") + ": No such file or directory"},
        {{"--password-file", dir.file("empty"), "send", "27820000001", "hi"},
         dir.file("empty") + " is empty"},
        {{"--password-file", dir.file("blank-first-line"), "credits"},
         "the first line of " + dir.file("blank-first-line") + " is empty"},
        {{"--password-file", dir.file("odd-utf16"), "credits"},
         dir.file("odd-utf16") + " starts as UTF-16 but is not UTF-16 text"},
        {{"--password-file", dir.file("lone-surrogate"), "credits"},
         dir.file("lone-surrogate") + " starts as UTF-16 but is not UTF-16 text"},
        {{"batch", dir.path()}, "cannot read " + dir.path() + ": Is a directory"},
        {{"batch", dir.file("empty")}, dir.file("empty") + " is empty"},
    };
    for (const Case& c : cases) {
        Outcome o = qlgate(c.args);
        // An unreadable file is a mistake in the command, so the exit code is 2, the same as for a
        // wrong option, and the request is not made.
        EXPECT_EQ(o.exit_code, 2) << c.message << ": " << o.err;
        EXPECT_THAT(o.err, HasSubstr(c.message));
        EXPECT_THAT(o.err, Not(HasSubstr("other users")));
    }
    // Root reads files whatever their mode; the permission case needs another user.
    if (::geteuid() != 0) {
        // The file can be written although its mode allows nothing: the mode of a new file applies
        // to later opens, not to the descriptor that created it.
        write_file(dir.file("locked"), "secret\n", 0000);
        Outcome o = qlgate({"--password-file", dir.file("locked"), "credits"});
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_THAT(o.err, HasSubstr("cannot read " + dir.file("locked") + ": Permission denied"));
    }
    EXPECT_THAT(sim_get("/sim/submissions"), HasSubstr("0|SUBMISSIONS|0"));
    EXPECT_EQ(balance(), "Balance: 100.00\n");
}

TEST_F(CliTest, SpreadsheetCsvWithByteOrderMarkAndOtherHeaders) {
    TempDir dir;
    const char* headers[] = {"msisdn,message", "phone,message", "to,text", "Phone,Message"};
    int charged = 0;
    for (const char* header : headers) {
        // The byte-order mark stands directly before the header. If it were taken as part of the
        // first column's name, the header would not be recognised and would count as an item. The
        // headers also vary in wording and in capitals.
        write_file(dir.file("batch.csv"), std::string("\xef\xbb\xbf") + header +
                                              "\r\n27820000001,one\r\n27820000002,two\r\n");
        std::string out = json_ok({"batch", dir.file("batch.csv")});
        EXPECT_THAT(out, HasSubstr("\"items\":2")) << header;
        // Each file has two items, so after the four headers 8 credits are gone and the balance is
        // 92. A header sent as an item would upset the count as well as the sum.
        charged += 2;
    }
    EXPECT_EQ(balance(), "Balance: " + std::to_string(100 - charged) + ".00\n");

    // The gateway's item number comes back as the file's line.
    write_file(dir.file("bad.csv"),
               "\xef\xbb\xbfphone,message\n# a comment\n27820000001,one\n\n2782x,two\n");
    Outcome o = qlgate({"batch", dir.file("bad.csv")});
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_THAT(o.err, HasSubstr("item 2 (" + dir.file("bad.csv") +
                                 " line 5): msisdn '2782x' is not a number"));
}

// Accounts, senders and numbers that hold the characters a form body gives a
// meaning of its own.
class CliFormCharactersTest : public ::testing::Test {
  protected:
    // Makes one account for each character, such as user "u&x" with password "p&y" and 10 credits.
    // It is static because it runs while the simulator member is still being built. The colon
    // separates the fields of an account, so it could not be added to the characters under test.
    static std::vector<std::string> options() {
        std::vector<std::string> o{"--port", "0", "--delivery-delay", "100"};
        for (char c : std::string(kCharacters)) {
            o.push_back("--account");
            o.push_back(std::string("u") + c + "x:p" + c + "y:10");
        }
        o.insert(o.end(), {"--account", "alice:pw:100", "--sender-id", "alice:+4477"});
        return o;
    }
    // The simulator starts with all the accounts at once, so one instance serves the whole loop
    // over the characters.
    CliFormCharactersTest() : sim_(options()) {}

    Outcome qlgate(const std::string& user, const std::string& password,
                   std::vector<std::string> args) {
        std::vector<std::string> argv{build_path("tools/qlgate"),  "--host", "127.0.0.1", "--port",
                                      std::to_string(sim_.port()), "--user", user};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {{"QLGATE_PASSWORD", password}});
    }

    // In a form body a plus sign stands for a space, an ampersand separates the fields, an equals
    // sign separates name from value, and a percent sign begins an escape. Sent as they are, they
    // would change the request.
    static constexpr char kCharacters[] = "+&=%";
    Simulator sim_;
};

TEST_F(CliFormCharactersTest, EveryPrintableCharacterArrivesUnchanged) {
    for (char c : std::string(kCharacters)) {
        const std::string ch(1, c);
        // User name and password.
        Outcome credits = qlgate("u" + ch + "x", "p" + ch + "y", {"credits"});
        EXPECT_EQ(credits.exit_code, 0) << ch << ": " << credits.err;
        // The login works only if user and password both arrive unchanged, so the right balance
        // proves the encoding of both. These accounts send nothing and stay at 10.
        EXPECT_EQ(credits.out, "Balance: 10.00\n") << ch;

        // The sender: the gateway's refusal names the sender it got.
        Outcome sender =
            qlgate("alice", "pw", {"send", "--sender", "S" + ch + "T", "27820000001", "hi"});
        // The sender is not registered, so a refusal is what is wanted: its text repeats the name
        // as the gateway decoded it.
        EXPECT_EQ(sender.exit_code, 1) << ch;
        EXPECT_THAT(sender.err, HasSubstr("sender 'S" + ch + "T'")) << ch;

        // A recipient, in a single message and in a batch.
        // A '+' belongs in front; elsewhere the character makes the number invalid.
        const std::string number = c == '+' ? "+27820000120" : "2782" + ch + "0000120";
        Outcome single = qlgate("alice", "pw", {"send", number, "hi"});
        TempDir dir;
        write_file(dir.file("batch.csv"), number + ",hi\n");
        Outcome batch = qlgate("alice", "pw", {"batch", dir.file("batch.csv")});
        // With a leading plus sign both submissions succeed. The other characters make the number
        // invalid, and the refusal must quote it whole, such as '2782&0000120'. An ampersand sent
        // without encoding would have cut the number off at 2782.
        if (c == '+') {
            EXPECT_EQ(single.exit_code, 0) << single.err;
            EXPECT_EQ(batch.exit_code, 0) << batch.err;
        } else {
            EXPECT_THAT(single.err, HasSubstr("msisdn '" + number + "' is not a number")) << ch;
            EXPECT_THAT(batch.err, HasSubstr("msisdn '" + number + "' is not a number")) << ch;
        }
    }
    // A registered sender with a '+', and the numbers as the report gives them back.
    Outcome sent = qlgate("alice", "pw",
                          {"--json", "send", "--sender", "+4477", "+27820000121", "from +4477"});
    EXPECT_EQ(sent.exit_code, 0) << sent.out;
    std::string batch = std::to_string(json_number(sent.out, "batch_id").value_or(0));
    Outcome report = qlgate("alice", "pw", {"report", batch});
    // The plus sign must also survive the way back: the report shows the recipient as it was
    // submitted.
    EXPECT_THAT(report.out, HasSubstr("  +27820000121  "));
    // The single message and the batch of the '+' round above.
    EXPECT_THAT(qlgate("alice", "pw", {"report", "1"}).out, HasSubstr("  +27820000120  "));
    // Batches 1 and 2 are the single message and the batch of the first round, since the plus sign
    // comes first in the list of characters. Moving it, or sending something that succeeds before
    // the loop, changes these ids.
    EXPECT_THAT(qlgate("alice", "pw", {"report", "2"}).out, HasSubstr("  +27820000120  "));
}

TEST_F(CliFormCharactersTest, AValueTooLongOnceEncodedIsRefusedBeforeSending) {
    // Each ampersand becomes three characters, so 60 of them make 180. The limit applies to the
    // encoded form, and a password of this length without special characters would fit.
    const std::string password(60, '&');  // 180 bytes encoded; the record holds 160
    Outcome o = qlgate("alice", password, {"credits"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_THAT(o.err, HasSubstr("the password takes 180 bytes once encoded for the form"));
    TempDir dir;
    write_file(dir.file("batch.csv"), "+2782000012345678,hi\n");   // 17 bytes, 19 encoded: fits
    write_file(dir.file("long.csv"), "+278200001234567890,hi\n");  // 19 bytes, 21 encoded
    // A dry run makes the same length check without sending, so it can show that 19 encoded bytes
    // are accepted and leave the simulator's log free of requests for the last check.
    Outcome fits = qlgate("alice", "pw", {"batch", "--dry-run", dir.file("batch.csv")});
    EXPECT_EQ(fits.exit_code, 0) << fits.err;
    Outcome too_long = qlgate("alice", "pw", {"batch", dir.file("long.csv")});
    EXPECT_EQ(too_long.exit_code, 2);
    EXPECT_THAT(too_long.err, HasSubstr("long.csv:1: the number takes 21 bytes once encoded"));
    // The refusals must come before any request, so the log has no POST to the gateway's
    // interface, not even one for the credits.
    EXPECT_THAT(sim_.log(), Not(HasSubstr("POST /eapi")));
}

TEST_F(CliTest, TheCExampleSendsAndFollowsItsReport) {
    // The C program has its own command line: host, port, user, recipients and text, with the
    // password from the environment. It ends with 0 although one recipient fails, where the tool's
    // waiting report would end with 7.
    Outcome o = run({build_path("examples/send_and_report"), "127.0.0.1",
                     std::to_string(sim_.port()), kUser, "27820000001,27820000999", "From C"},
                    {{"QLGATE_PASSWORD", kPassword}}, "", std::chrono::seconds(60));
    EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_THAT(o.out, AllOf(HasSubstr("send: 0|IN_PROGRESS|1"),
                             HasSubstr("11|27820000001|Delivered to mobile|"),
                             HasSubstr("50|27820000999|Delivery failed|")));
}

TEST_F(CliTest, LoginSessionAndVoucherClaimAreAnswered) {
    ConnectionSettings settings;
    settings.access_type = 1;
    settings.server_host = "127.0.0.1";
    settings.server_port = sim_.port();
    std::string reply;
    // These calls go to the library directly and return the HTTP status. A wrong password gives
    // 200 too, because the refusal is in the body as code 23, so a caller has to look at both.
    EXPECT_EQ(request_login_session(settings, kUser, kPassword, reply), 200);
    EXPECT_EQ(reply, "0|SESSION|1");
    EXPECT_EQ(request_login_session(settings, kUser, "wrong", reply), 200);
    EXPECT_EQ(reply, "23|Authentication failure - check your username and password");

    EXPECT_EQ(claim_voucher(settings, kUser, kPassword, "V-50", reply), 200);
    // The claim answers with the new balance: 100 and the voucher's 50 make 150. The second claim
    // of the same voucher is refused in the body, and the last check shows that it added nothing.
    EXPECT_EQ(reply, "0|VOUCHER_CLAIMED|150");
    EXPECT_EQ(claim_voucher(settings, kUser, kPassword, "V-50", reply), 200);
    EXPECT_EQ(reply, "24|Data validation failed. voucher V-50 was already claimed");
    EXPECT_EQ(balance(), "Balance: 150.00\n");
}

// Ctrl-C at the password prompt, on a terminal of its own: the echo comes
// back and the JSON object is still written.
TEST(CliPrompt, CtrlCAtThePasswordPromptRestoresEchoAndEndsWithTheJsonObject) {
    // No password is passed, and inherited QLGATE_ variables are removed, so the tool has to ask
    // on the terminal. The host is one where nothing listens; the test ends before a connection is
    // needed.
    OnTerminal tool(
        {build_path("tools/qlgate"), "--host", kSilentHost, "--user", "alice", "--json", "credits"},
        {});
    // The terminal's settings are worth reading only once the prompt is up, and a signal sent
    // earlier could end the tool before it had changed anything.
    ASSERT_TRUE(tool.wait_for_text("Password for alice: ", std::chrono::seconds(20)))
        << tool.seen();
    termios during{};
    // The two ends of a pseudo-terminal share one set of modes, so the test can read from its own
    // end what the tool has set on the other.
    ASSERT_EQ(::tcgetattr(tool.master(), &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);  // the prompt turned it off

    ::kill(tool.pid(), SIGINT);
    // The exit code 130, not -1, shows that the tool handled the signal. finish() also collects
    // the last output, which the final check needs, and leaves the terminal open so that its modes
    // can still be read after the process has ended.
    EXPECT_EQ(tool.finish(std::chrono::seconds(20)), 130);
    termios after{};
    ASSERT_EQ(::tcgetattr(tool.master(), &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_THAT(tool.seen(), HasSubstr("\"exit_code\":130,\"error\":\"interrupted\"}"));
}

TEST_F(CliTest, ReportWaitUpdatesOneProgressLineInPlaceOnATerminal) {
    // The delay of two seconds leaves room for several polls before the message is delivered, so
    // the second update of the progress line is certain to be seen.
    int32_t batch = sent_batch({"send", "--in", "2", "27820000001", "soon"});
    OnTerminal tool(
        {build_path("tools/qlgate"), "--host", "127.0.0.1", "--port", std::to_string(sim_.port()),
         "--user", kUser, "report", "--wait", "20", "--interval", "50", std::to_string(batch)},
        {{"QLGATE_PASSWORD", kPassword}});
    EXPECT_EQ(tool.finish(std::chrono::seconds(30)), 0) << tool.seen();
    const std::string& seen = tool.seen();
    // Each poll rewrites the same line (carriage return, clear to its end).
    EXPECT_THAT(seen, HasSubstr("\rqlgate: report: 1 of 1 recipient(s) not final yet (2 polls)"
                                "\033[K"));
    // The terminal turns the tool's line end into a carriage return and a line feed, so texts seen
    // here have "\r\n" where output captured in a file has "\n". The progress line is cleared
    // before the result is printed, so nothing of it is left in front of the report.
    EXPECT_THAT(seen, HasSubstr("\033[K\r\nBatch " + std::to_string(batch) +
                                ": 1 recipient(s), all final"));
}

// The tool keeps the password in memory that is wiped when freed, from where
// it read it to the record: a program preloaded into it looks for the
// password in every block it frees. A password longer than a string's own
// buffer, so that every copy of it is on the heap.
TEST(CliSecrets, NoCopyOfThePasswordIsLeftInFreedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer brings its own allocator, which the probe replaces";
#endif
    const std::string password = "Long-Secret-Pass-7f3e9a21";
    Simulator sim(
        {"--port", "0", "--account", "carol:" + password + ":100", "--sender-id", "carol:ACME"});
    TempDir dir;
    const std::string report = dir.file("freed");
    write_file(dir.file("plain"), password + "\n");
    // The mark at the front and the Windows line end must both be removed from what the tool takes
    // as the password; otherwise the login would fail before memory is even looked at.
    write_file(dir.file("bom"), "\xef\xbb\xbf" + password + "\r\n");
    std::string utf16 = "\xff\xfe";
    // Each character here is ASCII, so its UTF-16LE form is the byte itself followed by a zero
    // byte. The text in the file does not match the secret, but the converted copies in the tool
    // do.
    for (char c : password + "\r\n")
        utf16 += std::string(1, c) + '\0';
    write_file(dir.file("utf16"), utf16);
    for (const char* file : {"plain", "bom", "utf16"})
        ::chmod(dir.file(file).c_str(), 0600);
    // The preloaded library replaces free and realloc in the tool. It takes the text to look for
    // and the file to report to from these two variables, and it adds one line for each freed
    // block that holds the secret.
    const Env probe{{"LD_PRELOAD", std::string(QLGATE32_FREED_SECRET_PROBE)},
                    {"QLGATE_TEST_SECRET", password},
                    {"QLGATE_TEST_SECRET_REPORT", report}};
    auto with = [&](Env env, const Env& more) {
        env.insert(env.end(), more.begin(), more.end());
        return env;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Env env;
    };
    // The first four cases differ in where the password comes from, as each source has its own
    // reading and converting code. The last sends it by another road, as a parameter of the
    // XML-RPC call, where the request holds copies of its own.
    const std::vector<Case> cases{
        {"environment", {"credits"}, {{"QLGATE_PASSWORD", password}}},
        {"file", {"--password-file", dir.file("plain"), "credits"}, {}},
        {"file with a byte-order mark", {"--password-file", dir.file("bom"), "credits"}, {}},
        {"UTF-16LE file", {"--password-file", dir.file("utf16"), "credits"}, {}},
        {"sender IDs", {"senders"}, {{"QLGATE_PASSWORD", password}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe appends to its report, so a line from an earlier case would be counted against
        // the next one if the file stayed.
        std::remove(report.c_str());
        Outcome o = run(qlgate_argv(sim.port(), "carol", c.args), with(probe, c.env));
        EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
        // Empty means that no freed block held the password. The exit code is checked as well,
        // because a tool that gave up early would have had little to free.
        EXPECT_EQ(read_file(report), "");
    }

    std::remove(report.c_str());
    // The probe's settings do not include QLGATE_PASSWORD, so the tool has to ask. The secret sits
    // in the environment under the probe's own name, which the tool does not use as a password.
    OnTerminal prompted(qlgate_argv(sim.port(), "carol", {"credits"}), probe);
    ASSERT_TRUE(prompted.wait_for_text("Password for carol: ", std::chrono::seconds(20)))
        << prompted.seen();
    const std::string typed = password + "\n";
    // Writing to this end of the terminal is the same as typing. The line end belongs to it, since
    // without it the prompt would go on waiting, and so the test stops if less than the whole text
    // was written.
    ASSERT_EQ(::write(prompted.master(), typed.data(), typed.size()),
              static_cast<ssize_t>(typed.size()));
    EXPECT_EQ(prompted.finish(std::chrono::seconds(20)), 0) << prompted.seen();
    EXPECT_EQ(read_file(report), "") << "after the prompt";
}

TEST(CliDocs, EveryOptionOfEveryHelpIsInTheDocs) {
    const std::string docs = read_file(std::string(QLGATE32_SOURCE_DIR) + "/docs/cli.md");
    // A file that cannot be opened also reads as empty. Stopping here gives one clear failure
    // instead of one for each option.
    ASSERT_FALSE(docs.empty());
    std::vector<std::vector<std::string>> helps{{"--help"}};
    for (const char* command :
         {"credits", "send", "batch", "report", "inbox", "senders", "check", "status"}) {
        helps.push_back({command, "--help"});
        EXPECT_THAT(docs, HasSubstr(std::string("| `") + command)) << command;
    }
    // The second group is the option's name. The first demands the start of the text, white space,
    // a comma or an opening parenthesis before it, so two dashes inside a word do not count. The
    // name ends at the first character that is neither a letter nor a dash, so "--stop-dup-id" is
    // taken whole and a value after it is left out.
    const std::regex option("(^|[\\s,(])(--[a-z][a-z-]*)");
    std::set<std::string> seen;
    for (const auto& args : helps) {
        std::vector<std::string> argv{build_path("tools/qlgate")};
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome o = run(argv);
        ASSERT_EQ(o.exit_code, 0) << args[0];
        for (std::sregex_iterator it(o.out.begin(), o.out.end(), option), end; it != end; ++it)
            seen.insert((*it)[2]);
    }
    // Guards the loop below, which would pass without checking anything if the pattern no longer
    // matched the layout of the help.
    EXPECT_GT(seen.size(), 20u);
    // The text looked for has an opening backtick but no closing one, so an option that the docs
    // show together with its argument is found too.
    for (const std::string& name : seen)
        EXPECT_THAT(docs, HasSubstr("`" + name)) << name << " is not in docs/cli.md";
    // The exit codes of the help are the table's.
    for (const char* code :
         {"| 0 |", "| 1 |", "| 2 |", "| 3 |", "| 4 |", "| 5 |", "| 6 |", "| 7 |", "| 130 |"})
        EXPECT_THAT(docs, HasSubstr(code));
}

}  // namespace
}  // namespace qlgate::e2e
