/*
 * Queues form bodies by the time they are due and posts them one after another from a single
 * thread. submitted() and received() fill the due_ map under mutex_ and wake run(), which sleeps
 * until the earliest entry's time, takes it out and hands it to post() with the mutex released. A
 * submission's later status changes are queued at once, so the map can hold entries that lie in
 * the future.
 */
#include "sim/sim_callbacks.h"

#include <httplib.h>

#include <memory>

#include "qlgate32_tools.h"
#include "shared/form_encode.h"
#include "sim/platform/sim_http.h"

namespace qlsim {
namespace {

constexpr time_t kConnectTimeoutSeconds = 2;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr char kFormType[] = "application/x-www-form-urlencoded";

// Builds a form body field by field. Values are encoded but names are not, so names must be plain
// literals that need no encoding.
class Body {
  public:
    Body& add(const char* name, const std::string& value) {
        text_ += (text_.empty() ? "" : "&") + std::string(name) + "=" + qltools::form_encode(value);
        return *this;
    }
    Body& add(const char* name, int64_t value) { return add(name, std::to_string(value)); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace

// thread_ is the last member declared, so the mutex, the map and the flags exist before run()
// starts to use them.
CallbackNotifier::CallbackNotifier(HttpUrl url, std::string url_text, Log log)
    : url_(std::move(url)),
      url_text_(std::move(url_text)),
      log_(std::move(log)),
      started_(Clock::now()),
      thread_([this] { run(); }) {}

// Entries still queued are dropped, but a POST under way is waited for, up to its timeouts.
CallbackNotifier::~CallbackNotifier() {
    {
        // Set under the mutex, so that run() cannot test the flag, miss the wake-up and then sleep
        // for good.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CallbackNotifier::submitted(const Submission& submission) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < submission.recipients.size(); ++i) {
        const Recipient& r = submission.recipients[i];
        // Recipients count from 1: the second recipient of batch 7 gets the ref "7.2".
        std::string ref = std::to_string(submission.batch_id) + "." + std::to_string(i + 1);
        for (const RecipientState& change : changes_of(submission, r)) {
            if (change.changed < started_)
                continue;
            Body body;
            body.add("type", "report")
                .add("username", submission.username)
                .add("batch_id", submission.batch_id)
                .add("ref", ref)
                .add("msisdn", r.msisdn)
                .add("status", change.status)
                .add("status_text", qlgate::status_text(change.status))
                .add("changed_at", format_local_time(change.changed))
                .add("parts", r.parts);
            // The sequence number makes the key unique; without it, a second change at the same
            // instant would be refused by emplace and lost.
            due_.emplace(std::make_tuple(change.changed, sequence_++),
                         std::make_pair(body.text(), "report " + ref + " status " +
                                                         std::to_string(change.status)));
        }
    }
    // Needed even when run() is already waiting for a time, as a new entry may be due before that
    // one.
    wake_.notify_all();
}

void CallbackNotifier::received(const InboundMessage& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    Body body;
    body.add("type", "inbox")
        .add("username", message.username)
        .add("id", message.id)
        .add("from", message.from)
        .add("to", message.to)
        .add("text", message.text)
        .add("received_at", format_local_time(message.received))
        .add("reply_to", message.reply_to);
    due_.emplace(std::make_tuple(message.received, sequence_++),
                 std::make_pair(body.text(), "inbox " + std::to_string(message.id)));
    wake_.notify_all();
}

void CallbackNotifier::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An entry that run() has already taken out is still posted. No wake-up is needed: run() finds
    // the map empty when its wait ends.
    due_.clear();
}

void CallbackNotifier::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = due_.begin();
        // Copied, because reset() may erase the entry while the wait below has the mutex released.
        Clock::time_point at = std::get<0>(first->first);
        if (Clock::now() < at) {
            wake_.wait_until(lock, at);
            continue;
        }
        // Moved out and erased before unlocking, as `first` may not outlive a reset(). Posting
        // without the mutex keeps a slow receiver from blocking submitted() and received().
        std::pair<std::string, std::string> item = std::move(first->second);
        due_.erase(first);
        lock.unlock();
        post(item.first, item.second);
        lock.lock();
    }
}

// One attempt per body: a failure is logged, not retried.
void CallbackNotifier::post(const std::string& body, const std::string& what) {
    // The options refuse an https:// callback where the build has no TLS.
    std::unique_ptr<httplib::ClientImpl> client =
        platform::make_client(url_.tls, url_.host, url_.port);
    client->set_connection_timeout(kConnectTimeoutSeconds);
    client->set_read_timeout(kReadTimeoutSeconds);
    client->set_write_timeout(kReadTimeoutSeconds);
    httplib::Result result =
        client->Post(url_.path.empty() ? "/" : url_.path.c_str(), body, kFormType);
    if (!log_)
        return;
    // `result` is false when no response came. Any HTTP status, 500 included, is logged as its
    // number.
    log_(format_local_time(Clock::now()) + " callback POST " + url_text_ + " " + what + " -> " +
         (result ? std::to_string(result->status)
                 : "failed: " + httplib::to_string(result.error())));
}

}  // namespace qlsim
