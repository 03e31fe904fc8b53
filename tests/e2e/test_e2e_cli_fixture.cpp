// qlgate against a scripted gateway on loopback, for the answers the
// simulator never gives: HTTP failures, pages instead of replies, report
// lines that do not parse, a gateway that stalls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_tools.h"
#include "interface/qlgate32.h"
#include "support/fake_gateway.h"
#include "transport/protocol.h"

namespace qlgate::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Every test scripts what gateway_ answers, runs the qlgate program against its port and judges
// the run by exit code and output. The expected codes split failures by where they arise: 4 when
// no HTTP 200 reply came, 5 when one came but its content could not be used, and 130 for an
// interrupt. GoogleTest builds a new fixture for each test, so scripted replies and request counts
// do not carry over between tests. The Ctrl-C test starts the program itself, because it must
// signal the process while it is still running.
class CliFixtureTest : public ::testing::Test {
  protected:
    // The password travels in the environment, so the argument list that qlgate_argv builds holds
    // only the user name.
    Outcome qlgate(std::vector<std::string> args) {
        return run(qlgate_argv(gateway_.port(), "u", args), {{"QLGATE_PASSWORD", "p"}});
    }

    test::FakeGateway gateway_;
};

TEST_F(CliFixtureTest, AnHttpStatusOtherThan200IsTheGatewaysAnswer) {
    TempDir dir;
    const std::vector<std::vector<std::string>> commands = gateway_commands(dir);
    // The text is left open at the end so that each status can complete it: for 413 the loop looks
    // for "result code 413)" after the address and port.
    const std::string where = "(at 127.0.0.1:" + std::to_string(gateway_.port()) + ", result code ";
    for (int status : {413, 500}) {
        gateway_.reply(test::reply_with(status, "no"));
        for (const auto& command : commands) {
            Outcome o = qlgate(command);
            EXPECT_EQ(o.exit_code, 4) << command[0] << ": " << o.err;
            EXPECT_THAT(o.err, HasSubstr("the gateway answered HTTP " + std::to_string(status)))
                << command[0];
            EXPECT_THAT(o.err, HasSubstr(where + std::to_string(status) + ")")) << command[0];
            // A gateway that answered with an error was reached, so the message must not also
            // blame the connection.
            EXPECT_THAT(o.err, Not(HasSubstr("no answer"))) << command[0];
            EXPECT_THAT(o.err, Not(HasSubstr("connected to the Internet"))) << command[0];
        }
    }
    gateway_.reply(test::reply_with(413, "too large"));
    std::vector<std::string> json_send{"--json", "send", "27820000001", "hi"};
    Outcome o = qlgate(json_send);
    // With --json the failure is part of the object on standard output, so this checks o.out where
    // the loop above read o.err.
    EXPECT_THAT(o.out, AllOf(HasSubstr("\"http_status\":413"),
                             HasSubstr("answered HTTP 413 Payload Too Large instead of 200")));
}

TEST_F(CliFixtureTest, CreditsFollowWhatTheLibraryReportsForAPage) {
    const std::string page = "<html><body>Please log in to the hotel network</body></html>";
    gateway_.reply(test::reply_with(200, page));
    // The library takes no page for a balance: it returns 0, and so qlgate fails.
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    // The defaults are filled in before the port, server and host are set; in the other order they
    // could overwrite those values.
    smsapi_initialize_defaults(&network, sizeof network);
    smsapi_initialize_defaults(&account, sizeof account);
    network.server_port = gateway_.port();
    account.server_id = QLON_SERVER_CUSTOM;
    std::snprintf(account.custom_host, sizeof account.custom_host, "%s", "127.0.0.1");
    char text[256];
    SMSAPI_RESPONSE response{};
    response.buffer = text;
    response.buffer_size = sizeof text;
    smsapi_initialize_defaults(&response, sizeof response);
    // The program is compared with the library, so the test stops here if the library does not
    // return 0: the exit code expected below would then have no basis.
    ASSERT_EQ(smsapi_getcredits(&network, &account, &response), 0)
        << "the library reads a page as the balance " << text;
    Outcome o = qlgate({"credits"});
    EXPECT_EQ(o.exit_code, 5) << o.out << o.err;
    // The page is quoted in full, which lets a user recognise a login page that replied in place
    // of the gateway.
    EXPECT_THAT(o.err, HasSubstr("holds no balance: " + page));
    EXPECT_THAT(o.out, Not(HasSubstr("Balance")));
}

