// qlgate-sim as a test double: what it takes, how it decodes, charges and
// answers, driven over HTTP the way the library and other clients call it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_tools.h"
#include "interface/qlgate32.h"
#include "support/records.h"
#include "transport/protocol.h"

namespace qlgate::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace p = protocol;

// Passed with the POSTs made here. httplib's server splits a body into parameters on its own when
// it carries this type, which CallbackReceiver relies on for the simulator's posts.
constexpr char kForm[] = "application/x-www-form-urlencoded";
// The front of a request body, so further fields are appended with '&'. Several tests start the
// simulator without --account and still log in with this, so it has to match the account the
// simulator sets up by itself.
const std::string kAuth = "username=demo&password=demo-pass";

// Builds the raw value of batch_data: a header line, then one quoted number and message per item.
// Quotes, commas and newlines go in bare and the blanks of the message as %20. Item 0 reads
// "27821000000","Hello%20number%200"; starting at 1000000 keeps the numbers distinct and 11 digits
// long for up to nine million items.
std::string batch_block(int items) {
    std::string block = "msisdn,message\n";
    for (int i = 0; i < items; ++i)
        block += "\"2782" + std::to_string(1000000 + i) + "\",\"Hello%20number%20" +
                 std::to_string(i) + "\"\n";
    return block;
}

// Form bodies far above a few kilobytes are what large batches and long
// recipient lists look like.
TEST(SimulatorBodies, LargeFormBodiesAreTaken) {
    // The credits must cover both submissions below, 700 and 100,000 recipients, or the simulator
    // would have grounds to refuse them for a reason other than size.
    Simulator sim({"--port", "0", "--quiet", "--account", "demo:demo-pass:2000000"});
    httplib::Client client("127.0.0.1", sim.port());
    // The reply to the large batch comes after its whole body was sent and its 100,000 items were
    // handled, so both timeouts are set far above what a small request needs.
    client.set_read_timeout(120);
    client.set_write_timeout(120);

    std::string recipients;
    // 700 numbers of 11 digits and the 699 commas between them make 8,399 bytes, just past the
    // 8,192 at which an httplib server refuses a form body unless told otherwise.
    for (int i = 0; i < 700; ++i)
        recipients += (i == 0 ? "" : ",") + std::string("2782") + std::to_string(2000000 + i);
    httplib::Result send =
        client.Post(p::kPathSendSms, kAuth + "&message=hi&msisdn=" + recipients, kForm);
    ASSERT_TRUE(send) << httplib::to_string(send.error());
    EXPECT_EQ(send->status, 200);
    EXPECT_EQ(send->body, "0|IN_PROGRESS|1");

    // About 3.5 MB: 100,000 items of a batch.
    httplib::Result batch =
        client.Post(p::kPathSendBatch, kAuth + "&batch_data=" + batch_block(100000), kForm);
    ASSERT_TRUE(batch) << httplib::to_string(batch.error());
    EXPECT_EQ(batch->status, 200);
    EXPECT_EQ(batch->body, "0|IN_PROGRESS|2");
    // Both texts fit one part, so a recipient costs one credit: 2,000,000 - 700 - 100,000 leaves
    // 1899300.00. A body cut short on the way would show up here as too small a charge.
    EXPECT_EQ(client.Post(p::kPathCredits, kAuth, kForm)->body,
              std::to_string(2000000 - 700 - 100000) + ".00");

    // Over the documented limit of 64 MiB the answer is 413, without reading it all.
    httplib::Client big("127.0.0.1", sim.port());
    // One byte over the limit, from a client of its own. The body is nothing but x's, without
    // credentials, so a 413 means that the size was judged before the fields were.
    httplib::Result too_big =
        big.Post(p::kPathSendBatch, std::string(64 * 1024 * 1024 + 1, 'x'), kForm);
    ASSERT_TRUE(too_big) << httplib::to_string(too_big.error());
    EXPECT_EQ(too_big->status, 413);
}

// Sends one form on a fresh connection and returns the body, whatever the HTTP status; tests that
// care about the status use their own client. A transport failure comes back as text, so the
// comparison in the caller fails and prints the reason instead of reading an empty result.
std::string post(int port, const char* path, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    httplib::Result result = client.Post(path, body, kForm);
    return result ? result->body : "no answer: " + httplib::to_string(result.error());
}

// Every field is form-decoded as a gateway decodes it: '+' is a blank, %XX its
// byte; the fields of the batch block too, each on its own.
TEST(SimulatorForms, EveryFieldIsFormDecoded) {
    // User and password contain the characters that have a meaning in a form (& = % +), but no
    // ':', which separates the parts of --account and --sender-id. On the command line they stand
    // as they are, without encoding.
    Simulator sim({"--port", "0", "--quiet", "--account", "a&b=c%d+e:p+q&r=s%t:50", "--sender-id",
                   "a&b=c%d+e:+4477"});
    // Decodes to a&b=c%d+e and p+q&r=s%t. Lower-case and upper-case hex digits are mixed on
    // purpose here, as %3d and %3D, because clients send both and both have to decode.
    const std::string auth = "username=a%26b%3dc%25d%2be&password=p%2Bq%26r%3Ds%25t";
    EXPECT_EQ(post(sim.port(), p::kPathCredits, auth), "50.00");
    // The sender arrives decoded (and is then refused: it is not alphanumeric).
    EXPECT_THAT(post(sim.port(), p::kPathSendSms,
                     auth + "&repliable=0&sender=A%26B%3dC%25D%2bE&message=hi&msisdn=27820000120"),
                HasSubstr("sender 'A&B=C%D+E' is neither"));
    // %2B4477 has to become +4477 to match the sender registered above. The comma between the
    // recipients is left bare, and the encoded '+' stays part of the first number, which the
    // report of batch 1 shows below.
    EXPECT_EQ(post(sim.port(), p::kPathSendSms,
                   auth + "&repliable=0&sender=%2B4477&message=hi" +
                       "&msisdn=%2B27820000120,27820000121"),
              "0|IN_PROGRESS|1");
    // In the batch block: an encoded '+' stays, a bare '+' is a blank (and a
    // number is trimmed, as in msisdn lists); the message decodes '+' too.
    EXPECT_EQ(post(sim.port(), p::kPathSendBatch,
                   auth + "&batch_data=msisdn,message\n\"%2B27820000130\",\"a+b%2Bc\"\n" +
                       "\"+27820000131\",\"say%20%5c%22hi%5c%22\"\n&stop_dup_id=77"),
              "0|IN_PROGRESS|2");

    // Batch ids count up from 1 over single sends and batches alike, and the send with the refused
    // sender took none: the send to two numbers is 1, the batch block is 2.
    std::string single = post(sim.port(), p::kPathReport, auth + "&batch_id=1");
    EXPECT_THAT(single, HasSubstr("|+27820000120|"));
    EXPECT_THAT(single, HasSubstr("|27820000121|"));
    std::string batch = post(sim.port(), p::kPathReport, auth + "&batch_id=2");
    EXPECT_THAT(batch, HasSubstr("|+27820000130|"));
    EXPECT_THAT(batch, HasSubstr("|27820000131|"));
    // A field after the block is read like any other.
    EXPECT_THAT(post(sim.port(), p::kPathSendBatch,
                     auth + "&batch_data=msisdn,message\n\"27820000140\",\"x\"\n&stop_dup_id=77"),
                "0|IN_PROGRESS|2");

    // The texts are checked on the page at /, which shows them after decoding. There a+b%2Bc has
    // become "a b+c": the bare '+' turned into a blank and the encoded one stayed.
    httplib::Client client("127.0.0.1", sim.port());
    std::string page = client.Get("/")->body;
    EXPECT_THAT(page, HasSubstr("<td>a b+c</td>"));
    // Two layers are undone here. %5c%22 decodes to a backslash and a quote, and inside a quoted
    // field of the block that pair stands for a plain quote; the page then writes it as &quot; in
    // HTML.
    EXPECT_THAT(page, HasSubstr("<td>say &quot;hi&quot;</td>"));
    EXPECT_THAT(page, HasSubstr("<td>+4477</td>"));
}

