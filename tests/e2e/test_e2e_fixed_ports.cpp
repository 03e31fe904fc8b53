// qlgate against qlgate-sim on the gateway's fixed ports, bound on
// an address of its own only: HTTPS (always port 443) and the connectivity check.
// One program, so these listeners never meet each other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_tools.h"
#include "support/loopback_addresses.h"
#include "support/test_ca.h"

namespace qlgate::e2e {
namespace {

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the built qlgate tool as a child process against a simulator listening on kHost, and judges
// it by exit code, output and error text. The fixture decides whether the low ports can be bound
// at all, supplies the simulator's TLS options and adds host and login to each qlgate call. Each
// test starts its own Simulator, which holds the ports until it goes out of scope. The tests
// therefore have to run one after another, as two simulators cannot share one address and port.
constexpr const char* kHost = test::kFixedPortsAddress;

class FixedPortsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Root may listen there, and so may anyone in the namespace that
        // scripts/low-ports.sh gives an ordinary user.
        int first_open_port = 1024;
        // If the file cannot be opened, the extraction leaves the variable untouched, so the usual
        // limit of 1024 stands and an ordinary user skips. A value of 80 or less opens both 80 and
        // 443.
        std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> first_open_port;
        if (::geteuid() != 0 && first_open_port > 80)
            GTEST_SKIP() << "ports 80 and 443 need root (or scripts/low-ports.sh)";
    }

    static test::TlsFiles certificate() {
        return test::shared_ca().issue("sim-127-0-0-5", {"localhost"}, {kHost}, -60, 86400);
    }

    static std::vector<std::string> tls_options(const test::TlsFiles& tls) {
        // No plain --port is given here; the fallback test counts on 7512 and 80 staying silent
        // with these options.
        return {"--listen",    kHost,        "--quiet",   "--delivery-delay",
                "200",         "--tls-port", "443",       "--cert",
                tls.cert_file, "--key",      tls.key_file};
    }

    // qlgate at kHost as the simulator's demo account (SSL_CERT_FILE,
    // the test CA, is inherited from the test's main).
    static Outcome qlgate(std::vector<std::string> args) {
        std::vector<std::string> argv{build_path("tools/qlgate"), "--host", kHost, "--user",
                                      "demo"};
        // The caller's arguments follow the connection options, so they may hold further options
        // first and then the command with its operands.
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {{"QLGATE_PASSWORD", "demo-pass"}});
    }

    // The progress lines of `qlgate check`, without the offline notice that a
    // machine without a network may add first.
    static std::vector<std::string> check_lines(const std::string& out) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t end = out.find('\n', start);
            // On a last line without a newline, end is npos and substr clamps the huge length to
            // the rest of the text. "a\nb" and "a\nb\n" both give {"a", "b"}.
            std::string line = out.substr(start, end - start);
            // rfind with position 0 matches only at the start of the line. The closing verdict is
            // dropped too, so the last element is the last port's line; a test that wants the
            // verdict must search the raw output.
            if (line.rfind("Result:", 0) != 0 && line.rfind("Computer doesn't", 0) != 0) {
                lines.push_back(line);
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return lines;
    }
};

