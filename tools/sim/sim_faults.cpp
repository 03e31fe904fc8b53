/*
 * Reads, prints and applies the simulated faults. The table in fault_fields() drives parsing,
 * printing and the active test, each of which visits a field's member pointer and picks its
 * handling by the member's type. FaultInjector holds the current set under one mutex; decide()
 * runs per request and may wait on changed_, which install() and shutdown() signal.
 */
#include "sim/sim_faults.h"

#include <type_traits>

#include "shared/whole_number.h"

namespace qlsim {
namespace {

// A field's value, read from the form into `faults`.
bool read_fault_field(const FaultField& f, const std::string& text, Faults& faults,
                      std::string& error) {
    // Shared by the int and seed cases: empty text succeeds without calling `store`, so the
    // default stays, and a number outside low to high fails with the field's range words.
    auto number = [&](auto store) {
        int64_t value = 0;
        if (text.empty())
            return true;
        if (!qltools::parse_integer(text, f.low, f.high, value)) {
            error = std::string(f.field) + " must be " + f.range;
            return false;
        }
        store(value);
        return true;
    };
    return std::visit(
        [&](auto member) {
            using Value = std::decay_t<decltype(faults.*member)>;
            if constexpr (std::is_same_v<Value, bool>) {
                // Nothing is stored for "0", which relies on `faults` starting out with its flags
                // false, as parse_faults provides.
                if (text.empty() || text == "0")
                    return true;
                if (text != "1") {
                    error = std::string(f.field) + " must be 0 or 1";
                    return false;
                }
                faults.*member = true;
                return true;
            } else if constexpr (std::is_same_v<Value, std::string>) {
                if (!text.empty() && text.front() != '/') {
                    error = std::string(f.field) + " must start with /";
                    return false;
                }
                faults.*member = text;
                return true;
            } else if constexpr (std::is_same_v<Value, int>) {
                return number([&](int64_t v) { faults.*member = static_cast<int>(v); });
            } else {
                // The seed's case. The table's upper bound of UINT32_MAX makes the cast lossless,
                // and storing 0 still sets the optional, so seed 0 differs from no seed.
                return number([&](int64_t v) { faults.*member = static_cast<uint32_t>(v); });
            }
        },
        f.member);
}

// A flag or a number as a number, for the active test; nothing for the rest.
std::optional<long long> fault_number(const Faults& faults, const FaultField& f) {
    return std::visit(
        [&](auto member) -> std::optional<long long> {
            using Value = std::decay_t<decltype(faults.*member)>;
            if constexpr (std::is_same_v<Value, bool> || std::is_same_v<Value, int>)
                return static_cast<long long>(faults.*member);
            else
                return std::nullopt;
        },
        f.member);
}

}  // namespace

// The order here is the order of the fields in describe() and of the checks in parse_faults(), so
// the first bad field gives the error. A new setting needs a row here, and its effect in decide().
const std::vector<FaultField>& fault_fields() {
    static const std::vector<FaultField> fields = {
        {"status", "--fail-status", "CODE", "answer with HTTP CODE (300 to 599), e.g. 500 or 503",
         &Faults::status, 300, 599, "300 to 599"},
        {"delay", "--delay", "MS", "answer after MS milliseconds", &Faults::delay_ms, 0,
         kMaxFaultDelayMs, "0 to 600000 (milliseconds)"},
        {"drop", "--drop", "", "close the connection without an answer", &Faults::drop},
        {"drop_reply", "--drop-reply", "",
         "carry the request out (a submission is recorded and\n"
         "charged), then close the connection without an answer",
         &Faults::drop_reply},
        {"stall", "--stall", "", "never answer (until the faults change or it stops)",
         &Faults::stall},
        {"one_in", "--fail-one-in", "N",
         "the faults hit one request in N at random (alone:\nHTTP 500)", &Faults::one_in, 0,
         1000000, "0 to 1000000", 1},
        {"seed", "--seed", "N", "the seed of that choice, for a repeatable run", &Faults::seed, 0,
         UINT32_MAX, "0 to 4294967295", kQualifier},
        {"rate_limit", "--rate-limit", "N", "more than N requests a second get HTTP 429",
         &Faults::rate_limit, 0, 1000000, "0 to 1000000 (requests a second)"},
        {"path", "--fault-path", "PATH", "the faults hit requests to PATH only", &Faults::path, 0,
         0, "", kQualifier},
    };
    return fields;
}

std::string fault_value(const Faults& faults, const FaultField& field) {
    return std::visit(
        [&](auto member) -> std::string {
            const auto& value = faults.*member;
            using Value = std::decay_t<decltype(value)>;
            // The last branch takes the optional seed, which prints as empty when unset; parsing
            // that back leaves it unset.
            if constexpr (std::is_same_v<Value, bool>)
                return value ? "1" : "0";
            else if constexpr (std::is_same_v<Value, int>)
                return std::to_string(value);
            else if constexpr (std::is_same_v<Value, std::string>)
                return value;
            else
                return value ? std::to_string(*value) : std::string();
        },
        field.member);
}

// A flag counts as 1 and is over the default limit of 0. one_in has the limit 1, so 1 alone is
// inactive and 2 is active; a path or a seed alone activates nothing.
bool Faults::any() const {
    for (const FaultField& f : fault_fields()) {
        std::optional<long long> value = fault_number(*this, f);
        if (f.active_over != kQualifier && value && *value > f.active_over)
            return true;
    }
    return false;
}

std::string Faults::describe() const {
    std::string text;
    for (const FaultField& f : fault_fields())
        text += (text.empty() ? "" : "&") + std::string(f.field) + "=" + fault_value(*this, f);
    return text;
}

bool parse_faults(const Form& form, Faults& faults, std::string& error) {
    // Filled from the defaults and copied out at the end, so a bad field leaves the caller's
    // faults as they were, and a field missing from the form goes back to its default instead of
    // keeping its current value.
    Faults read;
    for (const FaultField& f : fault_fields()) {
        if (!read_fault_field(f, form.get(f.field), read, error))
            return false;
    }
    faults = read;
    return true;
}

// install() runs without the mutex here, as no other thread can have the object yet.
FaultInjector::FaultInjector(Faults start) : start_(std::move(start)) {
    install(start_);
}

// Starts the new faults afresh: the random sequence restarts from the seed and the rate limit's
// window is emptied. The new generation number is what releases stalled requests.
void FaultInjector::install(Faults faults) {
    faults_ = std::move(faults);
    if (!faults_.seed)
        faults_.seed = std::random_device{}();
    random_.seed(*faults_.seed);
    recent_.clear();
    ++generation_;
    changed_.notify_all();
}

void FaultInjector::set(Faults faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    install(std::move(faults));
}

Faults FaultInjector::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void FaultInjector::reset() {
    set(start_);
}

void FaultInjector::shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing clears this flag, so later delays and stalls end at once too.
    shut_down_ = true;
    changed_.notify_all();
}