// Percent-encodes every byte, plain letters too, so a test text may hold any character or invalid
// UTF-8 and still arrive byte for byte.
std::string encoded(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned char because a plain char may be negative from 0x80 up, and
    // the shift would then index before the table. 0xd0 gives hex[13] and hex[0], that is %d0.
    for (unsigned char c : text) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0x0f];
    }
    return out;
}

// The charge follows the parts a text takes as GSM-7 (160, then 153 a part)
// or UCS-2 (70, then 67), per recipient.
TEST(SimulatorCharge, CreditsFollowGsm7AndUcs2Parts) {
    Simulator sim({"--port", "0", "--quiet", "--account", "demo:demo-pass:1000"});
    // One Cyrillic letter: two bytes in UTF-8 but one UTF-16 unit, so 70 of them are 140 bytes and
    // still a single UCS-2 part.
    const std::string de = "\xd0\xb4";
    auto repeat = [](const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    // The cost is for all recipients of the case together, and 0 for one that is refused.
    struct Case {
        const char* name;
        std::string text;
        int recipients;
        long long cost;
        std::string refusal;  // empty: accepted
    };
    // The sizes sit at the limits: 307 is 2 x 153 + 1, so three parts; 81 braces count as 162,
    // over 160, so two; 71 Cyrillic letters take two parts, times three recipients is 6. The order
    // matters, since the report of batch 6 below belongs to the sixth case. The umlaut literal is
    // split after \x9f because the 'e' that follows would otherwise be read as another hex digit.
    const Case cases[] = {
        {"160 GSM-7 characters", std::string(160, 'a'), 1, 1, ""},
        {"umlauts and euro sign stay GSM-7",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac",
         2, 2, ""},
        {"153 a part when concatenated", std::string(307, 'a'), 1, 3, ""},
        {"extension characters count twice", repeat("{", 81), 1, 2, ""},
        {"70 Cyrillic letters", repeat(de, 70), 1, 1, ""},
        {"71 take two parts", repeat(de, 71), 3, 6, ""},
        {"windows-1252 bytes", "\xe9t\xe9 \x80", 1, 1, ""},
        {"two parts need concatenation", repeat(de, 71), 1, 0,
         "message takes 2 parts (UCS-2, 71 UTF-16 units) and allow_concat_text_sms is not 1"},
    };
    // Carried across the cases next to the simulator's own count, so a wrong charge shows at the
    // case that caused it. The costs add up to 16, leaving 984 at the end.
    long long balance = 1000;
    for (const Case& c : cases) {
        std::string recipients;
        // The index is the last digit of an 11-digit number, so a case can have up to ten
        // recipients before the numbers grow longer.
        for (int i = 0; i < c.recipients; ++i)
            recipients += (i == 0 ? "" : ",") + std::string("2782000010") + std::to_string(i);
        // Accepted cases all allow concatenation, even those of one part, where it must not change
        // the cost. The refused case leaves the field out, which is the very reason for its
        // refusal.
        std::string concat = c.refusal.empty() ? "&allow_concat_text_sms=1" : "";
        std::string reply =
            post(sim.port(), p::kPathSendSms,
                 kAuth + concat + "&message=" + encoded(c.text) + "&msisdn=" + recipients);
        if (c.refusal.empty()) {
            EXPECT_THAT(reply, HasSubstr("0|IN_PROGRESS|")) << c.name;
        } else {
            EXPECT_THAT(reply, HasSubstr(c.refusal)) << c.name;
        }
        // For the refused case this takes off 0, so the check that follows also shows that a
        // refusal costs nothing.
        balance -= c.cost;
        EXPECT_EQ(post(sim.port(), p::kPathCredits, kAuth), std::to_string(balance) + ".00")
            << c.name;
    }
    // The report's last field is the parts of each recipient.
    EXPECT_THAT(post(sim.port(), p::kPathReport, kAuth + "&batch_id=6"), HasSubstr(".3|2\n"));

    // A batch cannot ask for concatenation: an item over one part refuses the batch.
    std::string batch =
        post(sim.port(), p::kPathSendBatch,
             kAuth + "&batch_data=msisdn,message\n\"27820000101\",\"" + encoded(repeat(de, 70)) +
                 "\"\n\"27820000102\",\"" + encoded(repeat(de, 71)) + "\"\n");
    // Items are counted from 1 without the header line. The first item, with 70 letters, fits one
    // part, so the second alone is what refuses the batch.
    EXPECT_THAT(batch, HasSubstr("item 2: message takes 2 parts (UCS-2, 71 UTF-16 units)"));
}

// Account options that cannot be meant as given stop the start, naming the
// file and line.
TEST(SimulatorStart, AccountMistakesStopTheStart) {
    TempDir dir;
    write_file(dir.file("empty"), "");
    write_file(dir.file("comments"), "# nobody yet\n\n");
    write_file(dir.file("bad"), "# accounts\nann:pass-1\nbob\n");
    write_file(dir.file("twice"), "ann:pass-1\ncid:pass-2\nann:pass-3\n");
    write_file(dir.file("ann"), "ann:pass-1\n");
    ::mkdir(dir.file("dir").c_str(), 0700);
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // A user given twice is refused within a file, across --account and a file, and among
    // --account options. In the mixed case the message points to the file's line, although neither
    // entry is wrong by itself. The last two cases tell a path that is a directory from one that
    // does not exist.
    const Case cases[] = {
        {{"--accounts-file", dir.file("empty")}, dir.file("empty") + " is empty"},
        {{"--accounts-file", dir.file("comments")}, dir.file("comments") + " holds no accounts"},
        {{"--accounts-file", dir.file("bad")},
         dir.file("bad") + " line 3: each line needs USER:PASSWORD[:CREDITS]"},
        {{"--accounts-file", dir.file("twice")},
         dir.file("twice") + " line 3: account ann is given twice"},
        {{"--account", "ann:x", "--accounts-file", dir.file("ann")},
         dir.file("ann") + " line 1: account ann is given twice"},
        {{"--account", "ann:x", "--account", "ann:y:5"}, "--account: account ann is given twice"},
        {{"--accounts-file", dir.file("dir")},
         "cannot read " + dir.file("dir") + ": Is a directory"},
        {{"--accounts-file", dir.file("none")},
         "cannot read " + dir.file("none") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        // Port 0 lets the system choose, so the outcome cannot depend on a port that is taken; the
        // options of the case are then the only thing left to object to.
        std::vector<std::string> argv{build_path("tools/qlgate-sim"), "--port", "0"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        Outcome o = run(argv, {}, "", std::chrono::seconds(20));
        EXPECT_EQ(o.exit_code, 2) << c.message << "\n" << o.err;
        EXPECT_THAT(o.err, HasSubstr(c.message));
        // A simulator that has started prints "ready", which KillableSimulator waits for. Its
        // absence shows that the mistake was found before the start was announced.
        EXPECT_THAT(o.out, Not(HasSubstr("ready"))) << c.message;
    }
}

// Covers the uses of the program that need no running simulator. Exit code 1 stands for a
// simulator that could not be reached, 2 for arguments that are wrong in themselves.
TEST(SimulatorStart, VersionAndInjectWithoutASimulator) {
    // The text is compared up to the dot after the minor version, so a new patch number leaves the
    // test alone.
    Outcome version = run({build_path("tools/qlgate-sim"), "--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_THAT(version.out,
                HasSubstr("(library qlgate32 " + std::to_string(QLGATE32_VERSION_MAJOR) + "." +
                          std::to_string(QLGATE32_VERSION_MINOR) + "."));

    // A port nobody listens on: the URL and the system's reason.
    int port = 0;
    {
        // Started just to be given a free port. The inner scope ends this simulator before inject
        // runs, and port is declared outside so that it outlives it.
        Simulator gone({"--port", "0", "--quiet"});
        port = gone.port();
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    Outcome inject =
        run({build_path("tools/qlgate-sim"), "inject", "--sim", url, "27820000001", "hi"});
    EXPECT_EQ(inject.exit_code, 1);
    EXPECT_THAT(inject.err, HasSubstr("no answer from " + url + ": Connection refused"));
    Outcome bad_url = run(
        {build_path("tools/qlgate-sim"), "inject", "--sim", "127.0.0.1:5567", "27820000001", "hi"});
    EXPECT_EQ(bad_url.exit_code, 2);
    EXPECT_THAT(bad_url.err, HasSubstr("--sim needs http://HOST:PORT"));
}

// The status of each recipient in a report, in order.
std::vector<int> report_states(const std::string& report) {
    std::vector<int> states;
    // The first line is the header, such as 0|REPORT|2, so reading starts after its newline. Each
    // further line begins with the status and atoi stops at the '|':
    // "0|REPORT|1\n11|27820000001|..." gives {11}. The newline at the very end adds no entry, and
    // an answer without a newline gives an empty list.
    std::size_t start = report.find('\n');
    while (start != std::string::npos && start + 1 < report.size()) {
        states.push_back(std::atoi(report.c_str() + start + 1));
        start = report.find('\n', start + 1);
    }
    return states;
}

// Each number pattern runs its documented course: failed, unknown, expired
// after a delay, delayed then delivered, delivered.
TEST(SimulatorOutcomes, NumberPatternsRunTheirCourse) {
    // The delay is in milliseconds. It has to be long against the 50 ms between polls, and the
    // first poll has to come before it has passed, or a stage would be missed.
    Simulator sim({"--port", "0", "--quiet", "--delivery-delay", "1000"});
    ASSERT_EQ(post(sim.port(), p::kPathSendSms,
                   kAuth + "&message=hi&msisdn=27820000999,27820000998,27820000997,27820000996," +
                       "27820000995"),
              "0|IN_PROGRESS|1");
    // One column per recipient, in the order of the send. 997 goes 0, 64, 53 and 996 goes 0, 64,
    // 11, while 999, 998 and 995 reach their final status in the first step.
    const std::vector<int> first{0, 0, 0, 0, 0};
    const std::vector<int> middle{50, 70, 64, 64, 11};
    const std::vector<int> last{50, 70, 53, 11, 11};
    std::vector<std::vector<int>> seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<int> states =
            report_states(post(sim.port(), p::kPathReport, kAuth + "&batch_id=1"));
        // Only changes are kept, so seen becomes the list of stages however many polls fall into
        // each. If one recipient moved apart from the others and a poll caught it, that would be
        // an extra entry and the size check below would fail.
        if (seen.empty() || seen.back() != states)
            seen.push_back(states);
        if (states == last)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Polled every 50 ms, each stage (1 s, then 2 s) shows.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], first);
    EXPECT_EQ(seen[1], middle);
    EXPECT_EQ(seen[2], last);
}

// Puts the same senders through the single send and the batch send, so the two paths have to keep
// to one rule. Form and registration are separate checks with messages of their own.
TEST(SimulatorSenders, ASenderIsElevenLettersAndDigitsOrANumber) {
    // Both registered senders have the longest form allowed: 11 letters, and 16 digits after a
    // '+'. The cases below go one character further.
    Simulator sim({"--port", "0", "--quiet", "--sender-id", "demo:ABCDEFGHIJK", "--sender-id",
                   "demo:+1234567890123456"});
    const std::string rule =
        "is neither up to 11 letters and digits nor a number of up to 16 digits";
    struct Case {
        std::string sender;  // as it goes into the body
        std::string reply;
    };
    // The '+' belongs to the sender: with it the 16-digit number is registered, without it the
    // same digits are well formed but refused as not registered. 27820000000 is taken although
    // this command line does not register it. A '+' with no digits and letters outside ASCII both
    // fail the form.
    const Case cases[] = {
        {"ABCDEFGHIJK", "0|IN_PROGRESS|"},
        {"%2B1234567890123456", "0|IN_PROGRESS|"},
        {"27820000000", "0|IN_PROGRESS|"},
        {"1234567890123456", "sender '1234567890123456' is not registered"},
        {"ABCDEFGHIJKL", "24|Data validation failed. sender 'ABCDEFGHIJKL' " + rule},
        {"12345678901234567", "sender '12345678901234567' " + rule},
        {"A%20B", "sender 'A B' " + rule},
        {"A%26B", "sender 'A&B' " + rule},
        {"%2B", "sender '+' " + rule},
        {"Gr%c3%bc%c3%9f", "sender 'Gr\xc3\xbc\xc3\x9f' " + rule},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(
            post(sim.port(), p::kPathSendSms,
                 kAuth + "&repliable=0&sender=" + c.sender + "&message=hi&msisdn=27820000001"),
            HasSubstr(c.reply))
            << c.sender;
        EXPECT_THAT(post(sim.port(), p::kPathSendBatch,
                         kAuth + "&repliable=0&sender=" + c.sender +
                             "&batch_data=msisdn,message\n\"27820000001\",\"hi\"\n"),
                    HasSubstr(c.reply))
            << c.sender;
    }
}

// POST /sim/reset puts back what the command line set up, and nothing else.
TEST(SimulatorReset, ResetReturnsToTheStart) {
    // The command line's message becomes number 1 of the inbox, which is why the one injected over
    // HTTP below is answered with 2.
    Simulator sim({"--port", "0", "--quiet", "--account", "demo:demo-pass:20", "--voucher", "V-5:5",
                   "--inject", "27820000050:waiting"});
    const std::string batch = kAuth + "&batch_data=msisdn,message\n\"27820000001\",\"hi\"\n";
    // One recipient costs one credit, leaving 19; the voucher of 5 then makes the 24 in the next
    // check. The account has therefore moved in both directions before the reset.
    ASSERT_EQ(post(sim.port(), p::kPathSendBatch, batch + "&stop_dup_id=9"), "0|IN_PROGRESS|1");
    ASSERT_EQ(post(sim.port(), p::kPathVoucherClaim, kAuth + "&voucher_id=V-5"),
              "0|VOUCHER_CLAIMED|24");
    httplib::Client client("127.0.0.1", sim.port());
    ASSERT_THAT(client.Post("/sim/inject", "from=27820000051&text=later", kForm)->body,
                HasSubstr("0|INJECTED|2"));

    httplib::Result reset = client.Post("/sim/reset", "", kForm);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->body, "0|RESET|1");
    // 20.00 again means that the charge and the voucher's credits are both undone.
    EXPECT_EQ(post(sim.port(), p::kPathCredits, kAuth), "20.00");
    EXPECT_EQ(client.Get("/sim/submissions")->body, "0|SUBMISSIONS|0\n");
    EXPECT_THAT(post(sim.port(), p::kPathReport, kAuth + "&batch_id=1"),
                HasSubstr("unknown batch_id 1"));
    // Reading from id 0 asks for the whole inbox. The message from the command line is back as
    // number 1, and the one injected while running is gone.
    std::string inbox = post(sim.port(), p::kPathInbox, kAuth + "&last_retrieved_id=0");
    EXPECT_THAT(inbox, HasSubstr("0|INBOX|1\n1|27820000050|waiting|"));
    // The same stop_dup_id is a new submission again, numbered from 1.
    EXPECT_EQ(post(sim.port(), p::kPathSendBatch, batch + "&stop_dup_id=9"), "0|IN_PROGRESS|1");
    EXPECT_EQ(post(sim.port(), p::kPathVoucherClaim, kAuth + "&voucher_id=V-5"),
              "0|VOUCHER_CLAIMED|24");
    // A plain GET must not reset anything, so that opening the address in a browser does no harm;
    // only POST is routed there.
    EXPECT_EQ(client.Get("/sim/reset")->status, 404);
}

// Asks for the credits as a probe of whether gateway requests get through. The enquiry leaves the
// balance as it was, so tests can repeat it freely, and a short timeout turns a stalled request
// into -1.
int credits_status(int port, int read_timeout_seconds = 20) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(read_timeout_seconds);
    httplib::Result result = client.Post(p::kPathCredits, kAuth, kForm);
    return result ? result->status : -1;  // -1: no answer
}

// Replaces the whole set of faults rather than adding to it: after drop=1, sending delay=300 gives
// answers again, and an empty body clears all faults. A refused field comes back as text in the
// answer.
std::string set_faults(int port, const std::string& fields) {
    httplib::Client client("127.0.0.1", port);
    httplib::Result result = client.Post("/sim/faults", fields, kForm);
    return result ? result->body : "no answer";
}

// Faults from the command line and from /sim/faults hit the gateway paths
// and leave the control paths alone.
TEST(SimulatorFaults, StatusDelayDropAndPathFilter) {
    Simulator sim({"--port", "0", "--fail-status", "503"});
    httplib::Client client("127.0.0.1", sim.port());
    httplib::Result refused = client.Post(p::kPathCredits, kAuth, kForm);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(client.Get("/sim/submissions")->status, 200);
    EXPECT_THAT(set_faults(sim.port(), ""), HasSubstr("0|FAULTS|0\n"));
    EXPECT_EQ(credits_status(sim.port()), 200);

    EXPECT_THAT(set_faults(sim.port(), "status=500&path=" + std::string(p::kPathSendSms)),
                HasSubstr("0|FAULTS|1\nstatus=500&"));
    EXPECT_EQ(credits_status(sim.port()), 200);
    EXPECT_EQ(client.Post(p::kPathSendSms, kAuth + "&message=hi&msisdn=27820000001", kForm)->status,
              500);

    // A dropped connection gives no answer at all; nothing was charged.
    set_faults(sim.port(), "drop=1");
    httplib::Result dropped =
        client.Post(p::kPathSendSms, kAuth + "&message=hi&msisdn=27820000001", kForm);
    EXPECT_FALSE(dropped);
    set_faults(sim.port(), "delay=300");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(credits_status(sim.port()), 200);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

    struct Bad {
        const char* fields;
        const char* reason;
    };
    const Bad bad[] = {{"status=200", "status must be 300 to 599"},
                       {"delay=-1", "delay must be 0 to 600000"},
                       {"drop=yes", "drop must be 0 or 1"},
                       {"drop_reply=2", "drop_reply must be 0 or 1"},
                       {"path=eapi", "path must start with /"}};
    for (const Bad& b : bad)
        EXPECT_THAT(set_faults(sim.port(), b.fields), HasSubstr(b.reason)) << b.fields;
    Outcome option = run({build_path("tools/qlgate-sim"), "--fail-status", "99"});
    EXPECT_EQ(option.exit_code, 2);
    EXPECT_THAT(option.err, HasSubstr("--fail-status must be 300 to 599"));

    sim.stop();
    EXPECT_THAT(sim.log(), HasSubstr("-> 503 (fault)"));
    EXPECT_THAT(sim.log(), HasSubstr("-> dropped (fault)"));
}

// A reply lost after the submission was recorded: the library's call fails
// with a code that leaves open whether the gateway took it, and the re-send
// of the same record (same stop_dup_id) gets the first reply back, so the
// simulator holds one submission, charged once.
TEST(SimulatorFaults, ADroppedReplyKeepsTheSubmissionAndTheReSendMakesNoSecond) {
    Simulator sim({"--port", "0", "--drop-reply"});
    httplib::Client client("127.0.0.1", sim.port());
    EXPECT_THAT(client.Get("/sim/faults")->body,
                HasSubstr("0|FAULTS|1\nstatus=0&delay=0&drop=0&drop_reply=1&stall=0&"));

    test::Records records("127.0.0.1", sim.port(), 256, "demo", "demo-pass");
    const std::string recipients = "27820000001,27820000002";
    SMSAPI_MESSAGEINFO message;
    smsapi_initialize_defaults(&message, sizeof message);
    message.msisdn = recipients.c_str();
    test::set_text(message.message, "once only");
    message.stop_dup_id = 4242;
    SMSAPI_BATCHITEM items[2] = {};
    test::set_text(items[0].msisdn, "27820000003");
    test::set_text(items[0].message, "first");
    test::set_text(items[1].msisdn, "27820000004");
    test::set_text(items[1].message, "second");
    SMSAPI_BATCHINFO batch;
    smsapi_initialize_defaults(&batch, sizeof batch);
    batch.items = items;
    batch.item_count = 2;
    batch.stop_dup_id = 4243;

    struct Case {
        const char* kind;
        std::function<SMSAPI_BOOL()> send;
        const char* listed;  // its line in /sim/submissions
    };
    const Case cases[] = {
        {"single",
         [&] {
             return smsapi_sendsms(&records.network, &records.account, &message, &records.response);
         },
         "1|demo|single|4242|2|2\n"},
        {"batch",
         [&] {
             return smsapi_sendbatch(&records.network, &records.account, &batch, &records.response);
         },
         "2|demo|batch|4243|2|2\n"},
    };
    std::string listed;
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        set_faults(sim.port(), "drop_reply=1");
        records.resize_buffer(256);
        EXPECT_EQ(c.send(), 0);
        // 12152 when the connection was new (nothing came back), 12031 when a
        // kept one died under the written request; qlgate advises a re-send
        // after either.
        EXPECT_THAT(records.response.result_code, ::testing::AnyOf(12152, 12031));
        listed += c.listed;
        ++count;
        const std::string held = "0|SUBMISSIONS|" + std::to_string(count) + "\n" + listed;
        EXPECT_EQ(client.Get("/sim/submissions")->body, held);

        set_faults(sim.port(), "");
        records.resize_buffer(256);
        EXPECT_EQ(c.send(), 1);
        EXPECT_EQ(records.text(), "0|IN_PROGRESS|" + std::to_string(count));
        EXPECT_EQ(client.Get("/sim/submissions")->body, held);
    }
    EXPECT_EQ(post(sim.port(), p::kPathCredits, kAuth), "96.00");

    sim.stop();
    EXPECT_THAT(sim.log(), HasSubstr("-> reply dropped \"0|IN_PROGRESS|1\" (fault)"));
}