TEST_F(FixedPortsTest, EveryCommandWorksOverHttps) {
    Simulator sim(tls_options(certificate()));
    // --port is overridden: HTTPS always goes to 443.
    Outcome credits = qlgate({"--https", "--port", "5567", "credits"});
    EXPECT_EQ(credits.exit_code, 0) << credits.err;
    EXPECT_EQ(credits.out, "Balance: 100.00\n");

    TempDir dir;
    write_file(dir.file("batch.csv"), "27820000002,one\n27820000003,two\n");
    Outcome send = qlgate({"--https", "--json", "send", "27820000001", "over TLS"});
    ASSERT_EQ(send.exit_code, 0) << send.out;
    Outcome batch = qlgate({"--https", "--json", "batch", dir.file("batch.csv")});
    ASSERT_EQ(batch.exit_code, 0) << batch.out;

    // This is the single send's id, not the batch's. A missing batch_id becomes 0 instead of
    // throwing on an empty optional.
    std::string id = std::to_string(json_number(send.out, "batch_id").value_or(0));
    Outcome report =
        qlgate({"--https", "--json", "report", "--wait", "20", "--interval", "50", id});
    EXPECT_EQ(report.exit_code, 0) << report.out;
    EXPECT_THAT(report.out, HasSubstr("\"msisdn\":\"27820000001\",\"status\":11"));
    Outcome inbox = qlgate({"--https", "--json", "inbox"});
    EXPECT_EQ(inbox.exit_code, 0) << inbox.out;
    EXPECT_THAT(inbox.out, HasSubstr("\"messages\":[]"));
    Outcome senders = qlgate({"--https", "senders"});
    EXPECT_EQ(senders.exit_code, 0) << senders.err;
    EXPECT_EQ(senders.out, "DEMO\n27820000000\n");
    // One credit for the single message and one for each of the two batch items: 100 - 1 - 2 = 97.
    // The queries in between cost nothing.
    EXPECT_EQ(qlgate({"--https", "credits"}).out, "Balance: 97.00\n");
}

TEST_F(FixedPortsTest, ACertificateForAnotherNameIsRefused) {
    Simulator sim(tls_options(test::shared_ca().wrong_host()));
    Outcome o = qlgate({"--https", "--json", "credits"});
    // Exit code 4 also stands for a gateway that cannot be reached, so the result code and text
    // below are what pin the refusal to the certificate's name.
    EXPECT_EQ(o.exit_code, 4) << o.out;
    EXPECT_THAT(o.out, AllOf(HasSubstr("\"result_code\":12038"),
                             HasSubstr("certificate is for another host name")));
}

TEST_F(FixedPortsTest, CheckFindsTheGatewayPorts) {
    Simulator sim({"--listen", kHost, "--quiet"});  // 5567 and 7512
    Outcome o = qlgate({"--json", "check"});
    EXPECT_EQ(o.exit_code, 0) << o.out;
    // A machine with no interface up but loopback gets the offline line first.
    EXPECT_THAT(o.out, AnyOf(HasSubstr("\"lines\":[\"Checking ports"),
                             HasSubstr("\"lines\":[\"Computer doesn't seem to be online, checking "
                                       "anyway...\",\"Checking ports")));
    // The closing bracket matters: it proves the check ended here, without going on to 80 or 443.
    EXPECT_THAT(o.out, HasSubstr("\"Checking ports 7512 and 5567...\",\"Ports 7512 and "
                                 "5567 are accessible.\"]"));
    EXPECT_THAT(o.out, HasSubstr("\"server_port\":-1"));
}

TEST_F(FixedPortsTest, CheckFallsBackToHttpsAndReportsWhenNothingAnswers) {
    {
        // The inner block ends this simulator, freeing 443 so that the second check below finds
        // nothing listening.
        Simulator sim(tls_options(certificate()));
        Outcome o = qlgate({"check"});
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_THAT(
            check_lines(o.out),
            ElementsAre("Checking " + std::string(kHost) +
                            " on ports 7512 and 5567, then 80, then HTTPS on 443 "
                            "(the gateway's fixed ports; --port and --https do not apply)",
                        "Checking ports 7512 and 5567...",
                        "Port 7512 is not accessible. Continuing test...", "Checking port 80...",
                        "Port 80 is not accessible. Continuing test...", "Checking port 443...",
                        "Port 443 is accessible."));
        EXPECT_THAT(o.out, HasSubstr("Result: only HTTPS works; use --https"));
    }
    Outcome none = qlgate({"check"});
    EXPECT_EQ(none.exit_code, 4);
    std::vector<std::string> lines = check_lines(none.out);
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Port 443 is not accessible.");
    EXPECT_THAT(none.err, HasSubstr("could not be reached on any of ports 7512, 5567, 80 and 443"));
}

}  // namespace
}  // namespace qlgate::e2e