TEST_F(CliFixtureTest, ReportLinesThatDoNotParseAreShownAndNotFinal) {
    struct Case {
        const char* reply;
        const char* shown;
    };
    // Both replies announce two recipients. The first gives one delivered line and one unreadable
    // line, so one state stays unknown; the second gives no lines at all, so both are missing.
    const Case cases[] = {
        {"0|REPORT|2\n11|27820000001|Delivered to mobile|2025-03-15 14:30:25|1.1|1\n"
         "garbage line\n",
         "(line not understood, state unknown) garbage line"},
        // The first line counts two recipients that no line shows.
        {"0|REPORT|2\n", "2 recipient line(s) missing from the reply"},
    };
    for (const Case& c : cases) {
        gateway_.reply(test::reply_with(200, c.reply));
        Outcome o = qlgate({"report", "1"});
        EXPECT_EQ(o.exit_code, 5) << o.out << o.err;
        EXPECT_THAT(o.out, HasSubstr(c.shown));
        EXPECT_THAT(o.out, Not(HasSubstr("all final")));
        // --wait keeps asking: those recipients are not known to be final.
        gateway_.clear();
        // The wait is 1 second with 100 milliseconds between polls, which leaves time for about
        // ten requests.
        Outcome waited = qlgate({"--json", "report", "--wait", "1", "--interval", "100", "1"});
        EXPECT_EQ(waited.exit_code, 5) << waited.out;
        // The count was cleared after the plain run, so it covers this run alone. Asking for just
        // three polls leaves room for a slow machine, yet still fails if the tool stops after its
        // first answer.
        EXPECT_GT(gateway_.request_count(), 2u);
        EXPECT_THAT(waited.out, HasSubstr("\"pending\":"));
        // The field must be present and not zero. The check above is needed because this one alone
        // would also pass if the field were absent.
        EXPECT_THAT(waited.out, Not(HasSubstr("\"pending\":0")));
    }
}

TEST_F(CliFixtureTest, ReportWaitKeepsTheLastKnownStateWhenAPollFails) {
    // State 0 is not final, so the tool polls again and meets the 503. The second reply thus fails
    // a run that already knows something about the recipient.
    gateway_.script({test::reply_with(200,
                                      "0|REPORT|1\n0|27820000001|In progress|2025-03-15 "
                                      "14:30:25|1.1|1\n"),
                     test::reply_with(503, "down")});
    Outcome o = qlgate({"--json", "report", "--wait", "20", "--interval", "50", "1"});
    EXPECT_EQ(o.exit_code, 4) << o.out;
    // The recipient still carries the state from the first poll, and polls stays at 1 because the
    // failed request is not counted.
    EXPECT_THAT(o.out, AllOf(HasSubstr("\"msisdn\":\"27820000001\",\"status\":0,"),
                             HasSubstr("\"polls\":1"), HasSubstr("answered HTTP 503")));
    // A single newline means one JSON object for the whole run, not one for each poll.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << o.out;

    // The first run used up both replies, so the same sequence is loaded again for the plain-text
    // run.
    gateway_.script({test::reply_with(200,
                                      "0|REPORT|1\n0|27820000001|In progress|2025-03-15 "
                                      "14:30:25|1.1|1\n"),
                     test::reply_with(503, "down")});
    Outcome human = qlgate({"report", "--wait", "20", "--interval", "50", "1"});
    EXPECT_EQ(human.exit_code, 4);
    EXPECT_THAT(human.out, HasSubstr("  27820000001  0 In progress"));
}

TEST_F(CliFixtureTest, TimeoutEndsTheWaitForAStalledGateway) {
    gateway_.reply(test::stall());
    // The option must end the wait after one second. If it were ignored, the helper's own limit
    // would stop the program and the time-out message checked below would be absent.
    Outcome o = qlgate({"--timeout", "1", "credits"});
    EXPECT_EQ(o.exit_code, 4) << o.err;
    EXPECT_THAT(o.err, HasSubstr("no answer in time (time-out)"));
    EXPECT_THAT(o.err, HasSubstr("result code 12002"));  // the run's own 60 s bound was not hit
}

TEST_F(CliFixtureTest, CtrlCDuringARequestStillEndsWithTheJsonObject) {
    gateway_.reply(test::stall());
    TempDir dir;
    write_file(dir.file("in"), "");
    // Calling spawn gives the process id at once, whereas the qlgate helper returns only when the
    // program has ended.
    pid_t pid = spawn(
        {build_path("tools/qlgate"), "--host", "127.0.0.1", "--port",
         std::to_string(gateway_.port()), "--user", "u", "--json", "send", "27820000001", "hi"},
        {{"QLGATE_PASSWORD", "p"}}, dir.file("in"), dir.file("out"), dir.file("err"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The signal has to wait until the gateway has seen the request; sent earlier, it would test
    // an interrupt during start-up. The deadline keeps the loop from hanging if no request
    // arrives.
    while (gateway_.request_count() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGINT);
    bool timed_out = false;
    // 130 follows the shell convention of 128 plus the signal number, and SIGINT is 2.
    EXPECT_EQ(wait_for(pid, std::chrono::seconds(20), timed_out), 130);
    std::string out = read_file(dir.file("out"));
    // The two fragments are the start and the end of the object, closing newline included. With
    // the newline count below they show that one complete object was written despite the
    // interrupt.
    EXPECT_THAT(out,
                AllOf(HasSubstr("{\"command\":\"send\",\"user\":\"u\""),
                      HasSubstr("\"ok\":false,\"exit_code\":130,\"error\":\"interrupted\"}\n")));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

}  // namespace
}  // namespace qlgate::e2e