// The checks go from rate limit to random choice, delay, stall and then the outcome, and the first
// that settles the request wins. Waiting releases the mutex, so other requests are decided
// meanwhile.
FaultInjector::Decision FaultInjector::decide(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!faults_.any() || (!faults_.path.empty() && faults_.path != path))
        return Decision{};
    if (faults_.rate_limit > 0) {
        auto now = std::chrono::steady_clock::now();
        // A sliding window of one second. With a limit of 2 and requests at 0.0, 0.3 and 0.9 s,
        // the third gets 429; one at 1.0 s passes, because the first has left the window. Refused
        // requests are not recorded and so do not prolong the limit.
        while (!recent_.empty() && now - recent_.front() >= std::chrono::seconds(1))
            recent_.pop_front();
        if (recent_.size() >= static_cast<std::size_t>(faults_.rate_limit))
            return Decision{Action::kStatus, kRateLimitedStatus, "rate limit"};
        recent_.push_back(now);
    }
    // With one_in 5 the draw is 0 to 4 and 0 alone is hit. At 0 or 1 no number is drawn and the
    // request goes on to the faults.
    if (faults_.one_in > 1 &&
        std::uniform_int_distribution<int>(0, faults_.one_in - 1)(random_) != 0) {
        return Decision{};
    }
    // Copied before waiting, since set() may replace faults_ meanwhile; this request keeps to the
    // faults it met.
    const Faults faults = faults_;
    const std::uint64_t generation = generation_;
    if (faults.delay_ms > 0) {
        // The predicate tests shutdown alone, so changing the faults does not cut a delay short.
        changed_.wait_for(lock, std::chrono::milliseconds(faults.delay_ms),
                          [this] { return shut_down_; });
    }
    if (faults.stall) {
        // Comparing generations releases the request even if set() installs equal faults, or did
        // so during the delay above.
        changed_.wait(lock, [&] { return shut_down_ || generation_ != generation; });
        if (shut_down_)
            return Decision{Action::kDrop, 0, "stalled, then dropped"};
        // A released request is answered normally, even when its faults also name a status or a
        // drop.
        return Decision{Action::kAnswer, 0, "stalled, then released"};
    }
    // When several faults are set, drop comes before drop_reply, and that before status. A
    // shutdown during the delay also drops the request.
    if (shut_down_ || faults.drop)
        return Decision{Action::kDrop, 0, "dropped"};
    if (faults.drop_reply)
        return Decision{Action::kDropReply, 0, "reply dropped"};
    if (faults.status != 0)
        return Decision{Action::kStatus, faults.status, "fault"};
    // A delay counts as the fault in itself, so one_in with a delay answers late instead of with
    // 500.
    if (faults.one_in > 1 && faults.delay_ms == 0)
        return Decision{Action::kStatus, kDefaultFaultStatus, "fault"};
    return Decision{Action::kAnswer, 0, faults.delay_ms > 0 ? "delayed" : ""};
}

}  // namespace qlsim
