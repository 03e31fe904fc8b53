#include "sim/sim_faults.h"

#include "shared/whole_number.h"

namespace qlsim {
namespace {

std::optional<long long> whole_number(const std::string& text, long long low, long long high) {
    int64_t value = 0;
    if (!qltools::parse_integer(text, low, high, value))
        return std::nullopt;
    return value;
}

}  // namespace

bool Faults::any() const {
    return status != 0 || delay_ms != 0 || drop || drop_reply || stall || one_in > 1 ||
           rate_limit != 0;
}

std::string Faults::describe() const {
    return "status=" + std::to_string(status) + "&delay=" + std::to_string(delay_ms) +
           "&drop=" + (drop ? "1" : "0") + "&drop_reply=" + (drop_reply ? "1" : "0") +
           "&stall=" + (stall ? "1" : "0") + "&one_in=" + std::to_string(one_in) +
           "&seed=" + (seed ? std::to_string(*seed) : std::string()) +
           "&rate_limit=" + std::to_string(rate_limit) + "&path=" + path;
}

bool parse_faults(const Form& form, Faults& faults, std::string& error) {
    Faults read;
    struct Number {
        const char* name;
        long long low;
        long long high;
        const char* range;
    };
    auto number = [&](const Number& n, auto store) {
        if (!form.has(n.name) || form.get(n.name).empty())
            return true;
        std::optional<long long> value = whole_number(form.get(n.name), n.low, n.high);
        if (!value) {
            error = std::string(n.name) + " must be " + n.range;
            return false;
        }
        store(*value);
        return true;
    };
    auto flag = [&](const char* name, bool& out) {
        std::string value = form.get(name);
        if (value.empty() || value == "0")
            return true;
        if (value != "1") {
            error = std::string(name) + " must be 0 or 1";
            return false;
        }
        out = true;
        return true;
    };
    bool ok = number({"status", 300, 599, "300 to 599"},
                     [&](long long v) { read.status = static_cast<int>(v); }) &&
              number({"delay", 0, kMaxFaultDelayMs, "0 to 600000 (milliseconds)"},
                     [&](long long v) { read.delay_ms = static_cast<int>(v); }) &&
              number({"one_in", 0, 1000000, "0 to 1000000"},
                     [&](long long v) { read.one_in = static_cast<int>(v); }) &&
              number({"seed", 0, UINT32_MAX, "0 to 4294967295"},
                     [&](long long v) { read.seed = static_cast<uint32_t>(v); }) &&
              number({"rate_limit", 0, 1000000, "0 to 1000000 (requests a second)"},
                     [&](long long v) { read.rate_limit = static_cast<int>(v); }) &&
              flag("drop", read.drop) && flag("drop_reply", read.drop_reply) &&
              flag("stall", read.stall);
    if (!ok)
        return false;
    read.path = form.get("path");
    if (!read.path.empty() && read.path.front() != '/') {
        error = "path must start with /";
        return false;
    }
    faults = read;
    return true;
}

FaultInjector::FaultInjector(Faults start) : start_(std::move(start)) {
    install(start_);
}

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
    shut_down_ = true;
    changed_.notify_all();
}

FaultInjector::Decision FaultInjector::decide(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!faults_.any() || (!faults_.path.empty() && faults_.path != path))
        return Decision{};
    if (faults_.rate_limit > 0) {
        auto now = std::chrono::steady_clock::now();
        while (!recent_.empty() && now - recent_.front() >= std::chrono::seconds(1))
            recent_.pop_front();
        if (recent_.size() >= static_cast<std::size_t>(faults_.rate_limit))
            return Decision{Action::kStatus, kRateLimitedStatus, "rate limit"};
        recent_.push_back(now);
    }
    if (faults_.one_in > 1 &&
        std::uniform_int_distribution<int>(0, faults_.one_in - 1)(random_) != 0) {
        return Decision{};
    }
    const Faults faults = faults_;
    const std::uint64_t generation = generation_;
    if (faults.delay_ms > 0) {
        changed_.wait_for(lock, std::chrono::milliseconds(faults.delay_ms),
                          [this] { return shut_down_; });
    }
    if (faults.stall) {
        changed_.wait(lock, [&] { return shut_down_ || generation_ != generation; });
        if (shut_down_)
            return Decision{Action::kDrop, 0, "stalled, then dropped"};
        return Decision{Action::kAnswer, 0, "stalled, then released"};
    }
    if (shut_down_ || faults.drop)
        return Decision{Action::kDrop, 0, "dropped"};
    if (faults.drop_reply)
        return Decision{Action::kDropReply, 0, "reply dropped"};
    if (faults.status != 0)
        return Decision{Action::kStatus, faults.status, "fault"};
    if (faults.one_in > 1 && faults.delay_ms == 0)
        return Decision{Action::kStatus, kDefaultFaultStatus, "fault"};
    return Decision{Action::kAnswer, 0, faults.delay_ms > 0 ? "delayed" : ""};
}

}  // namespace qlsim