// A stalled request gets no answer until the faults change; then it is
// answered as usual.
TEST(SimulatorFaults, AStallHoldsTheRequestUntilReleased) {
    Simulator sim({"--port", "0", "--quiet", "--stall"});
    // With a read timeout of one second the stalled request gives -1, which proves the stall
    // before the second request is sent.
    EXPECT_EQ(credits_status(sim.port(), 1), -1);
    int held = 0;
    // The thread writes held and the test reads it after join(), so the two do not touch it at the
    // same time. The 30 seconds leave ample time for the release to come first.
    std::thread waiting([&] { held = credits_status(sim.port(), 30); });
    // The first request showed the stall; this one is let go by a change of the faults.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The control path is answered while a gateway request is held; otherwise nothing could
    // release the stall.
    EXPECT_THAT(set_faults(sim.port(), ""), HasSubstr("0|FAULTS|0"));
    waiting.join();
    EXPECT_EQ(held, 200);
}

// One request in N fails, the same ones for the same seed; reset brings back
// the command line's faults.
TEST(SimulatorFaults, OneInNWithASeedRepeats) {
    // Records 40 requests as a string, '.' for an answer of 200 and 'x' for anything else. They go
    // out one after the other, so position i is the i-th request and two runs can be compared
    // directly.
    auto pattern = [](int port) {
        std::string seen;
        for (int i = 0; i < 40; ++i)
            seen += credits_status(port) == 200 ? '.' : 'x';
        return seen;
    };
    std::string first, second;
    {
        Simulator sim({"--port", "0", "--quiet", "--fail-one-in", "3", "--seed", "42"});
        first = pattern(sim.port());
        httplib::Client client("127.0.0.1", sim.port());
        // Besides restoring the faults, the reset has to start the random sequence afresh. If it
        // merely went on, the next 40 requests would show a different part of it.
        ASSERT_EQ(client.Post("/sim/reset", "", kForm)->body, "0|RESET|1");
        EXPECT_EQ(pattern(sim.port()), first);
    }
    {
        Simulator sim({"--port", "0", "--quiet"});
        EXPECT_EQ(pattern(sim.port()), std::string(40, '.'));
        // The 40 undisturbed requests before this must not shift the pattern: the sequence begins
        // when the seed is set, whether on the command line or over HTTP.
        set_faults(sim.port(), "one_in=3&seed=42");
        second = pattern(sim.port());
    }
    EXPECT_EQ(first, second);
    // Equal strings would prove little if all requests failed or none did, so the pattern must
    // hold both marks.
    EXPECT_NE(first.find('x'), std::string::npos) << first;
    EXPECT_NE(first.find('.'), std::string::npos) << first;
}

