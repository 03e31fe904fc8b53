// qlgate's run of one command: the options turned into the caller's records,
// the export calls with their buffers, and how an outcome is shown (the JSON
// object or lines for people). Each group of commands has a file of its own.
#ifndef QLGATE_CLI_RUN_H
#define QLGATE_CLI_RUN_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/platform/console.h"
#include "qlgate32_tools.h"
#include "shared/form_encode.h"
#include "shared/trim.h"

namespace qlcli {

using qltools::trim;

constexpr std::size_t kSmallReply = 4096;
constexpr std::size_t kLargeReply = 1 << 20;
constexpr std::size_t kLongestReply = 64 << 20;  // longest reply a query is asked again for
// A query is asked again, with a longer buffer, each time its reply outgrew the last.
constexpr int kQueryAttempts = 3;
constexpr auto kSleepSlice = std::chrono::milliseconds(50);

// "1 byte", "2 bytes"; "1 part", "2 parts".
std::string byte_count(std::size_t n);
std::string plural(std::size_t n, const char* one, const char* many);

// A local time as the gateway writes it, "" for one the platform cannot show.
std::string local_time_text(int64_t seconds);

template <std::size_t N>
bool copy_field(char (&field)[N], std::string_view value, const std::string& what,
                std::string& error) {
    if (value.find('\0') != std::string::npos) {
        error = what + " holds a zero byte";
        return false;
    }
    if (value.size() > N - 1) {
        error =
            what + " is " + byte_count(value.size()) + "; at most " + byte_count(N - 1) + " fit";
        return false;
    }
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
    return true;
}

// A value that goes into a form body encoded, so that '+', '&', '=' and '%'
// arrive as they are; refused when the encoded form does not fit. Encoded in
// wiped memory: the value may be the password.
template <std::size_t N>
bool copy_encoded(char (&field)[N], std::string_view value, const std::string& what,
                  std::string& error) {
    if (value.size() > N - 1)
        return copy_field(field, value, what, error);  // too long as it stands
    qlgate::SecretText encoded;
    qltools::append_form_encoded(value, encoded);
    if (encoded.size() > N - 1) {
        error = what + " takes " + byte_count(encoded.size()) +
                " once encoded for the form (each character other than a letter, a digit or "
                "-._~ takes three); at most " +
                byte_count(N - 1) + " fit";
        return false;
    }
    return copy_field(field, encoded, what, error);
}

// The reply's first line in the gateway's status form: code|text or code|text|number.
struct ReplyStatus {
    bool present = false;
    int32_t code = -1;
    std::string text;
    std::optional<int32_t> number;
};

ReplyStatus read_reply_status(const std::string& reply);

// The lines after the first, read as six-field lines; the others as they are.
std::vector<qlgate::DatedLine> read_dated_lines(const std::string& reply,
                                                std::vector<std::string>& unread);

// The result codes of failed calls in words (cli_result_codes.cpp).
// Reason phrases of the statuses a gateway or a proxy in front of it gives.
const char* http_reason(int32_t status);
// A result code that is an HTTP status: the platform's codes lie outside
// 100 to 599 except 122 (a proxy setting too long).
bool is_http_status(int32_t code);
// What a failed exchange's platform code means, in a few words.
std::string describe_code(int32_t code);

// What one export call gave back: its return value, result code and text.
struct ExportOutcome {
    bool returned = false;
    int32_t code = 0;
    std::string text;
    int32_t needed = 0;  // with -11, the size the text needs
};

template <typename Export>
ExportOutcome call_export(std::size_t capacity, Export call) {
    std::vector<char> buffer(capacity);
    SMSAPI_RESPONSE response{};
    response.buffer = buffer.data();
    response.buffer_size = static_cast<int32_t>(capacity);
    smsapi_initialize_defaults(&response, sizeof response);
    ExportOutcome result;
    result.returned = call(&response) != 0;
    result.code = response.result_code;
    if (result.code == SMSAPI_ERR_BUFFER_TOO_SMALL) {
        result.needed = response.buffer_size;
    } else {
        result.text.assign(buffer.data(), qlgate::field_length(buffer.data(), capacity));
    }
    return result;
}

struct Records {
    SMSAPI_NETWORKCONFIGURATION network{};
    SMSAPI_ACCOUNTINFO account{};
};

// A query whose text may be longer than the first buffer: asked again with
// the size the library reported and some room, as a report grows while its
// recipients' states change.
template <typename Export>
ExportOutcome query(Export call) {
    ExportOutcome result = call_export(kSmallReply * 16, call);
    for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
        if (result.code != SMSAPI_ERR_BUFFER_TOO_SMALL || result.needed <= 0 ||
            static_cast<std::size_t>(result.needed) > kLongestReply) {
            break;
        }
        std::size_t needed = static_cast<std::size_t>(result.needed);
        result = call_export(std::min(kLongestReply, needed + needed / 4 + kSmallReply), call);
    }
    return result;
}

