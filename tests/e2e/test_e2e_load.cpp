// 32 clients sending to one qlgate-sim at the same moment: every submission
// arrives once, gets its own batch id and is charged once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_tools.h"
#include "support/records.h"

namespace qlgate::e2e {
namespace {

// Both tests flood one simulator and then compare independent views of the result: what each
// client was told, what the simulator lists as submissions, and what is left of the balance. The
// first uses library calls from threads released together by StartGate, 32 x 4 = 128 sends in all.
// The second starts 32 separate qlgate processes with one send each. A lost, doubled or mixed-up
// submission makes at least one of the views disagree.
constexpr int kClients = 32;
constexpr int kSendsEach = 4;
constexpr char kUser[] = "load";
constexpr char kPassword[] = "load-pass";
constexpr int kCredits = 100000;

// Holds every thread until all are ready, then lets them go together.
class StartGate {
  public:
    // The count must equal the number of threads that will arrive. With fewer arrivals, those
    // already waiting would never be released.
    explicit StartGate(int count) : waiting_(count) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The counter changes only under the mutex. The last thread wakes the others and then
        // passes its own wait at once, since the condition already holds.
        if (--waiting_ == 0)
            cv_.notify_all();
        // The condition is checked again after each wake-up, so a spurious one lets nobody through
        // early.
        cv_.wait(lock, [this] { return waiting_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_;
};

struct Listed {
    int32_t batch_id;
    int32_t stop_dup_id;
};

// The simulator's own list of submissions: batch_id|user|kind|stop_dup_id|recipients|credits.
std::vector<Listed> submissions(int port) {
    httplib::Client client("127.0.0.1", port);
    httplib::Result result = client.Get("/sim/submissions");
    std::vector<Listed> listed;
    // A failed request gives an empty list, which the callers notice through their size checks.
    if (!result)
        return listed;
    std::istringstream in(result->body);
    std::string line;
    // The heading has to be consumed first so that the loop sees only submission lines.
    std::getline(in, line);  // 0|SUBMISSIONS|<count>
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '|');)
            fields.push_back(field);
        // A line without exactly six fields is left out, so it shows up as a count that is too
        // low. The batch id is field 0 and the stop_dup_id field 3.
        if (fields.size() == 6)
            listed.push_back({std::stoi(fields[0]), std::stoi(fields[3])});
    }
    return listed;
}

std::string balance(int port) {
    test::Records records("127.0.0.1", port, 64, kUser, kPassword);
    // The return value is not looked at; callers compare the text, so a failed call shows up as a
    // wrong balance.
    smsapi_getcredits(&records.network, &records.account, &records.response);
    return records.text();
}

std::vector<std::string> simulator_options() {
    // Port 0 lets the system choose a free port, which the tests then read from sim.port(). The
    // account argument becomes "load:load-pass:100000".
    return {"--port", "0", "--quiet", "--account",
            std::string(kUser) + ":" + kPassword + ":" + std::to_string(kCredits)};
}

TEST(SimulatorLoad, ThirtyTwoLibraryClientsAtOnce) {
    Simulator sim(simulator_options());
    StartGate gate(kClients);
    // All 32 slots exist before any thread starts, and thread c touches only replies[c], so the
    // threads need no lock.
    std::vector<std::vector<std::string>> replies(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // c is copied because the loop goes on changing it. The rest is captured by reference and
        // outlives the threads, which are joined before any of it is read.
        clients.emplace_back([&, c] {
            test::Records records("127.0.0.1", sim.port(), 256, kUser, kPassword);
            // The records are set up before the gate, so the threads are released straight into
            // their first send.
            gate.arrive_and_wait();
            for (int k = 0; k < kSendsEach; ++k) {
                SMSAPI_MESSAGEINFO message;
                smsapi_initialize_defaults(&message, sizeof message);
                // Each client has a block of 100 numbers: client 31 with k = 3 gives 1000000 +
                // 3103, hence 27831003103. No number repeats while kSendsEach stays at 100 or
                // below.
                std::string number = "2783" + std::to_string(1000000 + c * 100 + k);
                // msisdn points into number, which therefore has to stay alive and unchanged until
                // the send returns.
                message.msisdn = number.c_str();
                test::set_text(message.message, "load " + std::to_string(c));
                // The ids are distinct across all clients and start at 1; client 31 with k = 3
                // uses 31004.
                message.stop_dup_id = static_cast<uint32_t>(c * 1000 + k + 1);
                records.resize_buffer(256);
                smsapi_sendsms(&records.network, &records.account, &message, &records.response);
                // Results are stored as text and judged after the join, on the main thread, where
                // an ASSERT can end the test.
                replies[c].push_back(std::to_string(records.response.result_code) + " " +
                                     records.text());
            }
        });
    }
    for (std::thread& t : clients)
        t.join();

    std::set<int32_t> batch_ids;
    for (int c = 0; c < kClients; ++c) {
        ASSERT_EQ(replies[c].size(), static_cast<std::size_t>(kSendsEach));
        for (const std::string& reply : replies[c]) {
            ASSERT_EQ(reply.rfind("200 0|IN_PROGRESS|", 0), 0u) << reply;
            // The batch id follows the last bar, so "200 0|IN_PROGRESS|57" yields 57.
            batch_ids.insert(std::stoi(reply.substr(reply.rfind('|') + 1)));
        }
    }
    // A set keeps one copy of each value, so reaching 128 proves that no two replies shared a
    // batch id.
    EXPECT_EQ(batch_ids.size(), static_cast<std::size_t>(kClients * kSendsEach));

    std::vector<Listed> listed = submissions(sim.port());
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(kClients * kSendsEach));
    std::set<int32_t> listed_ids, stop_dup_ids;
    for (const Listed& l : listed) {
        listed_ids.insert(l.batch_id);
        stop_dup_ids.insert(l.stop_dup_id);
    }
    // Equal sets tie each id a client was given to a submission the simulator recorded, and the
    // other way round.
    EXPECT_EQ(listed_ids, batch_ids);
    EXPECT_EQ(stop_dup_ids.size(), static_cast<std::size_t>(kClients * kSendsEach));
    // 128 sends at one credit each leave 100000 - 128 = 99872.
    EXPECT_EQ(balance(sim.port()), std::to_string(kCredits - kClients * kSendsEach) + ".00");
}

