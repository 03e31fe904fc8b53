// The simulated gateway: accounts, submissions with their delivery states,
// inboxes and vouchers. Every request of the library is answered here as a
// reply text; the HTTP side lives in sim_server.
#ifndef QLGATE_SIM_MODEL_H
#define QLGATE_SIM_MODEL_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_form.h"

namespace qlsim {

using Clock = std::chrono::system_clock;

// The words of the simulator's own reply lines (documented in docs/simulator.md).
constexpr char kWordInProgress[] = "IN_PROGRESS";
constexpr char kWordScheduled[] = "SCHEDULED";
constexpr char kWordReport[] = "REPORT";
constexpr char kWordInbox[] = "INBOX";
constexpr char kWordSession[] = "SESSION";
constexpr char kWordVoucherClaimed[] = "VOUCHER_CLAIMED";
constexpr char kWordInjected[] = "INJECTED";
constexpr char kWordSubmissions[] = "SUBMISSIONS";

// Gateway status codes the simulator uses.
constexpr int32_t kStatusInProgress = 0;
constexpr int32_t kStatusScheduled = 1;
constexpr int32_t kStatusDelivered = 11;
constexpr int32_t kStatusInternalError = 22;
constexpr int32_t kStatusAuthFailure = 23;
constexpr int32_t kStatusValidation = 24;
constexpr int32_t kStatusNoCredits = 25;
constexpr int32_t kStatusDeliveryFailed = 50;
constexpr int32_t kStatusExpired = 53;
constexpr int32_t kStatusDelayed = 64;
constexpr int32_t kStatusUnknown = 70;
constexpr char kWordReset[] = "RESET";

// A sender: up to 11 letters and digits, or a number of up to 16 digits.
constexpr std::size_t kMaxAlphanumericSender = 11;
constexpr std::size_t kMaxNumericSender = 16;

// The sender rule, the one for a submission's sender and for --sender-id:
// nothing for a sender that keeps it, else the words of the refusal
// ("sender 'A&B' is neither up to 11 letters and digits nor ...").
std::optional<std::string> sender_rule_error(const std::string& sender);

// The course of a recipient by the end of its number: each step is the
// status it enters `delays` delivery delays after its start (submission, or
// the scheduled time). Numbers that match no suffix are delivered.
struct OutcomeStep {
    int delays;
    int32_t status;
};
struct Outcome {
    const char* suffix;  // "" for every other number
    const char* name;
    OutcomeStep steps[2];
    int step_count;
};
constexpr Outcome kOutcomes[] = {
    {"999", "failed", {{1, kStatusDeliveryFailed}, {0, 0}}, 1},
    {"998", "unknown", {{1, kStatusUnknown}, {0, 0}}, 1},
    {"997", "expired", {{1, kStatusDelayed}, {3, kStatusExpired}}, 2},
    {"996", "delayed, then delivered", {{1, kStatusDelayed}, {3, kStatusDelivered}}, 2},
    {"", "delivered", {{1, kStatusDelivered}, {0, 0}}, 1},
};
const Outcome& outcome_of(const std::string& msisdn);

constexpr char kDefaultInboundAddress[] = "30000";

struct Account {
    std::string username;
    std::string password;
    int64_t credits = 0;
    std::vector<std::string> sender_ids;
    // From a state file only the password's hash is known until it is given once.
    bool password_known = true;
    std::string password_hash;  // salted, as the state file keeps it
};

struct Voucher {
    std::string id;
    int64_t credits = 0;
    bool claimed = false;
};

// An inbound message waiting at start (--inject).
struct StartMessage {
    std::string username;
    std::string from;
    std::string text;
};

struct Config {
    std::vector<Account> accounts;
    std::vector<Voucher> vouchers;
    std::chrono::milliseconds delivery_delay{2000};
    std::vector<StartMessage> messages;
};

// The demo account that a simulator started without --account holds.
Config default_config();

enum class Kind { kSingle, kBatch };

struct Recipient {
    std::string msisdn;
    std::string message;
    int parts = 1;  // GSM-7 or UCS-2 parts, each a credit
};

struct Submission {
    int32_t batch_id = 0;
    std::string username;
    Kind kind = Kind::kSingle;
    int32_t stop_dup_id = 0;
    std::string sender;  // empty: repliable
    int32_t msg_class = 2;
    Clock::time_point submitted;
    std::optional<Clock::time_point> send_at;
    std::chrono::milliseconds delivery_delay{0};  // as it was when submitted
    std::vector<Recipient> recipients;
    int64_t credits = 0;
    std::string reply;
};

struct RecipientState {
    int32_t status = kStatusInProgress;
    Clock::time_point changed;
};

// The states a recipient enters after its submission, in order: status 0
// at a scheduled time, then the steps of its number's outcome.
std::vector<RecipientState> changes_of(const Submission& submission, const Recipient& recipient);

struct InboundMessage {
    int32_t id = 0;
    std::string username;
    std::string from;
    std::string to;
    std::string text;
    Clock::time_point received;
    int32_t reply_to = 0;  // batch id of the submission it answers, 0 for none
};

// What a request turned into: the reply text and, for the log, the account
// it named and a note that stands in for the reply there (when not empty).
struct Answer {
    std::string reply;
    std::string username;
    std::string note;
};

// Everything the simulator keeps, and a state file holds.
struct Counters {
    int32_t next_batch_id = 1;
    int32_t next_message_id = 1;
    int32_t next_session_id = 1;
};

struct State {
    std::vector<Account> accounts;
    std::vector<Voucher> vouchers;
    std::vector<Submission> submissions;
    std::vector<InboundMessage> inbox;
    Counters counters;
};

// Keeps the state across restarts (sim_store); each change is written
// before its reply goes out. False with the reason when it cannot be.
class Store {
  public:
    virtual ~Store() = default;
    virtual bool holds_state() const = 0;
    virtual bool load(State& state, std::string& error) = 0;
    virtual bool replace(const State& state, std::string& error) = 0;
    virtual bool add_submission(const Submission& submission, const Account& charged,
                                const Counters& counters, std::string& error) = 0;
    virtual bool claim_voucher(const Voucher& voucher, const Account& credited,
                               std::string& error) = 0;
    virtual bool add_message(const InboundMessage& message, const Counters& counters,
                             std::string& error) = 0;
    virtual bool save_counters(const Counters& counters, std::string& error) = 0;
};

// A password as a state file keeps it (salted PBKDF2), and its check.
std::string hash_password(const std::string& password);
bool password_matches(const std::string& password, const std::string& hash);

// Told of each change, with the gateway's lock held: it must not call back.
class Observer {
  public:
    virtual ~Observer() = default;
    virtual void submitted(const Submission& submission) = 0;
    virtual void received(const InboundMessage& message) = 0;
    virtual void reset() = 0;
};

class Gateway {
  public:
    // `store` and `observer` may be null; both outlive the gateway.
    explicit Gateway(Config config, Store* store = nullptr, Observer* observer = nullptr);