class Run {
  public:
    explicit Run(const Options& command_options) : options(command_options) {
        json.put("command", options.command);
        arm_interrupt();
    }

    // Ends the run: the JSON object, or nothing more in human mode.
    int finish(int exit_code) {
        if (options.json) {
            json.put("ok", exit_code == kExitOk);
            json.put("exit_code", static_cast<int64_t>(exit_code));
            std::cout << json.str() << std::endl;
        }
        return exit_code;
    }

    int fail(int exit_code, const std::string& message) {
        json.put("error", message);
        if (!options.json)
            std::cerr << "qlgate: " << options.command << ": " << shown_text(message) << "\n";
        return finish(exit_code);
    }

    void say(const std::string& line) {
        if (!options.json)
            std::cout << shown_text(line) << "\n";
    }

    // What Ctrl-C prints from here on: the object as it stands, or `state`
    // (lines for people) and the error line; with `resend`, a submission that
    // may already be at the gateway, and how to send it again.
    void arm_interrupt(const std::string& state = std::string(),
                       const ResendAdvice& resend = ResendAdvice{}) {
        if (options.json) {
            JsonObject copy = json;
            if (resend.may_have_been_sent) {
                copy.put("stop_dup_id", static_cast<int32_t>(resend.stop_dup_id));
                put_resend_advice(copy, resend);
            }
            copy.put("ok", false);
            copy.put("exit_code", static_cast<int64_t>(kExitInterrupted));
            copy.put("error", "interrupted");
            set_interrupt_text(copy.str() + "\n", std::string());
        } else {
            // On a terminal a progress line may be open.
            set_interrupt_text(shown_text(state),
                               std::string(platform::error_is_terminal() ? "\n" : "") +
                                   "qlgate: " + options.command + ": interrupted\n" +
                                   resend_advice_text(options, resend, "interruption"));
        }
    }

    int refused(const ReplyStatus& status, const std::string& reply) {
        json.put("reply", reply);
        json.put("gateway_code", status.code);
        json.put("gateway_text", status.text);
        return fail(kExitRefused,
                    "refused by the gateway: " + std::to_string(status.code) + " " + status.text);
    }

    // Where a request with this default port goes, for messages.
    std::string where(int32_t default_port) const {
        const qlgate::net::Route route = route_of(default_port);
        std::string text = route.host + ":" + std::to_string(route.port);
        const qlgate::net::SystemProxy proxy = proxy_of(route);
        if (!proxy.name.empty()) {
            text += " through the proxy " + proxy.name;
            if (proxy.use == qlgate::net::ProxyUse::kMaybe)
                text += " (unless the system's proxy settings exempt the host)";
        }
        return text;
    }

    // The proxy a request on the route goes through, by name where it has one.
    qlgate::net::SystemProxy proxy_of(const qlgate::net::Route& route) const {
        switch (route.via) {
            case qlgate::net::Via::kNamedProxy:
                return {qlgate::net::ProxyUse::kYes, proxy_};
            case qlgate::net::Via::kSystemSettings:
                return qlgate::net::system_proxy_for(std::string(route.scheme()) + "://" +
                                                     route.host + ":" + std::to_string(route.port) +
                                                     "/");
            default:
                return {};
        }
    }

