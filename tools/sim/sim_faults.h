// Faults that the simulator puts into its gateway answers on request, so that
// callers can test their error paths: an HTTP status, a delay, a dropped
// connection, a reply lost after the request was carried out, a stall, one
// request in N at random, a rate limit.
#ifndef QLGATE_SIM_FAULTS_H
#define QLGATE_SIM_FAULTS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "sim/sim_form.h"

namespace qlsim {

constexpr char kWordFaults[] = "FAULTS";
// The status a request picked by one_in gets when no other fault is set.
constexpr int kDefaultFaultStatus = 500;
constexpr int kRateLimitedStatus = 429;
constexpr int kMaxFaultDelayMs = 600000;

struct Faults {
    int status = 0;                // HTTP status instead of the answer (300 to 599), 0 for none
    int delay_ms = 0;              // before the answer
    bool drop = false;             // the connection is closed without an answer
    bool drop_reply = false;       // the request is carried out, then closed without an answer
    bool stall = false;            // no answer until the faults change or the simulator stops
    int one_in = 0;                // the faults hit one request in N at random; 0 or 1: every one
    std::optional<uint32_t> seed;  // of that choice; without one, a random seed
    int rate_limit = 0;            // requests a second taken, more get 429; 0 for no limit
    std::string path;              // only requests to this path; "" for every gateway path

    bool any() const;
    // As the form fields of /sim/faults, seed included.
    std::string describe() const;
};

// Each setting of the faults, described once: its field of /sim/faults (and
// of Faults::describe), its command-line option, argument and help, and where
// it is kept. What a fault does is FaultInjector::decide's.
struct FaultField {
    using Member = std::variant<int Faults::*, bool Faults::*, std::optional<uint32_t> Faults::*,
                                std::string Faults::*>;
    const char* field;
    const char* option;
    const char* argument;  // "" for a flag (0 or 1 in the form)
    const char* help;      // continued by "\n"
    Member member;
    long long low = 0;  // a number's range, and its words
    long long high = 0;
    const char* range = "";
    // A value over this makes the faults active; kQualifier for what only
    // narrows them (the seed, the path).
    long long active_over = 0;
};
constexpr long long kQualifier = -1;
const std::vector<FaultField>& fault_fields();
// A field's value as the form gives it ("1"/"0" for a flag).
std::string fault_value(const Faults& faults, const FaultField& field);

// The fields of POST /sim/faults; an empty or missing field keeps its default.
// False with the reason for a value out of range.
bool parse_faults(const Form& form, Faults& faults, std::string& error);

class FaultInjector {
  public:
    explicit FaultInjector(Faults start);

    // kDropReply: carry the request out (a submission is recorded and
    // charged), then close the connection without the answer.
    enum class Action { kAnswer, kStatus, kDrop, kDropReply };
    struct Decision {
        Action action = Action::kAnswer;
        int status = 0;
        const char* note = "";  // for the request log
    };
    // For one gateway request: waits out a delay or a stall, then says what
    // to do with it.
    Decision decide(const std::string& path);

    // Replaces the faults (a stalled request is then answered).
    void set(Faults faults);
    Faults get() const;
    // Back to the faults of the command line.
    void reset();
    // Ends every wait for good: the simulator stops.
    void shutdown();

  private:
    void install(Faults faults);  // with mutex_ held

    const Faults start_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Faults faults_;
    std::mt19937 random_;
    std::uint64_t generation_ = 0;
    bool shut_down_ = false;
    std::deque<std::chrono::steady_clock::time_point> recent_;
};

}  // namespace qlsim

#endif
