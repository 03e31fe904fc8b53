#include "sim/sim_model.h"

#include <algorithm>
#include <cstdlib>

#include "qlgate32_tools.h"
#include "shared/sms_parts.h"
#include "shared/trim.h"

namespace qlsim {
namespace {

using qltools::trim;

// The help text of the simulator repeats the name, password and credits of this account.
constexpr char kDemoUser[] = "demo";
constexpr char kDemoPassword[] = "demo-pass";
constexpr int64_t kDemoCredits = 100;
// Counted without a leading '+'.
constexpr std::size_t kMinNumberDigits = 6;
constexpr std::size_t kMaxNumberDigits = 15;
// The refusal in read_msg_class spells this limit out as "0 to 3", so both have to change
// together.
constexpr int32_t kHighestMsgClass = 3;

// An empty suffix matches every text. In kOutcomes such an entry is the catch-all, and entries
// behind it cannot be reached.
bool ends_with(const std::string& text, const char* suffix) {
    std::string s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "+27821234567" has 11 digits after the '+' and passes; "+12345" has 5 and fails. Spaces and
// dashes are not accepted.
bool is_number(const std::string& msisdn) {
    std::size_t start = (!msisdn.empty() && msisdn[0] == '+') ? 1 : 0;
    std::size_t digits = msisdn.size() - start;
    if (digits < kMinNumberDigits || digits > kMaxNumberDigits)
        return false;
    return std::all_of(msisdn.begin() + static_cast<std::ptrdiff_t>(start), msisdn.end(), is_digit);
}

// A sender may take either of two forms, each with its own length limit: letters and digits, or a
// number with an optional '+'. A '+' alone fails, because at least one digit must follow it.
bool is_sender(const std::string& sender) {
    if (sender.empty())
        return false;
    auto alnum = [](char c) {
        return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    if (sender.size() <= kMaxAlphanumericSender && std::all_of(sender.begin(), sender.end(), alnum))
        return true;
    std::size_t start = sender[0] == '+' ? 1 : 0;
    return sender.size() > start && sender.size() - start <= kMaxNumericSender &&
           std::all_of(sender.begin() + static_cast<std::ptrdiff_t>(start), sender.end(), is_digit);
}

// A decimal integer field; nothing when the field holds anything else.
std::optional<int64_t> integer_field(const std::string& text) {
    // strtoll would read an empty text as 0 and report no trouble, so a missing value would pass
    // for a zero.
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // strtoll stops at the first character that is not part of the number. For "12x" that is the
    // 'x', so the field is refused instead of being read as 12.
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    return value;
}

// The parts a text takes as GSM-7 or UCS-2, in words for a refusal.
std::string describe_parts(const std::string& message) {
    // Counts the message again for the wording alone; the number used for checks and cost is the
    // one kept in Recipient::parts.
    qltools::SmsParts parts = qltools::count_sms_parts(message);
    return std::to_string(parts.parts) + " parts (" + qltools::alphabet_name(parts.alphabet) +
           ", " + std::to_string(parts.units) +
           (parts.alphabet == qltools::SmsAlphabet::kGsm7 ? " septets)" : " UTF-16 units)");
}

// The form of the first line of a successful reply. Callers tell success from refusal by the "0|"
// that a code of 0 puts in front.
std::string status_line(int32_t code, const char* word, int64_t number) {
    return std::to_string(code) + "|" + word + "|" + std::to_string(number);
}

// The caller must have checked that pos + count lies within the text. A character that is not a
// digit gives -1, a value that digits alone cannot produce.
int digits_at(const std::string& text, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

// An empty result means that the sender keeps the rule. The --sender-id option and read_sender
// share this check, so an ID accepted at the start is not refused for its form in a request.
std::optional<std::string> sender_rule_error(const std::string& sender) {
    if (is_sender(sender))
        return std::nullopt;
    return "sender '" + sender + "' is neither up to " + std::to_string(kMaxAlphanumericSender) +
           " letters and digits nor a number of up to " + std::to_string(kMaxNumericSender) +
           " digits";
}

Config default_config() {
    Config config;
    Account demo;
    demo.username = kDemoUser;
    demo.password = kDemoPassword;
    demo.credits = kDemoCredits;
    // One ID of each form that is_sender accepts, letters and a number.
    demo.sender_ids = {"DEMO", "27820000000"};
    config.accounts.push_back(std::move(demo));
    return config;
}

// Joins the code, the library's own text for it and the detail. The space is added only when the
// text does not end in one already, so that there is neither a double space nor a missing one.
std::string refusal(int32_t code, const std::string& detail) {
    std::string text = qlgate::status_text(code);
    if (!detail.empty()) {
        if (!text.empty() && text.back() != ' ')
            text += ' ';
        text += detail;
    }
    return std::to_string(code) + "|" + text;
}

std::string format_local_time(Clock::time_point when) {
    // A time that the library cannot format becomes an empty field, so that the line around it
    // keeps its number of fields.
    return qlgate::format_local_time(static_cast<int64_t>(Clock::to_time_t(when))).value_or("");
}

std::optional<Clock::time_point> parse_local_time(const std::string& text) {
    // The length and the five separators are checked first, so that the fixed positions below
    // exist. In "2030-01-02 03:04:05" the month starts at 5 and the hour at 11.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    std::optional<int64_t> seconds = qlgate::local_time_seconds(
        {digits_at(text, 0, 4), digits_at(text, 5, 2), digits_at(text, 8, 2),
         digits_at(text, 11, 2), digits_at(text, 14, 2), digits_at(text, 17, 2)});
    // Times before 1970 are refused along with dates that the library cannot convert.
    if (!seconds || *seconds < 0)
        return std::nullopt;
    return Clock::from_time_t(static_cast<std::time_t>(*seconds));
}

// Keeps a text from breaking a reply made of lines and '|' fields: "a|b" followed by a newline
// becomes "a%7cb%0a". The '%' is escaped too, as "%25", so that a reader can undo it without
// doubt.
std::string escape_field(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a plain char may be negative for bytes from 0x80 up. Those would count as
    // control characters and give a bad index into hex; as it is, UTF-8 text passes through
    // unchanged.
    for (unsigned char c : text) {
        if (c == '%' || c == '|' || c < 0x20 || c == 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The first matching entry wins, so a longer suffix has to stand before a shorter one that it ends
// with. The last entry also serves when nothing matches.
const Outcome& outcome_of(const std::string& msisdn) {
    for (const Outcome& outcome : kOutcomes) {
        if (ends_with(msisdn, outcome.suffix))
            return outcome;
    }
    return kOutcomes[sizeof kOutcomes / sizeof *kOutcomes - 1];
}

// Adds an inbound message to `state`; the reply is "0|INJECTED|<id>" or a refusal.
Answer add_inbound(State& state, const std::string& username, const std::string& from,
                   const std::string& text, const std::string& to) {
    // Nothing in the state changes before the last branch, so a refusal uses up no message ID.
    // There is no lock here: inject calls this with mutex_ held, initial_state on a state of its
    // own.
    Answer answer{std::string(), username, std::string()};
    bool known = std::any_of(state.accounts.begin(), state.accounts.end(),
                             [&](const Account& a) { return a.username == username; });
    if (!known) {
        answer.reply = refusal(kStatusValidation, "unknown account '" + username + "'");
    } else if (!is_number(from)) {
        answer.reply = refusal(kStatusValidation, "from '" + from + "' is not a number");
    } else if (text.empty()) {
        answer.reply = refusal(kStatusValidation, "text is empty");
    } else {
        InboundMessage m;
        m.id = state.counters.next_message_id++;
        m.username = username;
        m.from = from;
        // Escaped when stored, because inbox() writes this field as it is. The text is kept raw
        // and escaped there, and from has passed is_number, so it holds nothing to escape.
        m.to = to.empty() ? kDefaultInboundAddress : escape_field(to);
        m.text = text;
        m.received = Clock::now();
        // An answer to the latest submission that went to this number.
        for (const Submission& s : state.submissions) {
            // The loop does not stop at a match. Submissions are in the order they were accepted,
            // so the last match left in reply_to is the latest one.
            if (s.username != username)
                continue;
            for (const Recipient& r : s.recipients) {
                if (r.msisdn == from)
                    m.reply_to = s.batch_id;
            }
        }
        answer.reply = status_line(0, kWordInjected, m.id);
        state.inbox.push_back(std::move(m));
    }
    return answer;
}

// The store and the observer may be null and have to outlive the gateway when they are not.
// delivery_delay_ is read from start_, since config has been moved from by then.
Gateway::Gateway(Config config, Store* store, Observer* observer)
    : start_(std::move(config)),
      store_(store),
      observer_(observer),
      delivery_delay_(start_.delivery_delay) {
    if (store_ != nullptr) {
        // Hashed once here and used again by each reset. Without a store the list stays empty.
        for (const Account& account : start_.accounts)
            start_password_hashes_.push_back(hash_password(account.password));
    }
}

// Builds the state from start_, which stays untouched so that reset can do it again. On failure
// the state is left half filled, so callers pass a local one and drop it.
bool Gateway::initial_state(State& state, std::string& error) const {
    state = State{};
    state.accounts = start_.accounts;
    // The hashes are in the same order as the accounts they were made from. Without a store there
    // are none and the loop does nothing.
    for (std::size_t i = 0; i < start_password_hashes_.size(); ++i)
        state.accounts[i].password_hash = start_password_hashes_[i];
    state.vouchers = start_.vouchers;
    for (const StartMessage& m : start_.messages) {
        Answer answer = add_inbound(state, m.username, m.from, m.text, "");
        // One refused message fails the whole state; its refusal line is handed up as the error.
        if (answer.reply.rfind("0|", 0) != 0) {
            error = answer.reply;
            return false;
        }
    }
    return true;
}

// Rebuilds the lookup from the submissions, and is needed whenever state_ is replaced as a whole.
// It stores positions instead of pointers, because the vector moves its elements as it grows.
void Gateway::index_stop_dup_ids() {
    for (auto& seen : by_stop_dup_id_)
        seen.clear();
    for (std::size_t i = 0; i < state_.submissions.size(); ++i) {
        const Submission& s = state_.submissions[i];
        // 0 stands for no ID. Single and batch submissions have separate maps, so the same ID in
        // both does not clash. emplace keeps an entry that exists, so the earliest submission
        // stands.
        if (s.stop_dup_id != 0)
            by_stop_dup_id_[s.kind == Kind::kSingle ? 0 : 1].emplace(
                std::make_pair(s.username, s.stop_dup_id), i);
    }
}

// Takes the answer by value and replaces just the reply, so that the user name in it is kept.
Answer Gateway::store_failure(Answer answer, const std::string& error) const {
    answer.reply = refusal(kStatusInternalError, "state file: " + error);
    return answer;
}

// A state held by the store wins over the accounts, vouchers and messages of the options;
// otherwise a new one is built and written at once. All of it happens in a local state, so state_
// is not touched on failure.
bool Gateway::start(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    State state;
    if (store_ != nullptr && store_->holds_state()) {
        if (!store_->load(state, error))
            return false;
        loaded_ = true;
    } else {
        if (!initial_state(state, error))
            return false;
        if (store_ != nullptr && !store_->replace(state, error))
            return false;
    }
    state_ = std::move(state);
    index_stop_dup_ids();
    // The observer is called with mutex_ held, here and elsewhere. It must not call back into a
    // method that locks, because a std::mutex cannot be taken twice by one thread.
    if (observer_ != nullptr) {
        // What is still to come for the submissions of a state file.
        for (const Submission& s : state_.submissions)
            observer_->submitted(s);
    }
    return true;
}

// Goes back to the state set up by the options, even if start() had loaded another from the store.
// The store is replaced first; if that fails, the requests go on with the old state.
Answer Gateway::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    State state;
    std::string error;
    if (!initial_state(state, error))
        return Answer{refusal(kStatusValidation, error), "", ""};
    if (store_ != nullptr && !store_->replace(state, error))
        return store_failure(Answer{}, error);
    state_ = std::move(state);
    index_stop_dup_ids();
    if (observer_ != nullptr)
        observer_->reset();
    return Answer{status_line(0, kWordReset, static_cast<int64_t>(state_.accounts.size())), "", ""};
}

// The caller must hold mutex_, and may use the returned pointer only as long as it does and the
// account list is not replaced. Null stands for an unknown name as well as a wrong password, so
// both get the same refusal.
Account* Gateway::authenticate(const std::string& username, const std::string& password) {
    for (Account& account : state_.accounts) {
        if (account.username != username)
            continue;
        if (!account.password_known) {
            // Known from a state file by its hash only: checked once, then kept in memory.
            if (!password_matches(password, account.password_hash))
                return nullptr;
            account.password = password;
            account.password_known = true;
        }
        return account.password == password ? &account : nullptr;
    }
    return nullptr;
}

Answer Gateway::credits(const Form& form) {
    std::lock_guard<std::mutex> lock(mutex_);
    Answer answer{std::string(), form.get("username"), std::string()};
    Account* account = authenticate(answer.username, form.get("password"));
    if (account == nullptr) {
        answer.reply = refusal(kStatusAuthFailure);
    } else {
        // Balances are whole numbers here, so the decimals are fixed text: 100 credits are
        // answered as "100.00".
        answer.reply = std::to_string(account->credits) + ".00";
    }
    return answer;
}

Answer Gateway::send_sms(const Form& form) {
    std::vector<Recipient> recipients;
    std::string message = form.get("message");
    std::string list = form.get("msisdn");
    // Counted once, since every recipient gets the same message.
    int parts = static_cast<int>(qltools::count_sms_parts(message).parts);
    std::size_t start = 0;
    // "a, b" gives the recipients "a" and "b". A comma at the end gives one more, empty, because
    // start may equal the size; check_recipients then refuses it. A blank list gives no recipients
    // at all, which is refused as an empty msisdn.
    while (!trim(list).empty() && start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        recipients.push_back(Recipient{trim(list.substr(start, end - start)), message, parts});
        start = end + 1;
    }
    // The form is parsed without the lock. submit takes it, so this method must not hold it here.
    return submit(form, Kind::kSingle, std::move(recipients), form.get("username"));
}

Answer Gateway::send_batch(const Form& form) {
    std::vector<Recipient> recipients;
    // Without a block the list stays empty and goes on to submit, where a wrong password is
    // reported before the missing field.
    if (form.batch_data()) {
        BatchParse parse = parse_batch_block(*form.batch_data());
        if (parse.error.empty()) {
            for (BatchItem& item : parse.items) {
                // Counted first, because the next line moves the message out of the item.
                int parts = static_cast<int>(qltools::count_sms_parts(item.message).parts);
                recipients.push_back(Recipient{item.msisdn, std::move(item.message), parts});
            }
        } else {
            // Authentication comes first; the block's fault is reported after it.
            std::lock_guard<std::mutex> lock(mutex_);
            Answer answer{std::string(), form.get("username"), std::string()};
            answer.reply = authenticate(answer.username, form.get("password")) == nullptr
                               ? refusal(kStatusAuthFailure)
                               : refusal(kStatusValidation, parse.error);
            return answer;
        }
    }
    return submit(form, Kind::kBatch, std::move(recipients), form.get("username"));
}

namespace {

// The rules of a submission's form, in the order they are checked; each
// gives the words of its refusal, or nothing when the form keeps it.

std::optional<std::string> read_stop_dup_id(const Form& form, int32_t& dup_id) {
    // A field that is present must hold a 32-bit integer, so 2147483648 is refused. A number too
    // long even for 64 bits is cut to the 64-bit limit by strtoll and fails the same range check.
    std::optional<int64_t> value = integer_field(form.get("stop_dup_id"));
    if (form.has("stop_dup_id") && (!value || *value < INT32_MIN || *value > INT32_MAX))
        return "stop_dup_id is not a number";
    // 0 turns the check for repeats off, whether it was sent or stands in for a missing field.
    dup_id = value ? static_cast<int32_t>(*value) : 0;
    return std::nullopt;
}

// Every recipient a number with a message; a batch needs its block.
std::optional<std::string> check_recipients(const Form& form, Kind kind,
                                            const std::vector<Recipient>& recipients) {
    if (kind == Kind::kBatch && !form.batch_data())
        return "batch_data is missing";
    if (recipients.empty())
        return kind == Kind::kBatch ? "batch_data has no items" : "msisdn is empty";
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        const Recipient& r = recipients[i];
        // Items are counted from 1 in the message. A single submission has no items, so it gets no
        // such prefix.
        std::string where = kind == Kind::kBatch ? "item " + std::to_string(i + 1) + ": " : "";
        if (!is_number(r.msisdn))
            return where + "msisdn '" + r.msisdn + "' is not a number";
        if (r.message.empty())
            return where + "message is empty";
    }
    return std::nullopt;
}

// A message of several parts needs allow_concat_text_sms=1 and no more parts
// than concat_text_sms_max_parts; a batch cannot ask for concatenation, so
// each of its items fits one part.
std::optional<std::string> check_parts(const Form& form, Kind kind,
                                       const std::vector<Recipient>& recipients) {
    if (kind == Kind::kBatch) {
        for (std::size_t i = 0; i < recipients.size(); ++i) {
            if (recipients[i].parts > 1) {
                return "item " + std::to_string(i + 1) + ": message takes " +
                       describe_parts(recipients[i].message) + "; a batch item must fit one part";
            }
        }
        return std::nullopt;
    }
    // front() needs a list that is not empty, which check_recipients has made sure of. All
    // recipients of a single submission share one message, so the first speaks for all.
    const Recipient& first = recipients.front();
    if (first.parts <= 1)
        return std::nullopt;
    if (form.get("allow_concat_text_sms") != "1")
        return "message takes " + describe_parts(first.message) +
               " and allow_concat_text_sms is not 1";
    std::optional<int64_t> max_parts = integer_field(form.get("concat_text_sms_max_parts"));
    // A limit that is missing, not a number or below 1 sets no limit. Three parts are refused with
    // a limit of 2 and pass with 3 or with 0.
    if (max_parts && *max_parts > 0 && first.parts > *max_parts)
        return "message takes " + describe_parts(first.message) +
               ", more than concat_text_sms_max_parts";
    return std::nullopt;
}

// repliable=0 (or any sender field) needs a sender that keeps the sender
// rule and is registered for the account.
std::optional<std::string> read_sender(const Form& form, const Account& account,
                                       std::string& sender) {
    // Leaving here keeps sender as the caller set it up. With repliable=0 the check goes on even
    // without a sender field, so that its absence can be refused.
    if (form.get("repliable") != "0" && !form.has("sender"))
        return std::nullopt;
    sender = form.get("sender");
    if (sender.empty())
        return "repliable=0 needs a sender";
    // The form comes before the registration, so a malformed sender is told what is wrong with it
    // instead of that it is not registered.
    if (std::optional<std::string> broken = sender_rule_error(sender))
        return broken;
    if (std::find(account.sender_ids.begin(), account.sender_ids.end(), sender) ==
        account.sender_ids.end()) {
        return "sender '" + sender + "' is not registered for this account";
    }
    return std::nullopt;
}

std::optional<std::string> read_send_time(const Form& form,
                                          std::optional<Clock::time_point>& send_at) {
    if (!form.has("send_time"))
        return std::nullopt;
    // A time in the past is not refused; accept then treats the submission as one to send at once.
    send_at = parse_local_time(form.get("send_time"));
    if (!send_at)
        return "send_time is not YYYY-MM-DD HH:MM:SS";
    return std::nullopt;
}

std::optional<std::string> read_msg_class(const Form& form, int32_t& msg_class) {
    // A missing field leaves the value that the submission started with.
    if (!form.has("msg_class"))
        return std::nullopt;
    std::optional<int64_t> value = integer_field(form.get("msg_class"));
    if (!value || *value < 0 || *value > kHighestMsgClass)
        return "msg_class must be 0 to 3";
    msg_class = static_cast<int32_t>(*value);
    return std::nullopt;
}

}  // namespace

// The order of the checks is part of the behaviour: password, repeat, the rules of the form, then
// credits. The first one that fails gives the reply, and a refused submission leaves no trace, so
// its stop_dup_id can be used again.
Answer Gateway::submit(const Form& form, Kind kind, std::vector<Recipient> recipients,
                       const std::string& username) {
    std::lock_guard<std::mutex> lock(mutex_);
    Answer answer{std::string(), username, std::string()};
    Account* account = authenticate(username, form.get("password"));
    if (account == nullptr) {
        answer.reply = refusal(kStatusAuthFailure);
        return answer;
    }
    Submission submission;
    submission.username = username;
    submission.kind = kind;
    std::optional<std::string> broken = read_stop_dup_id(form, submission.stop_dup_id);
    if (!broken) {
        // A repeated submission gets its first reply again and costs nothing.
        if (const Submission* first = repeated(kind, username, submission.stop_dup_id)) {
            // Found before the recipients are looked at, so a repeat is known by kind, user and
            // stop_dup_id alone, even if the rest of the form differs.
            answer.reply = first->reply;
            return answer;
        }
        broken = check_recipients(form, kind, recipients);
    }
    if (!broken)
        broken = check_parts(form, kind, recipients);
    if (!broken)
        broken = read_sender(form, *account, submission.sender);
    if (!broken)
        broken = read_send_time(form, submission.send_at);
    if (!broken)
        broken = read_msg_class(form, submission.msg_class);
    if (broken) {
        answer.reply = refusal(kStatusValidation, *broken);
        return answer;
    }
    // Moved only after the last check that reads the list.
    submission.recipients = std::move(recipients);
    // Each recipient costs as many credits as the message has parts: three recipients of a
    // two-part message cost 6. A balance of exactly 6 is enough.
    for (const Recipient& r : submission.recipients)
        submission.credits += r.parts;
    if (submission.credits > account->credits) {
        answer.reply = refusal(kStatusNoCredits);
        return answer;
    }
    return accept(std::move(submission), *account, std::move(answer));
}

// The caller must hold mutex_. The pointer goes into the submissions vector and is no longer good
// once another submission is added.
const Submission* Gateway::repeated(Kind kind, const std::string& username,
                                    int32_t stop_dup_id) const {
    if (stop_dup_id == 0)
        return nullptr;
    const auto& seen = by_stop_dup_id_[kind == Kind::kSingle ? 0 : 1];
    auto it = seen.find({username, stop_dup_id});
    return it == seen.end() ? nullptr : &state_.submissions[it->second];
}

// Prepares the new balance and counters as copies, writes them to the store together with the
// submission, and changes the state in memory after that. If the write fails, the account is not
// charged and the batch ID goes to the next submission.
Answer Gateway::accept(Submission submission, Account& account, Answer answer) {
    submission.batch_id = state_.counters.next_batch_id;
    submission.submitted = Clock::now();
    // Kept with the submission, so that its course in changes_of depends on the delay it was
    // accepted with.
    submission.delivery_delay = delivery_delay_;
    // A send time that has passed or is right now does not count as scheduled. changes_of and
    // state_of make the same comparison, so the three have to agree.
    bool later = submission.send_at && *submission.send_at > submission.submitted;
    submission.reply = later ? status_line(kStatusScheduled, kWordScheduled, submission.batch_id)
                             : status_line(kStatusInProgress, kWordInProgress, submission.batch_id);
    Counters counters = state_.counters;
    ++counters.next_batch_id;
    Account charged = account;
    charged.credits -= submission.credits;
    std::string error;
    // Kept before the reply goes out, so that a restart cannot lose it.
    if (store_ != nullptr && !store_->add_submission(submission, charged, counters, error))
        return store_failure(answer, error);

    account.credits = charged.credits;
    state_.counters = counters;
    answer.reply = submission.reply;
    // Must come before push_back: the current size is the position the submission is about to get,
    // and its fields are moved away there.
    if (submission.stop_dup_id != 0) {
        by_stop_dup_id_[submission.kind == Kind::kSingle ? 0 : 1].emplace(
            std::make_pair(submission.username, submission.stop_dup_id), state_.submissions.size());
    }
    state_.submissions.push_back(std::move(submission));
    // The observer gets a reference into the vector, which later submissions can invalidate, so it
    // has to copy what it wants to keep.
    if (observer_ != nullptr)
        observer_->submitted(state_.submissions.back());
    return answer;
}

// Lists the status changes of a recipient with their times, past and future alike. Nothing is
// stored: the same submission gives the same list on each call.
std::vector<RecipientState> changes_of(const Submission& submission, const Recipient& recipient) {
    std::vector<RecipientState> changes;
    Clock::time_point start = submission.submitted;
    // For a scheduled submission the clock of the outcome starts at the send time, with an extra
    // change to in progress at that moment. Without it the recipient would stay scheduled until
    // the first step.
    if (submission.send_at && *submission.send_at > start) {
        start = *submission.send_at;
        changes.push_back(RecipientState{kStatusInProgress, start});
    }
    const Outcome& outcome = outcome_of(recipient.msisdn);
    for (int i = 0; i < outcome.step_count; ++i) {
        // With a delay of 2000 ms, a step of 1 delay falls 2 seconds after the start and one of 3
        // delays 6 seconds after it.
        changes.push_back(RecipientState{
            outcome.steps[i].status, start + outcome.steps[i].delays * submission.delivery_delay});
    }
    return changes;
}

RecipientState Gateway::state_of(const Submission& submission, const Recipient& recipient,
                                 Clock::time_point now) const {
    bool scheduled = submission.send_at && *submission.send_at > submission.submitted;
    // The status before any change has come due, dated to the moment of submission.
    RecipientState state{scheduled ? kStatusScheduled : kStatusInProgress, submission.submitted};
    for (const RecipientState& change : changes_of(submission, recipient)) {
        // Takes the last change that is due, and stops at the first that is not, so the steps of
        // an outcome must be in order of time. A change counts from its exact moment on: one set
        // for 2 seconds shows at 2.0, not at 1.9.
        if (now < change.changed)
            break;
        state = change;
    }
    return state;
}

Answer Gateway::report(const Form& form) {
    std::lock_guard<std::mutex> lock(mutex_);
    Answer answer{std::string(), form.get("username"), std::string()};
    if (authenticate(answer.username, form.get("password")) == nullptr) {
        answer.reply = refusal(kStatusAuthFailure);
        return answer;
    }
    std::optional<int64_t> batch_id = integer_field(form.get("batch_id"));
    const Submission* found = nullptr;
    for (const Submission& s : state_.submissions) {
        // A batch of another account is not found, so it gets the same answer as one that does not
        // exist. A batch_id that is no number matches nothing and ends there as well.
        if (batch_id && s.batch_id == *batch_id && s.username == answer.username)
            found = &s;
    }
    if (found == nullptr) {
        answer.reply = refusal(kStatusValidation, "unknown batch_id " + form.get("batch_id"));
        return answer;
    }
    // Read once, so that all lines of a report describe the same moment.
    Clock::time_point now = Clock::now();
    std::string text =
        status_line(0, kWordReport, static_cast<int64_t>(found->recipients.size())) + "\n";
    for (std::size_t i = 0; i < found->recipients.size(); ++i) {
        const Recipient& r = found->recipients[i];
        RecipientState state = state_of(*found, r, now);
        // The fifth field numbers the recipients from 1 within the batch: the second recipient of
        // batch 17 is "17.2".
        text += std::to_string(state.status) + "|" + r.msisdn + "|" +
                qlgate::status_text(state.status) + "|" + format_local_time(state.changed) + "|" +
                std::to_string(found->batch_id) + "." + std::to_string(i + 1) + "|" +
                std::to_string(r.parts) + "\n";
    }
    answer.reply = std::move(text);
    return answer;
}

Answer Gateway::inbox(const Form& form) {
    std::lock_guard<std::mutex> lock(mutex_);
    Answer answer{std::string(), form.get("username"), std::string()};
    if (authenticate(answer.username, form.get("password")) == nullptr) {
        answer.reply = refusal(kStatusAuthFailure);
        return answer;
    }
    std::optional<int64_t> last = integer_field(form.get("last_retrieved_id"));
    // Refused instead of being read as 0, which would send old messages again.
    if (!last) {
        answer.reply = refusal(kStatusValidation, "last_retrieved_id is not a number");
        return answer;
    }
    // Gathered first, because the count in the first line is not known until the loop is done.
    std::string lines;
    int64_t count = 0;
    for (const InboundMessage& m : state_.inbox) {
        // The ID sent is the last one the client has, so the list starts behind it: with 5,
        // message 6 is the first that can appear. Reading removes nothing, and the same ID gives
        // the same messages again.
        if (m.username != answer.username || m.id <= *last)
            continue;
        ++count;
        lines += std::to_string(m.id) + "|" + m.from + "|" + escape_field(m.text) + "|" +
                 format_local_time(m.received) + "|" + m.to + "|" + std::to_string(m.reply_to) +
                 "\n";
    }
    answer.reply = status_line(0, kWordInbox, count) + "\n" + lines;
    return answer;
}

Answer Gateway::login_session(const Form& form) {
    std::lock_guard<std::mutex> lock(mutex_);
    // This form names its fields login_username and login_password, unlike the other requests.
    Answer answer{std::string(), form.get("login_username"), std::string()};
    if (authenticate(answer.username, form.get("login_password")) == nullptr) {
        answer.reply = refusal(kStatusAuthFailure);
    } else {
        // Raised in a copy and saved first, so that a session ID handed out is not given again
        // after a restart.
        Counters counters = state_.counters;
        ++counters.next_session_id;
        std::string error;
        if (store_ != nullptr && !store_->save_counters(counters, error))
            return store_failure(answer, error);
        // Has to come before the counters are replaced, since the reply carries the old value:
        // with 5 as the next ID, the reply says 5 and 6 is kept.
        answer.reply = status_line(0, kWordSession, state_.counters.next_session_id);
        state_.counters = counters;
    }
    return answer;
}

Answer Gateway::claim_voucher(const Form& form) {
    std::lock_guard<std::mutex> lock(mutex_);
    Answer answer{std::string(), form.get("username"), std::string()};
    Account* account = authenticate(answer.username, form.get("password"));
    if (account == nullptr) {
        answer.reply = refusal(kStatusAuthFailure);
        return answer;
    }
    std::string id = form.get("voucher_id");
    if (id.empty()) {
        answer.reply = refusal(kStatusValidation, "voucher_id is empty");
        return answer;
    }
    for (Voucher& voucher : state_.vouchers) {
        if (voucher.id != id)
            continue;
        // The voucher stays in the list once it is claimed, so that a second try gets this answer
        // instead of that for an unknown voucher.
        if (voucher.claimed) {
            answer.reply = refusal(kStatusValidation, "voucher " + id + " was already claimed");
            return answer;
        }
        // Voucher and balance are changed as copies and handed to the store in one call. If that
        // fails, the voucher can still be claimed and the balance is as before.
        Voucher claimed = voucher;
        claimed.claimed = true;
        Account credited = *account;
        credited.credits += voucher.credits;
        std::string error;
        if (store_ != nullptr && !store_->claim_voucher(claimed, credited, error))
            return store_failure(answer, error);
        voucher.claimed = true;
        account->credits = credited.credits;
        // The number is the new balance, not the worth of the voucher: 100 credits and a voucher
        // of 50 give 150.
        answer.reply = status_line(0, kWordVoucherClaimed, account->credits);
        return answer;
    }
    answer.reply = refusal(kStatusValidation, "unknown voucher " + id);
    return answer;
}

Gateway::SenderIds Gateway::sender_ids(const std::string& username, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    Account* account = authenticate(username, password);
    if (account == nullptr)
        return SenderIds{kStatusAuthFailure, {}};
    // Returns a copy of the list, so that the caller can use it after the lock is released.
    return SenderIds{0, account->sender_ids};
}

Answer Gateway::inject(const std::string& username, const std::string& from,
                       const std::string& text, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike accept, this changes the state first and takes the change back if the store refuses
    // it, so the counters are saved before add_inbound raises them.
    Counters before = state_.counters;
    Answer answer = add_inbound(state_, username, from, text, to);
    if (answer.reply.rfind("0|", 0) != 0)
        return answer;
    std::string error;
    // Undoing takes these two steps because add_inbound changes just two things: one message at
    // the end of the inbox and the counters.
    if (store_ != nullptr && !store_->add_message(state_.inbox.back(), state_.counters, error)) {
        state_.inbox.pop_back();
        state_.counters = before;
        return store_failure(answer, error);
    }
    if (observer_ != nullptr)
        observer_->received(state_.inbox.back());
    return answer;
}

// Copies everything under the lock, so that the caller can read it at leisure while requests go
// on. The copy does not follow later changes.
Gateway::Snapshot Gateway::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Snapshot{state_.accounts, state_.submissions, state_.inbox, delivery_delay_};
}

// Lists the submissions of all accounts in the order they were accepted, without asking for a
// password. A refused submission does not appear, and neither does a repeat, since accept is the
// only place that adds one while requests are served.
std::string Gateway::submissions_listing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text =
        status_line(0, kWordSubmissions, static_cast<int64_t>(state_.submissions.size())) + "\n";
    for (const Submission& s : state_.submissions) {
        text += std::to_string(s.batch_id) + "|" + s.username + "|" +
                (s.kind == Kind::kSingle ? "single" : "batch") + "|" +
                std::to_string(s.stop_dup_id) + "|" + std::to_string(s.recipients.size()) + "|" +
                std::to_string(s.credits) + "\n";
    }
    return text;
}

}  // namespace qlsim