    // The route the library takes for a request with this default port.
    qlgate::net::Route route_of(int32_t default_port) const {
        qlgate::ConnectionSettings settings;
        settings.access_type = options.system_proxy ? qlgate::net::kOpenTypePreconfig
                               : proxy_.empty()     ? qlgate::net::kOpenTypeDirect
                                                    : qlgate::net::kOpenTypeProxy;
        settings.proxy_host = proxy_.substr(0, proxy_.rfind(':'));  // --proxy is HOST:PORT
        settings.use_https = options.https ? 1 : 0;
        settings.server_host = host_;
        settings.server_port = port_ != qlgate::protocol::kUnsetPort ? port_ : default_port;
        return qlgate::decide_route(settings);
    }

    // A call that did not end with the gateway's 200.
    int call_failed(const ExportOutcome& call, int32_t default_port) {
        json.put("result_code", call.code);
        if (call.code == SMSAPI_ERR_BUFFER_TOO_SMALL) {
            return fail(kExitReply,
                        "the gateway's reply (" + byte_count(call.needed - 1) + ") did not fit");
        }
        if (call.code < 0 || call.code == SMSAPI_ERR_MESSAGE_ENCODE) {
            return fail(kExitRejected, "refused by the library (result code " +
                                           std::to_string(call.code) + "): " + call.text);
        }
        return exchange_failed(call.code, default_port);
    }

    int exchange_failed(int32_t code, int32_t default_port) {
        json.put("target", where(default_port));
        if (code == qlgate::protocol::kStatusProxyAuthRequired) {
            json.put("http_status", code);
            // The system's settings may name no proxy (automatic configuration).
            const std::string name = proxy_of(route_of(default_port)).name;
            const std::string proxy = name.empty() ? "the proxy" : "the proxy " + name;
            return fail(kExitExchange, proxy +
                                           " answered HTTP 407: it did not accept the proxy "
                                           "credentials (result code 407)");
        }
        if (is_http_status(code)) {
            json.put("http_status", code);
            const char* reason = http_reason(code);
            return fail(kExitExchange, "the gateway answered HTTP " + std::to_string(code) +
                                           (reason ? std::string(" ") + reason : "") +
                                           " instead of 200 (at " + where(default_port) +
                                           ", result code " + std::to_string(code) + ")");
        }
        return fail(kExitExchange, "no answer from the gateway at " + where(default_port) + ": " +
                                       describe_code(code) + " (result code " +
                                       std::to_string(code) + ")");
    }

    bool prepare(bool need_account, Records& records, std::string& error);

    const Options& options;
    JsonObject json;
    // The account as given, before the form encoding of the records.
    std::string plain_user;
    qlgate::SecretText plain_password;

  private:
    std::string host_;
    std::string proxy_;
    int32_t port_ = qlgate::protocol::kUnsetPort;
};

// Settings for the internal operations, made the way every export makes them.
qlgate::ConnectionSettings settings_of(const Records& r);

// Sleeps up to `duration`, waking early on Ctrl-C; false when interrupted.
bool pause_for(std::chrono::steady_clock::duration duration);

// Turns the orderly stop on for as long as it lives.
class OrderlyStop {
  public:
    OrderlyStop() { set_orderly_stop(true); }
    ~OrderlyStop() { set_orderly_stop(false); }
    OrderlyStop(const OrderlyStop&) = delete;
    OrderlyStop& operator=(const OrderlyStop&) = delete;
};

// The commands: send and batch (cli_send.cpp), report (cli_report.cpp),
// inbox (cli_inbox.cpp), credits, senders, check and status (cli_account.cpp).
int cmd_send(Run& run);
int cmd_batch(Run& run);
int cmd_report(Run& run);
int cmd_inbox(Run& run);
int cmd_credits(Run& run);
int cmd_senders(Run& run);
int cmd_check(Run& run);
int cmd_status(Run& run);

}  // namespace qlcli

#endif