TEST(SimulatorLoad, ThirtyTwoToolRunsAtOnce) {
    Simulator sim(simulator_options());
    TempDir dir;
    write_file(dir.file("in"), "");
    std::vector<pid_t> runs;
    for (int c = 0; c < kClients; ++c) {
        // No run is waited for until all have been started, so they overlap. Each has its own
        // number and output files, while the empty input file is shared.
        runs.push_back(spawn({build_path("tools/qlgate"), "--host", "127.0.0.1", "--port",
                              std::to_string(sim.port()), "--user", kUser, "send",
                              "2784" + std::to_string(1000000 + c), "run " + std::to_string(c)},
                             {{"QLGATE_PASSWORD", kPassword}}, dir.file("in"),
                             dir.file("out" + std::to_string(c)),
                             dir.file("err" + std::to_string(c))));
    }
    for (int c = 0; c < kClients; ++c) {
        bool timed_out = false;
        // On failure the message shows that run's own error output, which is why each run writes
        // to a separate file.
        EXPECT_EQ(wait_for(runs[c], std::chrono::seconds(60), timed_out), 0)
            << read_file(dir.file("err" + std::to_string(c)));
        EXPECT_THAT(read_file(dir.file("out" + std::to_string(c))),
                    ::testing::StartsWith("Submitted: batch "));
    }
    // Runs started in the same millisecond still count as separate submissions.
    EXPECT_EQ(submissions(sim.port()).size(), static_cast<std::size_t>(kClients));
    // One credit for each of the 32 runs leaves 99968.00.
    EXPECT_EQ(balance(sim.port()), std::to_string(kCredits - kClients) + ".00");
}

}  // namespace
}  // namespace qlgate::e2e
