// The fake gateway: an httplib server on its own thread, answering from a
// script the test set and recording every request.
#include "support/fake_gateway.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/server_util.h"

namespace qlgate::test {

// Each request reaches serve() on a server thread, is copied into the record, and then gets the
// Reply that choose() picks, which serve() turns into a normal, cut-off, endless or stalled
// response. Meanwhile the test's thread sets replies and reads the record, so one mutex in Impl
// guards what both sides touch. A handler wins over a path reply, that over the script, and the
// script over the default reply. Routes are set before the server starts, and on destruction
// stalled requests are woken before the thread is joined. Header names are compared without regard
// to case.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return "";
}

// Tells a header that was sent empty from one that is absent; header() returns "" for both.
bool RecordedRequest::has_header(const std::string& name) const {
    for (const auto& entry : headers) {
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0)
            return true;
    }
    return false;
}

Reply reply_with(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// serve() caps `reset_after` below the body's length, so a value that is too large still cuts the
// reply short.
Reply reset_mid_body(std::string body, std::size_t reset_after) {
    Reply reply = reply_with(200, std::move(body));
    reply.behaviour = Reply::Behaviour::kResetMidBody;
    reply.reset_after = reset_after;
    return reply;
}

// The status and body of this reply are not used: serve() sends its own 503 once the stall ends.
Reply stall() {
    Reply reply;
    reply.behaviour = Reply::Behaviour::kStall;
    return reply;
}

// The body must not be empty: the provider in serve() gives up at once when it has nothing to
// repeat.
Reply endless(std::string body) {
    Reply reply = reply_with(200, std::move(body));
    reply.behaviour = Reply::Behaviour::kEndless;
    return reply;
}

// The mutex guards `stopping`, the record, the replies and the handler. The host, port, server and
// thread are set up by the constructor and read without it.
struct FakeGateway::Impl {
    std::string host;
    int port = 0;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    std::vector<RecordedRequest> recorded;
    Reply default_reply;
    std::map<std::string, Reply> path_replies;
    std::deque<Reply> scripted;
    std::function<Reply(const RecordedRequest&)> handler;

    // With a script of 500 then 200, the first request gets 500 and each later one 200, because
    // the last entry is never removed. The default reply is therefore reached only while the
    // script is empty.
    Reply choose(const RecordedRequest& request) {
        // A copy, so that set_handler() can replace the original while this call is still running
        // it.
        std::function<Reply(const RecordedRequest&)> chosen_handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!handler) {
                auto it = path_replies.find(request.path);
                if (it != path_replies.end())
                    return it->second;
                if (!scripted.empty()) {
                    Reply next = scripted.front();
                    if (scripted.size() > 1)
                        scripted.pop_front();
                    return next;
                }
                return default_reply;
            }
            chosen_handler = handler;
        }
        return chosen_handler(request);  // outside the lock: it may ask the gateway
    }

    // The request is recorded before a reply is chosen, so a handler that asks for requests()
    // finds its own request there, and a stalled request is already counted.
    void serve(const httplib::Request& in, const std::string& in_body, httplib::Response& out) {
        RecordedRequest request;
        request.method = in.method;
        request.target = in.target;
        request.version = in.version;
        request.path = in.path;
        request.port = in.local_port;
        request.client_port = in.remote_port;
        request.headers = recorded_headers(in);
        request.body = in_body;
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(request);
        }
        Reply reply = choose(request);
        out.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            out.set_header(name, value);

        switch (reply.behaviour) {
            case Reply::Behaviour::kNormal:
                out.set_content(reply.body, reply.content_type.c_str());
                break;
            case Reply::Behaviour::kResetMidBody: {
                // The full length is promised; the provider gives up after
                // `reset_after` bytes and the server drops the connection.
                auto body = std::make_shared<std::string>(std::move(reply.body));
                // The cut falls at least one byte before the end, or the client would get the
                // whole body. With 10 bytes, a `reset_after` of 4 cuts at 4, and one of 50 cuts at
                // 9.
                std::size_t last = body->empty() ? 0 : body->size() - 1;
                std::size_t cut = reply.reset_after < last ? reply.reset_after : last;
                // The server calls the provider after serve() has returned, so the lambda shares
                // ownership of the body.
                out.set_content_provider(
                    body->size(), reply.content_type.c_str(),
                    [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        if (offset >= cut)
                            return false;
                        // The smaller of what is left before the cut and what the server asks for.
                        // With a cut at 4 and 10 bytes asked at offset 0 it sends 4; the next
                        // call, at offset 4, returns false.
                        std::size_t n = cut - offset < length ? cut - offset : length;
                        sink.write(body->data() + offset, n);
                        return true;
                    });
                out.set_header("Connection", "close");
                break;
            }
            case Reply::Behaviour::kEndless: {
                auto body = std::make_shared<std::string>(std::move(reply.body));
                // This overload takes no length, so the server keeps calling the provider until a
                // write fails, which happens once the client has gone.
                out.set_content_provider(
                    reply.content_type.c_str(), [body](std::size_t, httplib::DataSink& sink) {
                        return !body->empty() && sink.write(body->data(), body->size());
                    });
                break;
            }
            case Reply::Behaviour::kStall: {
                // Waiting releases the mutex, so other requests and the test's own calls go on
                // during a stall.
                std::unique_lock<std::mutex> lock(mutex);
                // Bounded even if the test forgets the gateway.
                stopping_cv.wait_for(lock, std::chrono::seconds(120), [this] { return stopping; });
                out.status = 503;
                out.set_content("stalled", "text/plain");
                break;
            }
        }
    }
};

