#include "requests/frame.h"

#include <algorithm>

#include "transport/gateway_hosts.h"
#include "transport/protocol.h"

namespace qlgate {

ConnectionSettings make_connection_settings(const SMSAPI_NETWORKCONFIGURATION& network) {
    ConnectionSettings settings;
    settings.access_type = network.access_type;
    settings.proxy_host = field_text(network.proxy_host);
    settings.proxy_username = field_text(network.proxy_username);
    settings.proxy_password = secret_field_text(network.proxy_password);
    settings.proxy_port = network.proxy_port;
    settings.use_https = network.use_https != 0 ? 1 : 0;
    settings.server_port = network.server_port;
    settings.window = network.window;
    // No export enables the credential dialog or asks for a kept connection.
    settings.proxy_auth_dialog = 0;
    settings.keep_connection = 0;
    return settings;
}

namespace {

bool is_tcp_port(int32_t port) {
    return port >= 1 && port <= 65535;
}

}  // namespace

std::optional<Refusal> check_ports(const SMSAPI_NETWORKCONFIGURATION& network) {
    const bool https = network.use_https != 0;
    // Over plain HTTP, 0 and 65536 are refused here, while -1 passes and is left for the default
    // port.
    if (!https && network.server_port != protocol::kUnsetPort && !is_tcp_port(network.server_port))
        return kRefuseServerPort;
    // The exchange names the proxy for plain HTTP only; HTTPS goes direct.
    const bool named_proxy = network.access_type == net::kOpenTypeProxy && !https &&
                             field_length(network.proxy_host, sizeof network.proxy_host) > 0;
    // -1, the record's default, is left to the exchange as it always was.
    if (named_proxy && network.proxy_port != protocol::kUnsetPort &&
        !is_tcp_port(network.proxy_port))
        return kRefuseProxyPort;
    return std::nullopt;
}

std::optional<std::string> select_gateway_host(const SMSAPI_ACCOUNTINFO& account) {
    // The custom id skips the table, so an empty result means an id that is neither custom nor
    // listed.
    if (account.server_id == QLON_SERVER_CUSTOM)
        return field_text(account.custom_host);
    for (const GatewayHost& entry : kGatewayHosts) {
        if (entry.server_id == account.server_id)
            return std::string(entry.host);
    }
    return std::nullopt;
}

void write_shortened(SMSAPI_RESPONSE& response, const std::string& text) {
    if (response.buffer == nullptr || response.buffer_size <= 0)
        return;
    // One byte is kept for the zero: a size of 10 takes at most 9 characters, a size of 1 only the
    // zero. The check above keeps this subtraction from going below zero.
    std::size_t room = static_cast<std::size_t>(response.buffer_size) - 1;
    std::size_t length = std::min(room, text.size());
    std::memcpy(response.buffer, text.data(), length);
    response.buffer[length] = '\0';
}

SMSAPI_BOOL refuse(SMSAPI_RESPONSE& response, const Refusal& refusal) {
    response.result_code = refusal.code;
    write_shortened(response, refusal.message);
    return 0;
}

bool deliver_response_text(SMSAPI_RESPONSE& response, std::string_view text) noexcept {
    // A null buffer holds nothing, whatever buffer_size says.
    int64_t capacity = response.buffer != nullptr ? response.buffer_size : 0;
    // Counted in 64 bits so that adding the zero cannot overflow. A text of 5 characters needs 6:
    // with a buffer_size of 5 the buffer stays untouched and buffer_size becomes 6. A negative
    // size fails the same test, as at least 1 is needed.
    int64_t needed = static_cast<int64_t>(text.size()) + 1;
    if (capacity < needed) {
        response.buffer_size = needed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(needed);
        response.result_code = SMSAPI_ERR_BUFFER_TOO_SMALL;
        return false;
    }
    std::memcpy(response.buffer, text.data(), text.size());
    response.buffer[text.size()] = '\0';
    return true;
}

SMSAPI_BOOL report_out_of_memory(SMSAPI_RESPONSE& response) noexcept {
    const Refusal& report = current_call().request_sent ? kOutOfMemorySent : kOutOfMemoryNotSent;
    // Set before the delivery, which replaces it when the message does not fit.
    response.result_code = report.code;
    deliver_response_text(response, report.message);
    return 0;
}

SMSAPI_BOOL finish_request(SMSAPI_RESPONSE& response, int32_t status, const std::string& text) {
    if (static_cast<uint32_t>(status) == net::kErrorOutOfMemory)
        return report_out_of_memory(response);
    response.result_code = status;
    deliver_response_text(response, text);
    return status == protocol::kStatusOk ? 1 : 0;
}

}  // namespace qlgate
