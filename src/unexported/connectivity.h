// The connectivity check: over which port the gateway can be reached.
#ifndef QLGATE32_INTERNAL_CONNECTIVITY_H
#define QLGATE32_INTERNAL_CONNECTIVITY_H

#include <cstdint>
#include <functional>
#include <string>

#include "platform/internet.h"
#include "transport/exchange.h"

namespace qlgate {

// Receives the check's progress lines, one call per line. An empty sink
// receives nothing.
using ProgressSink = std::function<void(const std::string&)>;

// The account the probes log in with. The gateway must refuse it, so the
// defaults name no account; at most 19 characters each.
struct ProbeAccount {
    std::string probe_username = "qlgate32-probe";
    std::string probe_password = "refuse-me";
};

// The gateway's status code for refused credentials: the answer that proves a port open.
constexpr int32_t kStatusAuthenticationFailure = 23;

// Adds one progress line; nothing without a sink or for an empty text.
void add_progress_line(const ProgressSink& sink, const std::string& text);

// One probe: the gateway at settings.server_host answered on `port` with its
// refusal of the probe account.
bool probe_port(ConnectionSettings settings, uint16_t port, const std::string& path, bool use_https,
                const ProbeAccount& account = {});
bool probe_port(net::Internet& internet, ConnectionSettings settings, uint16_t port,
                const std::string& path, bool use_https, const ProbeAccount& account = {});

// Tries ports 7512 and 5567 together, then 80, then HTTPS on 443. True when
// one answered; `server_port` then holds the value for ConnectionSettings
// (-1, 80 or 443) and is left alone otherwise.
bool check_connectivity(const ConnectionSettings& settings, int32_t& server_port,
                        const ProgressSink& sink, const ProbeAccount& account = {});
bool check_connectivity(net::Internet& internet, const ConnectionSettings& settings,
                        int32_t& server_port, const ProgressSink& sink,
                        const ProbeAccount& account = {});

}  // namespace qlgate

#endif