// Throws when the server cannot be set up, for instance with a certificate that does not load; no
// thread has been started by then.
FakeGateway::FakeGateway(std::string host, int port, const TlsFiles* tls)
    : impl_(std::make_unique<Impl>()) {
    impl_->host = std::move(host);
    if (tls != nullptr) {
        impl_->server =
            std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *impl_->server;
    if (!server.is_valid())
        throw std::runtime_error("fake gateway: server set-up failed");
    server.set_keep_alive_timeout(1);
    // Captures the Impl and not the gateway: it stays at one address on the heap, and the
    // destructor joins the thread before it is freed.
    route_everything(server,
                     [impl = impl_.get()](const httplib::Request& in, const std::string& body,
                                          httplib::Response& out) { impl->serve(in, body, out); });

    // Keeps the port that was really bound, which differs from the argument when that is 0.
    impl_->port = bind_server(server, impl_->host, port, "fake gateway");
    start_server(server, impl_->thread, "fake gateway");
}

// The order matters. `stopping` is set and announced first, because a stalled serve() would
// otherwise hold up the join for as long as 120 seconds. The lock is given up before the join,
// since the woken requests need it to finish.
FakeGateway::~FakeGateway() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopping_cv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

const std::string& FakeGateway::host() const {
    return impl_->host;
}
int FakeGateway::port() const {
    return impl_->port;
}

// Drops the rest of the script, which would otherwise win over the new default. Path replies and a
// handler stay and still come first.
void FakeGateway::reply(Reply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->default_reply = std::move(reply);
    impl_->scripted.clear();
}

void FakeGateway::reply_to(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->path_replies[path] = std::move(reply);
}

// Replaces whatever was left of an earlier script; an empty list brings the default reply back.
void FakeGateway::script(std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->scripted.assign(replies.begin(), replies.end());
}

// An empty function removes the handler, and the path replies, script and default count again.
void FakeGateway::set_handler(std::function<Reply(const RecordedRequest&)> handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

// Returns a copy, so the caller can walk it while further requests arrive.
std::vector<RecordedRequest> FakeGateway::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded;
}

// ADD_FAILURE marks the test as failed but does not stop it, so an empty record is returned for
// the caller to go on with.
RecordedRequest FakeGateway::last_request() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->recorded.empty()) {
        ADD_FAILURE() << "the fake gateway got no request";
        return RecordedRequest{};
    }
    return impl_->recorded.back();
}

std::size_t FakeGateway::request_count() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded.size();
}

// Forgets the requests only: the replies, the handler and the place in the script stay as they
// are.
void FakeGateway::clear() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorded.clear();
}

}  // namespace qlgate::test
