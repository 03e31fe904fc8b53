/*
 * Plays the internet seam from a script and logs each call in order. Opening a POST hands out an
 * exchange that keeps a reference to the script object, takes its answers from there and writes
 * its log entries, bodies and counts back. The script object must therefore outlive its exchanges.
 * The position in the list of sends lives there too, so it runs on from one exchange to the next.
 */
#include "support/scripted_internet.h"

namespace qlgate::test {

class ScriptedInternet::Exchange final : public net::PostExchange {
  public:
    Exchange(ScriptedInternet& script, net::BodySource* body) : script_(script), body_(body) {}
    // Closing is tied to destruction, so exchanges_open() falls to 0 only when each opened
    // exchange has been released.
    ~Exchange() override {
        script_.log.push_back("close");
        ++script_.closed_;
    }

    net::SendResult send() override {
        script_.log.push_back("send");
        std::string sent;
        if (body_ != nullptr) {
            // A repeated send has to deliver the whole body again, so reading restarts at the
            // beginning.
            body_->rewind();
            char buffer[7];  // a few bytes at a time, as a streaming backend reads
            // A body of 16 bytes arrives as 7, 7 and 2, and a read of 0 ends it.
            for (std::size_t n; (n = body_->read(buffer, sizeof buffer)) > 0;)
                sent.append(buffer, n);
            if (sent.size() != body_->size())
                script_.log.push_back("body size differs from its bytes");
        }
        script_.bodies.push_back(sent);
        // With two steps, three sends use steps 0, 1 and 1. The list must hold at least one step.
        const std::vector<SendStep>& steps = script_.sends;
        current_ =
            steps[script_.sends_done_ < steps.size() ? script_.sends_done_ : steps.size() - 1];
        ++script_.sends_done_;
        net::SendResult result;
        result.sent = current_.sent;
        // A step that was not sent yields no status, even though its fields default to 200.
        result.error = current_.sent ? 0 : current_.send_error;
        result.has_status = current_.sent && current_.has_status;
        result.status = result.has_status ? current_.status : 0;
        return result;
    }

    bool set_proxy_credentials(std::string_view username, std::string_view password) override {
        script_.log.push_back("credentials " + std::string(username) + " " + std::string(password));
        return !script_.fail_credentials;
    }

    bool ask_proxy_credentials(net::Window owner) override {
        script_.log.push_back(owner == kWindow ? "dialog window" : "dialog ?");
        return script_.dialog_retries;
    }

    uint32_t read_body(std::string& text) override {
        script_.log.push_back("read");
        // The chunks are appended even when an error follows, which gives the caller a partial
        // body together with the error.
        for (const std::string& chunk : script_.chunks)
            text += chunk;
        return script_.fail_read_after_chunks ? script_.read_error : 0;
    }

  private:
    ScriptedInternet& script_;
    net::BodySource* body_;
    SendStep current_;
};

std::unique_ptr<net::PostExchange> ScriptedInternet::open_post(const net::PostTarget& post) {
    log.push_back("open");
    // Stored before the failure check, so a test can inspect the target of a failed open, which is
    // not counted as opened.
    target = post;
    if (fail_open)
        return nullptr;
    ++opened_;
    return std::make_unique<Exchange>(*this, post.body);
}

net::ProxyUse ScriptedInternet::system_proxy_in_effect(const std::string& url) {
    log.push_back("system_proxy_in_effect " + url);
    return proxy_answer;
}

}  // namespace qlgate::test