    // Puts the start configuration in place (accounts, vouchers, the start
    // messages), or the state that the store holds; false with the reason
    // when a start message is refused or the store fails.
    bool start(std::string& error);
    // True when start() took the state from the store.
    bool loaded_from_store() const { return loaded_; }
    // Back to the start configuration: "0|RESET|<accounts>".
    Answer reset();

    Answer credits(const Form& form);
    Answer send_sms(const Form& form);
    Answer send_batch(const Form& form);
    Answer report(const Form& form);
    Answer inbox(const Form& form);
    Answer login_session(const Form& form);
    Answer claim_voucher(const Form& form);

    // The XML-RPC sender-ID listing: the status code and the account's IDs.
    struct SenderIds {
        int32_t status = 0;
        std::vector<std::string> ids;
    };
    SenderIds sender_ids(const std::string& username, const std::string& password);

    // Adds an inbound message; the reply is "0|INJECTED|<id>" or a refusal.
    Answer inject(const std::string& username, const std::string& from, const std::string& text,
                  const std::string& to);

    // Copies for the status page and the control endpoints.
    struct Snapshot {
        std::vector<Account> accounts;
        std::vector<Submission> submissions;
        std::vector<InboundMessage> inbox;
        std::chrono::milliseconds delivery_delay{0};
    };
    Snapshot snapshot() const;
    RecipientState state_of(const Submission& submission, const Recipient& recipient,
                            Clock::time_point now) const;
    std::string submissions_listing() const;

  private:
    Account* authenticate(const std::string& username, const std::string& password);
    // A submission: the account, then the form's rules in order (a repeated
    // stop_dup_id gets its first reply), the cost, then accept().
    Answer submit(const Form& form, Kind kind, std::vector<Recipient> recipients,
                  const std::string& username);
    // The earlier submission of this kind with this account's stop_dup_id (not 0).
    const Submission* repeated(Kind kind, const std::string& username, int32_t stop_dup_id) const;
    // Numbers, charges, keeps and announces a submission that kept every rule.
    Answer accept(Submission submission, Account& account, Answer answer);
    // The start configuration as a fresh state; false when a start message is refused.
    bool initial_state(State& state, std::string& error) const;
    void index_stop_dup_ids();
    Answer store_failure(Answer answer, const std::string& error) const;

    const Config start_;
    Store* store_;
    Observer* observer_;
    std::vector<std::string> start_password_hashes_;  // for a state file, made once
    mutable std::mutex mutex_;
    std::chrono::milliseconds delivery_delay_;
    State state_;
    std::map<std::pair<std::string, int32_t>, std::size_t> by_stop_dup_id_[2];
    bool loaded_ = false;
};

// "code|text": the gateway's status form of a refusal, with the library's
// text for the code and an optional detail after it.
std::string refusal(int32_t code, const std::string& detail = "");

// A time as the gateway writes it: local YYYY-MM-DD HH:MM:SS.
std::string format_local_time(Clock::time_point when);
// Reads YYYY-MM-DD HH:MM:SS as local time; nothing when it is not one.
std::optional<Clock::time_point> parse_local_time(const std::string& text);

// %, | and control bytes as %XX, so that a text stays inside its field.
std::string escape_field(const std::string& text);

}  // namespace qlsim

#endif
