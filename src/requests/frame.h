// The frame that every request export runs around its request: reading the
// caller's records, the choice of gateway host, the refusals and the delivery
// of the text into the caller's buffer.
#ifndef QLGATE32_REQUESTS_FRAME_H
#define QLGATE32_REQUESTS_FRAME_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/secret.h"
#include "common/text.h"
#include "interface/qlgate32.h"
#include "requests/result_messages.h"
#include "transport/call_progress.h"
#include "transport/exchange.h"

namespace qlgate {

// The exchange settings of the caller's network record; server_host is left
// for the choice of host.
ConnectionSettings make_connection_settings(const SMSAPI_NETWORKCONFIGURATION& network);

// The ports of the network record that the exchange would use, each -1 (the
// record's default) or 1 to 65535: server_port unless the request goes over
// HTTPS, and proxy_port when it goes through a named proxy.
// The platform would cut a larger number to 16 bits (65616 is port 80).
// Returns the refusal, if any.
std::optional<Refusal> check_ports(const SMSAPI_NETWORKCONFIGURATION& network);

// The gateway host of account.server_id, or nothing for an invalid id.
std::optional<std::string> select_gateway_host(const SMSAPI_ACCOUNTINFO& account);

// Sets the refusal's result code and writes its message (shortened to fit,
// always zero-terminated); returns false for the export to hand back.
SMSAPI_BOOL refuse(SMSAPI_RESPONSE& response, const Refusal& refusal);

// Writes a text into the caller's buffer shortened to fit, zero-terminated;
// nothing when the buffer is null or its size is not positive.
void write_shortened(SMSAPI_RESPONSE& response, const std::string& text);

// The buffer rule: copies the text when buffer_size holds it and its zero,
// else sets result_code -11 and buffer_size to the size needed. True when copied.
bool deliver_response_text(SMSAPI_RESPONSE& response, std::string_view text) noexcept;

// Running out of memory: result code 14 and, under the buffer rule, the text
// that says whether this call's request had been sent. Allocates nothing.
SMSAPI_BOOL report_out_of_memory(SMSAPI_RESPONSE& response) noexcept;

// The end of the frame: result code, text delivery, and true exactly when the
// request's status was 200. A platform's out-of-memory code gets the text of
// report_out_of_memory.
SMSAPI_BOOL finish_request(SMSAPI_RESPONSE& response, int32_t status, const std::string& text);

// Everything the frame's first checks give a request: its settings (host
// chosen) and the account's texts.
struct FrameContext {
    ConnectionSettings settings;
    std::string username;
    SecretText password;
};

// The frame's checks shared by every request export, in their order: the
// network record, the account record, the export's own record (when
// `record_null` is given), the ports (as the settings are made), then
// `after_settings()` (a check that runs once the settings are made; it returns
// the refusal, if any), then the choice of host.
// Returns the context, or nothing once the refusal is written.
template <typename AfterSettings>
std::optional<FrameContext> open_frame(SMSAPI_RESPONSE& response,
                                       const SMSAPI_NETWORKCONFIGURATION* network,
                                       const SMSAPI_ACCOUNTINFO* account, const void* record,
                                       const Refusal* record_null, AfterSettings after_settings) {
    const Refusal* refusal = nullptr;
    if (network == nullptr) {
        refusal = &kRefuseNetworkNull;
    } else if (account == nullptr) {
        refusal = &kRefuseAccountNull;
    } else if (record_null != nullptr && record == nullptr) {
        refusal = record_null;
    }
    if (refusal != nullptr) {
        refuse(response, *refusal);
        return std::nullopt;
    }
    if (std::optional<Refusal> port = check_ports(*network)) {
        refuse(response, *port);
        return std::nullopt;
    }
    current_call().account_password = std::string_view(
        account->password, field_length(account->password, sizeof account->password));
    FrameContext context{make_connection_settings(*network), field_text(account->username),
                         secret_field_text(account->password)};
    if (std::optional<Refusal> late = after_settings()) {
        refuse(response, *late);
        return std::nullopt;
    }
    std::optional<std::string> host = select_gateway_host(*account);
    if (!host) {
        refuse(response, kRefuseServerId);
        return std::nullopt;
    }
    context.settings.server_host = std::move(*host);
    return context;
}

// For exports with no check between the settings and the host.
inline std::optional<Refusal> no_check() {
    return std::nullopt;
}

// The submissions' check between the settings and the host.
inline std::optional<Refusal> check_stop_dup_id(uint32_t stop_dup_id) {
    if (stop_dup_id == 0)
        return kRefuseStopDupId;
    return std::nullopt;
}

// Runs the body of the export `export_name` (its own __func__, which the
// trace records) and turns anything thrown into a result code, so that no
// exception leaves the library. What can be thrown is an allocation that
// failed (or a size beyond any allocation).
template <typename Body>
SMSAPI_BOOL guard_export(const char* export_name, SMSAPI_RESPONSE* response, Body body) noexcept {
    CallScope call(export_name);
    try {
        return body();
    } catch (...) {
        if (response != nullptr)
            return report_out_of_memory(*response);
        return 0;
    }
}

// The export `export_name` from start to end: nothing thrown leaves it, a null response
// record gets nothing, the frame's checks run (see open_frame), then
// `request(FrameContext&)` gives the export's result.
template <typename AfterSettings, typename Request>
SMSAPI_BOOL run_export(const char* export_name, SMSAPI_RESPONSE* response,
                       const SMSAPI_NETWORKCONFIGURATION* network,
                       const SMSAPI_ACCOUNTINFO* account, const void* record,
                       const Refusal* record_null, AfterSettings after_settings,
                       Request request) noexcept {
    return guard_export(export_name, response, [&]() -> SMSAPI_BOOL {
        if (response == nullptr)
            return 0;
        std::optional<FrameContext> frame =
            open_frame(*response, network, account, record, record_null, after_settings);
        if (!frame)
            return 0;
        return request(*frame);
    });
}

}  // namespace qlgate

#endif