// Five requests in quick succession use up the limit and the sixth is refused, with a Retry-After
// header telling the client how many seconds to wait.
TEST(SimulatorFaults, ARateLimitAnswers429) {
    Simulator sim({"--port", "0", "--quiet", "--rate-limit", "5"});
    httplib::Client client("127.0.0.1", sim.port());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(client.Post(p::kPathCredits, kAuth, kForm)->status, 200) << i;
    httplib::Result limited = client.Post(p::kPathCredits, kAuth, kForm);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(limited->get_header_value("Retry-After"), "1");
}

// The page's control forms post to the same paths as scripts: a post that
// says it comes from the page goes back to it with the answer; a post that a
// browser sends from another site's page is refused, whatever it asks.
TEST(SimulatorPage, ControlFormsComeBackToThePageAndOtherSitesAreRefused) {
    Simulator sim({"--port", "0", "--quiet"});
    const std::string own = "127.0.0.1:" + std::to_string(sim.port());
    httplib::Client client("127.0.0.1", sim.port());
    struct Case {
        std::string origin;  // "" for none, as scripts send
        std::string host;    // "" for the client's own Host header
        const char* fields;
        int status;
        const char* body;      // its start, for 200
        const char* location;  // for 303
    };
    const std::string self = "http://" + own;
    const std::string rebound = "rebound.example:" + std::to_string(sim.port());
    const Case cases[] = {
        {"", "", "stall=1", 200, "0|FAULTS|1\nstatus=0&delay=0&drop=0&drop_reply=0&stall=1&", ""},
        {self, "", "delay=5&from_page=1", 303, "", "/?answer=0|FAULTS|1"},
        {self, "", "status=200&from_page=1", 303, "", "/?answer=24|"},
        {"http://attacker.example", "", "drop=1", 200, "24|", ""},
        {"null", "", "drop=1&from_page=1", 303, "", "/?answer=24|"},
        // A name that a foreign site can make point at 127.0.0.1 is no loopback name.
        {"http://" + rebound, rebound, "drop=1", 200, "24|", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin + " " + c.fields);
        httplib::Headers headers;
        if (!c.origin.empty())
            headers.emplace("Origin", c.origin);
        if (!c.host.empty())
            headers.emplace("Host", c.host);
        httplib::Result r = client.Post("/sim/faults", headers, c.fields, kForm);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        // The client hands the Location over decoded.
        if (c.status == 303)
            EXPECT_THAT(r->get_header_value("Location"), ::testing::StartsWith(c.location));
        else
            EXPECT_THAT(r->body, ::testing::StartsWith(c.body));
    }
    // None of the refused ones changed the faults.
    EXPECT_THAT(client.Get("/sim/faults")->body, HasSubstr("&delay=5&drop=0&"));
    httplib::Result page = client.Get("/?answer=%3Cb%3Eanswer%3C%2Fb%3E");
    ASSERT_TRUE(page);
    EXPECT_THAT(page->body, HasSubstr("<code id=\"answer\">&lt;b&gt;answer&lt;/b&gt;</code>"));
    EXPECT_THAT(page->body, HasSubstr("<form method=\"post\" action=\"/sim/inject\""));
    EXPECT_THAT(page->body, HasSubstr("POST /sim/faults user=- -&gt; 303"));
}

