// The connectivity check: each port is probed with a real request whose
// credentials the gateway refuses; the refusal proves the port open.
#include "unexported/connectivity.h"

#include <utility>

#include "transport/call_progress.h"
#include "transport/protocol.h"
#include "transport/request_step.h"
#include "unexported/reply_lines.h"

namespace qlgate {
namespace {

constexpr uint16_t kPortCredits = static_cast<uint16_t>(protocol::kDefaultPortCredits);
constexpr uint16_t kPortMessaging = static_cast<uint16_t>(protocol::kDefaultPortMessaging);
constexpr uint16_t kPortHttp = 80;

constexpr const char kLineOffline[] = "Computer doesn't seem to be online, checking anyway...";
constexpr const char kLineCheckingGatewayPorts[] = "Checking ports 7512 and 5567...";
constexpr const char kLineGatewayPortsOpen[] = "Ports 7512 and 5567 are accessible.";
constexpr const char kLinePort7512Closed[] = "Port 7512 is not accessible. Continuing test...";
constexpr const char kLinePort5567Closed[] = "Port 5567 is not accessible. Continuing test...";
constexpr const char kLineCheckingPort80[] = "Checking port 80...";
constexpr const char kLinePort80Open[] = "Port 80 is accessible.";
constexpr const char kLinePort80Closed[] = "Port 80 is not accessible. Continuing test...";
constexpr const char kLineCheckingPort443[] = "Checking port 443...";
constexpr const char kLinePort443Open[] = "Port 443 is accessible.";
constexpr const char kLinePort443Closed[] = "Port 443 is not accessible.";

}  // namespace

void add_progress_line(const ProgressSink& sink, const std::string& text) {
    if (sink && !text.empty())
        sink(text);
}

bool probe_port(ConnectionSettings settings, uint16_t port, const std::string& path, bool use_https,
                const ProbeAccount& account) {
    return probe_port(net::default_internet(), std::move(settings), port, path, use_https, account);
}

bool probe_port(net::Internet& internet, ConnectionSettings settings, uint16_t port,
                const std::string& path, bool use_https, const ProbeAccount& account) {
    settings.server_port = port;
    settings.use_https = use_https ? 1 : 0;
    // The trace masks the password by the value put into the body.
    CallScope call;
    current_call().account_password = account.probe_password;
    FormRequest request;
    request.body = account_form(account.probe_username, account.probe_password);
    request.path = path;
    ExchangeReply reply;
    if (!post_form(internet, settings, request, reply))
        return false;
    return make_status_reply(reply.text).code == kStatusAuthenticationFailure;
}

bool check_connectivity(const ConnectionSettings& settings, int32_t& server_port,
                        const ProgressSink& sink, const ProbeAccount& account) {
    return check_connectivity(net::default_internet(), settings, server_port, sink, account);
}

bool check_connectivity(net::Internet& internet, const ConnectionSettings& settings,
                        int32_t& server_port, const ProgressSink& sink,
                        const ProbeAccount& account) {
    if (!internet.online())
        add_progress_line(sink, kLineOffline);

    add_progress_line(sink, kLineCheckingGatewayPorts);
    if (probe_port(internet, settings, kPortCredits, protocol::kPathCredits, false, account)) {
        if (probe_port(internet, settings, kPortMessaging, protocol::kPathInbox, false, account)) {
            add_progress_line(sink, kLineGatewayPortsOpen);
            server_port = protocol::kUnsetPort;
            return true;
        }
        add_progress_line(sink, kLinePort5567Closed);
    } else {
        add_progress_line(sink, kLinePort7512Closed);
    }

    add_progress_line(sink, kLineCheckingPort80);
    if (probe_port(internet, settings, kPortHttp, protocol::kPathCredits, false, account)) {
        add_progress_line(sink, kLinePort80Open);
        server_port = kPortHttp;
        return true;
    }

    add_progress_line(sink, kLinePort80Closed);
    add_progress_line(sink, kLineCheckingPort443);
    if (probe_port(internet, settings, protocol::kHttpsPort, protocol::kPathCredits, true,
                   account)) {
        add_progress_line(sink, kLinePort443Open);
        server_port = protocol::kHttpsPort;
        return true;
    }
    add_progress_line(sink, kLinePort443Closed);
    return false;
}

}  // namespace qlgate