// A flag takes no value, as in qlgate: --drop=0 would otherwise set the fault.
TEST(SimulatorStart, AFlagGivenAValueIsRefused) {
    for (const char* option : {"--drop=0", "--quiet=1"}) {
        Outcome o = run({build_path("tools/qlgate-sim"), "--port", "0", option});
        EXPECT_EQ(o.exit_code, 2) << option;
        EXPECT_THAT(o.err, HasSubstr(std::string(option).substr(0, std::string(option).find('=')) +
                                     " takes no value"));
    }
}

// A qlgate-sim that a test can kill outright (SIGKILL), to show what a state
// file holds when the process gets no chance to clean up.
class KillableSimulator {
  public:
    // Starts the program with its output going to files and polls them until it is ready, so the
    // port is valid once the constructor returns. If that takes more than 20 seconds it throws
    // with the program's error output.
    explicit KillableSimulator(std::vector<std::string> options) {
        std::vector<std::string> argv{build_path("tools/qlgate-sim"), "--port", "0", "--quiet"};
        argv.insert(argv.end(), options.begin(), options.end());
        write_file(dir_.file("in"), "");
        pid_ = spawn(argv, {}, dir_.file("in"), dir_.file("out"), dir_.file("err"));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::smatch match;
        std::regex listening("listening on http://127.0.0.1:([0-9]+)");
        for (;;) {
            std::string out = read_file(dir_.file("out"));
            // Both texts are required, as the file may be read while it is still being written.
            // The match points into out, so the port is taken from it before out goes out of
            // scope.
            if (out.find("ready") != std::string::npos &&
                std::regex_search(out, match, listening)) {
                port_ = std::stoi(match[1]);
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                throw std::runtime_error("qlgate-sim did not start: " +
                                         read_file(dir_.file("err")));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Runs before the members are destroyed, so the process has been dealt with when dir_, which
    // holds its output files, goes.
    ~KillableSimulator() { kill(); }
    // May be called more than once: a test kills early and the destructor calls it again. Setting
    // pid_ to -1 makes the second call do nothing, which matters because the system may have given
    // the old process id to another process.
    void kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        bool timed_out = false;
        // SIGKILL takes effect after the call returns, so the process is waited for here. The next
        // simulator on the same state file would otherwise risk finding it in use.
        wait_for(pid_, std::chrono::seconds(10), timed_out);
        pid_ = -1;
    }
    int port() const { return port_; }
    std::string err() const { return read_file(dir_.file("err")); }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Accounts, submissions, vouchers and inbox survive a restart, also one by
// SIGKILL right after the reply; the passwords are kept as salted hashes.
TEST(SimulatorState, AStateFileKeepsEverythingAcrossRestarts) {
    TempDir dir;
    const std::string state = dir.file("sim.db");
    const std::string ann = "username=ann&password=Secret-pw1";
    // Sent once before the kill and once after it. The fixed stop_dup_id lets the second one be
    // recognised as a repeat.
    const std::string single = ann + "&stop_dup_id=5&message=hi&msisdn=27820000001,27820000999";
    {
        // Two recipients cost 2 of the 50 credits, also the one whose number ends in 999 and
        // fails; the voucher adds 5, hence 53. With a delivery delay of 0 the final status is
        // there without waiting.
        KillableSimulator sim({"--state", state, "--account", "ann:Secret-pw1:50", "--voucher",
                               "V-5:5", "--inject", "ann@27820000050:waiting", "--delivery-delay",
                               "0"});
        ASSERT_EQ(post(sim.port(), p::kPathSendSms, single), "0|IN_PROGRESS|1");
        ASSERT_EQ(post(sim.port(), p::kPathVoucherClaim, ann + "&voucher_id=V-5"),
                  "0|VOUCHER_CLAIMED|53");
        ASSERT_EQ(
            post(sim.port(), p::kPathLoginSession, "login_username=ann&login_password=Secret-pw1"),
            "0|SESSION|1");
        httplib::Client client("127.0.0.1", sim.port());
        ASSERT_THAT(
            client.Post("/sim/inject", "username=ann&from=27820000001&text=yes", kForm)->body,
            HasSubstr("0|INJECTED|2"));
        // Nothing stands between the last reply and the kill, so whatever a reply confirms must
        // already be in the file when it is sent.
        sim.kill();
    }
    struct stat info {};
    ASSERT_EQ(::stat(state.c_str(), &info), 0);
    // Masking with 0777 leaves the permission bits: the file may be read and written by its owner
    // and by nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(state).find("Secret-pw1"), std::string::npos);

    // Started again without the account options: the state's own accounts.
    KillableSimulator sim({"--state", state});
    EXPECT_THAT(sim.err(), HasSubstr("state from " + state + ": 1 account(s), 1 submission(s), 2"));
    EXPECT_EQ(post(sim.port(), p::kPathCredits, "username=ann&password=wrong"),
              "23|Authentication failure - check your username and password");
    // Neither the charge nor the voucher is lost or applied twice by reading the state back.
    EXPECT_EQ(post(sim.port(), p::kPathCredits, ann), "53.00");
    EXPECT_THAT(post(sim.port(), p::kPathReport, ann + "&batch_id=1"),
                HasSubstr("0|REPORT|2\n11|27820000001|Delivered to mobile|"));
    EXPECT_EQ(post(sim.port(), p::kPathSendSms, single), "0|IN_PROGRESS|1");  // a repeat
    EXPECT_THAT(post(sim.port(), p::kPathVoucherClaim, ann + "&voucher_id=V-5"),
                HasSubstr("already claimed"));
    std::string inbox = post(sim.port(), p::kPathInbox, ann + "&last_retrieved_id=0");
    EXPECT_THAT(inbox, HasSubstr("0|INBOX|2\n1|27820000050|waiting|"));
    EXPECT_THAT(inbox, HasSubstr("\n2|27820000001|yes|"));
    // The injected message came from a number that batch 1 had been sent to, so it was tied to
    // that batch, and the link is kept in the state as well.
    EXPECT_THAT(inbox, HasSubstr("|30000|1\n"));  // the reply to batch 1
    // The next number is 2, so the count goes on from the file and the repeat above used none up.
    // The sessions below continue in the same way.
    EXPECT_EQ(post(sim.port(), p::kPathSendSms, ann + "&message=again&msisdn=27820000002"),
              "0|IN_PROGRESS|2");
    EXPECT_EQ(
        post(sim.port(), p::kPathLoginSession, "login_username=ann&login_password=Secret-pw1"),
        "0|SESSION|2");

    // One simulator a state file.
    Outcome second = run({build_path("tools/qlgate-sim"), "--port", "0", "--state", state}, {}, "",
                         std::chrono::seconds(20));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_THAT(second.err, HasSubstr("in use by another qlgate-sim"));

    // Reset goes back to the command line's start, here the demo account.
    httplib::Client client("127.0.0.1", sim.port());
    // This simulator was started without account options, so its start is the demo account with
    // 100 credits and ann disappears. The reset must reach the file too, since the next simulator
    // is given nothing else.
    ASSERT_EQ(client.Post("/sim/reset", "", kForm)->body, "0|RESET|1");
    sim.kill();
    KillableSimulator after({"--state", state});
    EXPECT_EQ(post(after.port(), p::kPathCredits, kAuth), "100.00");
    EXPECT_EQ(post(after.port(), p::kPathCredits, ann),
              "23|Authentication failure - check your username and password");
}

// A state file that does not exist yet is no mistake, as the test above begins with one; a missing
// directory is. Both cases end with exit code 1, not the 2 used for wrong options.
TEST(SimulatorState, AFileThatIsNoStateIsRefused) {
    TempDir dir;
    write_file(dir.file("text"), "just some text, long enough to be no database header at all\n");
    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("text"), dir.file("text") + ": file is not a database"},
        {dir.file("none/sim.db"), "cannot open " + dir.file("none/sim.db") + ": No such file"},
    };
    for (const Case& c : cases) {
        Outcome o = run({build_path("tools/qlgate-sim"), "--port", "0", "--state", c.file}, {}, "",
                        std::chrono::seconds(20));
        EXPECT_EQ(o.exit_code, 1) << c.file;
        EXPECT_THAT(o.err, HasSubstr(c.message));
    }
}

// A receiver of callbacks on a loopback port of the test's own.
class CallbackReceiver {
  public:
    CallbackReceiver() {
        // httplib runs the handler on its own threads, so the list is shared with the waiting test
        // and guarded by the mutex. The parameters are stored already decoded.
        server_.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            posts_.push_back(req.params);
            res.set_content("ok", "text/plain");
        });
        // Binding happens here rather than in the thread, so port() is valid when the constructor
        // returns, and a connection made before the loop runs waits in the system's queue.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~CallbackReceiver() {
        // stop() makes the listening loop return, and join() would wait for ever without it. After
        // the join nothing uses the mutex or the list any more, so they can be destroyed.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    // Waits until `count` POSTs arrived (at most `limit`); all of them.
    std::vector<httplib::Params> wait_for(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Returns a copy made under the lock. When time runs out it returns what has
                // arrived instead of failing, so the caller has to check the size; it can also
                // hold more than count.
                if (posts_.size() >= count || std::chrono::steady_clock::now() >= deadline)
                    return posts_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<httplib::Params> posts_;
};

// A missing field reads as "(none)", so a failed comparison tells it apart from one that was sent
// empty.
std::string field(const httplib::Params& params, const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? "(none)" : it->second;
}

// One POST per state change of each recipient, and one per inbound message.
TEST(SimulatorCallbacks, StateChangesAndInboundMessagesArePosted) {
    // Declared before the simulator and therefore destroyed after it, so there is someone to take
    // the callbacks for as long as the simulator runs.
    CallbackReceiver receiver;
    Simulator sim({"--port", "0", "--quiet", "--delivery-delay", "200", "--callback",
                   "http://127.0.0.1:" + std::to_string(receiver.port()) + "/hook"});
    ASSERT_EQ(
        post(sim.port(), p::kPathSendSms, kAuth + "&message=hi&msisdn=27820000001,%2B27820000996"),
        "0|IN_PROGRESS|1");
    httplib::Client client("127.0.0.1", sim.port());
    ASSERT_THAT(client.Post("/sim/inject", "from=27820000001&text=Yes+%26+thanks", kForm)->body,
                HasSubstr("0|INJECTED|1"));
    // Scheduled two seconds ahead (whole seconds of local time): it is posted
    // when it starts, then when it is delivered.
    std::time_t later = std::time(nullptr) + 2;
    std::tm local{};
    localtime_r(&later, &local);
    char send_time[32];
    // The doubled %% writes a literal percent sign, so the blank between date and time comes out
    // encoded, as in 2030-01-02%2003:04:05. That is 21 characters, well within the buffer.
    std::strftime(send_time, sizeof send_time, "%Y-%m-%d%%20%H:%M:%S", &local);
    ASSERT_EQ(post(sim.port(), p::kPathSendSms,
                   kAuth + "&message=later&msisdn=27820000002&send_time=" + send_time),
              "1|SCHEDULED|2");

    // Six are due: one for the first number, two for the one ending in 996 (delayed, then
    // delivered), one for the inbound message, and two for the scheduled text (started, then
    // delivered). The starting status 0 of the unscheduled send is not posted.
    std::vector<httplib::Params> posts = receiver.wait_for(6);
    ASSERT_EQ(posts.size(), 6u);
    std::vector<std::string> reports;
    for (const httplib::Params& post : posts) {
        // The inbound message is checked on its own and left out of the list, because its place
        // among the reports depends on timing. Its reply_to is 1, as its sender was a recipient of
        // batch 1.
        if (field(post, "type") == "inbox") {
            EXPECT_EQ(field(post, "text"), "Yes & thanks");
            EXPECT_EQ(field(post, "from"), "27820000001");
            EXPECT_EQ(field(post, "reply_to"), "1");
            EXPECT_EQ(field(post, "username"), "demo");
            continue;
        }
        EXPECT_EQ(field(post, "type"), "report");
        reports.push_back(field(post, "batch_id") + ":" + field(post, "ref") + " " +
                          field(post, "msisdn") + " " + field(post, "status") + " " +
                          field(post, "status_text"));
    }
    // Compared in order of arrival. The ref is the batch id and the recipient's place counted from
    // 1, so 1.2 is the second number of batch 1, whose encoded '+' is kept in the callback.
    EXPECT_THAT(reports,
                ::testing::ElementsAre(
                    "1:1.1 27820000001 11 Delivered to mobile",
                    "1:1.2 +27820000996 64 Delivery to phone delayed. Phone possibly "
                    "switched off or out of range. Will retry later.",
                    "1:1.2 +27820000996 11 Delivered to mobile", "2:2.1 27820000002 0 In progress",
                    "2:2.1 27820000002 11 Delivered to mobile"));
    // Nothing more comes, within twice the course of the slowest number.
    EXPECT_EQ(receiver.wait_for(7, std::chrono::milliseconds(1200)).size(), 6u);
}

// Port 9 needs no listener: starting does not depend on the receiver being there, as nothing is
// sent until a message changes state or comes in.
TEST(SimulatorCallbacks, TheCallbackHostIsLoopbackUnlessAllowed) {
    struct Case {
        std::vector<std::string> options;
        int exit_code;  // -1: it starts
        const char* message;
    };
    const Case cases[] = {
        {{"--callback", "http://localhost:9/hook"}, -1, ""},
        {{"--callback", "http://[::1]:9/"}, -1, ""},
        {{"--callback", "http://127.example.net/"}, 2, "--callback must name a loopback address"},
        {{"--callback", "http://192.0.2.1:9/"}, 2, "--callback-any-host allows others"},
        {{"--callback", "http://192.0.2.1:9/", "--callback-any-host"}, -1, ""},
        {{"--callback", "ftp://127.0.0.1/"}, 2, "--callback needs http://HOST[:PORT][/PATH]"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options{"--port", "0", "--quiet"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        // Cases that start have no exit code to wait for, so they are run through Simulator, whose
        // destructor ends them; the others run to their end below.
        if (c.exit_code == -1) {
            Simulator sim(options);  // throws when it does not start
            EXPECT_GT(sim.port(), 0);
            continue;
        }
        std::vector<std::string> argv{build_path("tools/qlgate-sim")};
        argv.insert(argv.end(), options.begin(), options.end());
        Outcome o = run(argv, {}, "", std::chrono::seconds(20));
        // Element 1 of the options is the callback URL, which names the case; every case therefore
        // needs the option and its value first.
        EXPECT_EQ(o.exit_code, c.exit_code) << c.options[1];
        EXPECT_THAT(o.err, HasSubstr(c.message)) << c.options[1];
    }
}

// Every option that --help names is described in docs/simulator.md, as are
// the control endpoints and the test numbers.
// A client's connection to 127.0.0.1:port, closed when it goes.
class RawConnection {
  public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send_all(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }
    // Reads until the answer's head and its Content-Length of body are in,
    // or the server closes the connection (true), or 10 s pass (a hang guard).
    bool read_answer(std::string& answer) {
        for (;;) {
            std::size_t head_end = answer.find("\r\n\r\n");
            std::smatch length;
            static const std::regex content_length("Content-Length: ([0-9]+)", std::regex::icase);
            std::string head = answer.substr(0, head_end);
            if (head_end != std::string::npos && std::regex_search(head, length, content_length) &&
                answer.size() >= head_end + 4 + std::stoul(length[1])) {
                return false;
            }
            if (read_some(answer) <= 0)
                return true;
        }
    }
    // True when the server closes the connection within the hang guard.
    bool closed_by_server() {
        std::string rest;
        return read_some(rest) == 0;
    }
    bool readable_within(int ms) {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, ms) == 1;
    }

  private:
    // -1 after 10 s without a byte.
    ssize_t read_some(std::string& into) {
        if (!readable_within(10000))
            return -1;
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0)
            into.append(buffer, static_cast<std::size_t>(n));
        return n;
    }
    int fd_;
};

// The simulator stops without waiting out the keep-alive time (2 s) of a
// kept connection, and an answer it is still writing then goes out whole.
TEST(SimulatorStop, KeptConnectionsEndAtOnceAndAnAnswerInFlightGoesOut) {
    constexpr auto kKeepAlive = std::chrono::seconds(2);
    Simulator sim({"--port", "0", "--quiet"});
    RawConnection kept(sim.port());
    std::string answer;
    kept.send_all("GET /sim/faults HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_FALSE(kept.read_answer(answer)) << answer;
    auto answered = std::chrono::steady_clock::now();

    // An answer of 16 MiB (the number it refuses, quoted), far past what the
    // sockets buffer: the simulator is still writing it when the stop comes.
    const std::string number(16 * 1024 * 1024, '1');
    const std::string body = kAuth + "&message=hi&msisdn=" + number;
    RawConnection slow(sim.port());
    slow.send_all(std::string("POST ") + p::kPathSendSms + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                  "Content-Type: " + kForm + "\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);
    ASSERT_TRUE(slow.readable_within(10000));

    // The kept connection's end shows the stop under way; only then is the
    // large answer read.
    sim.request_stop();
    EXPECT_TRUE(kept.closed_by_server());
    auto closed = std::chrono::steady_clock::now();
    EXPECT_LT(closed - answered, kKeepAlive / 2) << "closed by the keep-alive time, not the stop";
    std::string large;
    EXPECT_FALSE(slow.read_answer(large)) << "cut after " << large.size() << " bytes";
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_THAT(large.substr(0, 200), HasSubstr("24|Data validation failed. msisdn '111"));
    EXPECT_THAT(large.substr(large.size() - 50), HasSubstr("1' is not a number"));
}

// Every option that --help names is described in docs/simulator.md, as are
// the control endpoints and the test numbers.
TEST(SimulatorDocs, EveryOptionOfTheHelpIsDocumented) {
    Outcome help = run({build_path("tools/qlgate-sim"), "--help"});
    ASSERT_EQ(help.exit_code, 0);
    const std::string docs = read_file(std::string(QLGATE32_SOURCE_DIR) + "/docs/simulator.md");
    ASSERT_FALSE(docs.empty());
    // Takes option names from anywhere in the help text, and the set drops repeats. Adding an
    // option to the help is thus enough to make this test ask for its description.
    std::regex option("--[a-z][a-z-]*");
    std::set<std::string> options;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it)
        options.insert(it->str());
    // Guards the test itself: if the help changed its form and nothing matched, the loop below
    // would have nothing to check and would pass.
    EXPECT_GT(options.size(), 20u);
    // Gathered rather than checked one by one, so a single failure lists everything that is still
    // to be described.
    std::vector<std::string> missing;
    for (const std::string& name : options) {
        // The name is looked for after an opening backtick but without a closing one, so an option
        // shown together with its value counts as well.
        if (docs.find("`" + name) == std::string::npos)
            missing.push_back(name);
    }
    for (const char* part : {"/sim/inject", "/sim/reset", "/sim/faults", "/sim/submissions",
                             "`999`", "`998`", "`997`", "`996`", "## Exit codes"}) {
        if (docs.find(part) == std::string::npos)
            missing.push_back(part);
    }
    EXPECT_THAT(missing, ::testing::IsEmpty()) << "not in docs/simulator.md";
}

}  // namespace
}  // namespace qlgate::e2e
