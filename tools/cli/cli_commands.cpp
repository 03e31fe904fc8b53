// The commands: each turns the options into the caller's records, makes its
// call through the library and shows the outcome.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "common/form_encode.h"
#include "common/read_file.h"
#include "common/sms_parts.h"
#include "common/text.h"
#include "interface/frame.h"
#include "interface/qlgate32.h"
#include "interface/result_messages.h"
#include "internal/qlgate_internal.h"
#include "platform/internet.h"
#include "requests/local_time.h"
#include "requests/send_batch.h"
#include "requests/send_rules.h"
#include "requests/send_sms.h"
#include "sim/sim_form.h"
#include "transport/gateway_hosts.h"
#include "transport/protocol.h"

namespace qlcli {
namespace {

constexpr std::size_t kSmallReply = 4096;
constexpr std::size_t kLargeReply = 1 << 20;
constexpr std::size_t kLongestReply = 64 << 20;  // longest reply a query is asked again for
constexpr std::size_t kSendTimeLength = 14;
constexpr int kQueryAttempts = 3;
constexpr int32_t kFirstExchangeCode = 100;  // HTTP statuses and platform codes from here on  // a
                                             // longer buffer each time the reply outgrew the last
constexpr int32_t kReportIntervalMs = 500;
constexpr int32_t kFollowIntervalMs = 5000;
constexpr auto kPlainProgressEvery = std::chrono::seconds(5);
constexpr auto kSleepSlice = std::chrono::milliseconds(50);
constexpr char kMaskedPassword[] = "********";
constexpr char kUtf8ByteOrderMark[] = "\xef\xbb\xbf";

// Gateway states after which a recipient's state can still change.
bool is_pending(int32_t status) {
    switch (status) {
        case 0:   // in progress
        case 1:   // scheduled
        case 12:  // delivered upstream unacknowledged
        case 40:  // temporarily unavailable
        case 60:
        case 61:
        case 62:
        case 64:  // transient upstream states
            return true;
        default:
            return false;
    }
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string local_time_text(int64_t seconds) {
    return qlgate::format_local_time(seconds).value_or("");
}

// Final states that are no delivery: the message is lost for that recipient.
// 10 and 11 are deliveries; 70 (unknown upstream status) says nothing either way.
bool is_failed(int32_t status) {
    return !is_pending(status) && status != 10 && status != 11 && status != 70;
}

// Reason phrases of the statuses a gateway or a proxy in front of it gives.
const char* http_reason(int32_t status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return nullptr;
    }
}

// A result code that is an HTTP status: the platform's codes lie outside
// 100 to 599 except 122 (a proxy setting too long).
bool is_http_status(int32_t code) {
    return code >= 100 && code < 600 &&
           code != static_cast<int32_t>(qlgate::protocol::kErrorProxyTooLong);
}

// What a failed exchange's platform code means, in a few words.
std::string describe_code(int32_t code) {
    namespace net = qlgate::net;
    switch (static_cast<uint32_t>(code)) {
        case static_cast<uint32_t>(qlgate::protocol::kErrorProxyTooLong):
            return "the proxy host or its credentials are too long";
        case static_cast<uint32_t>(qlgate::protocol::kErrorNoExchange):
            return "the exchange failed";
        case net::kErrorInternetTimeout:
            return "no answer in time (time-out)";
        case net::kErrorInternetNameNotResolved:
            return "the host name could not be resolved";
        case net::kErrorInternetCannotConnect:
            return "cannot connect (nothing listens there, or a firewall refuses)";
        case net::kErrorInternetConnectionAborted:
        case net::kErrorInternetConnectionReset:
            return "the connection broke off";
        case net::kErrorInternetCertDateInvalid:
            return "the server's certificate is expired or not yet valid";
        case net::kErrorInternetCertNameInvalid:
            return "the server's certificate is for another host name";
        case net::kErrorInternetInvalidCa:
            return "the server's certificate is not signed by a trusted authority";
        case net::kErrorHttpInvalidServerResponse:
            return "the answer is not HTTP";
        case net::kErrorInternetSecureFailure:
            return "TLS failed";
        default:
            return "platform error " + std::to_string(code);
    }
}

std::string byte_count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

template <std::size_t N>
bool copy_field(char (&field)[N], const std::string& value, const std::string& what,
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
// arrive as they are; refused when the encoded form does not fit.
template <std::size_t N>
bool copy_encoded(char (&field)[N], const std::string& value, const std::string& what,
                  std::string& error) {
    if (value.size() > N - 1)
        return copy_field(field, value, what, error);  // too long as it stands
    std::string encoded = qltools::form_encode(value);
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

ReplyStatus read_reply_status(const std::string& reply) {
    ReplyStatus status;
    std::string line = reply.substr(0, reply.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::size_t bar = line.find(qlgate::kFieldSeparator);
    if (bar == std::string::npos)
        return status;
    qlgate::StatusLine parsed;
    bool three = qlgate::parse_status_line(line, parsed);
    status.present = true;
    status.code = parsed.number_1;
    status.text = trim(parsed.text_2);
    std::size_t second = line.find(qlgate::kFieldSeparator, bar + 1);
    if (three && second != std::string::npos && second + 1 < line.size()) {
        status.number = parsed.number_3;
    }
    return status;
}

// The lines after the first, read as six-field lines; the others as they are.
std::vector<qlgate::DatedLine> read_dated_lines(const std::string& reply,
                                                std::vector<std::string>& unread) {
    std::vector<qlgate::DatedLine> lines;
    std::size_t start = reply.find('\n');
    std::string line;
    while (start != std::string::npos && start < reply.size()) {
        ++start;
        std::size_t end = reply.find('\n', start);
        line.assign(reply, start, (end == std::string::npos ? reply.size() : end) - start);
        start = end;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        qlgate::DatedLine dated;
        if (qlgate::parse_dated_line(line, dated)) {
            lines.push_back(std::move(dated));
        } else {
            unread.push_back(line);
        }
    }
    return lines;
}

struct Call {
    bool returned = false;
    int32_t code = 0;
    std::string text;
    int32_t needed = 0;  // with -11, the size the text needs
};

template <typename Export>
Call call_export(std::size_t capacity, Export call) {
    std::vector<char> buffer(capacity);
    SMSAPI_RESPONSE response{};
    response.buffer = buffer.data();
    response.buffer_size = static_cast<int32_t>(capacity);
    smsapi_initialize_defaults(&response, sizeof response);
    Call result;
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

class Run {
  public:
    explicit Run(const Options& options) : o(options) {
        json.put("command", o.command);
        arm_interrupt();
    }

    // Ends the run: the JSON object, or nothing more in human mode.
    int finish(int exit_code) {
        if (o.json) {
            json.put("ok", exit_code == kExitOk);
            json.put("exit_code", static_cast<int64_t>(exit_code));
            std::cout << json.str() << std::endl;
        }
        return exit_code;
    }

    int fail(int exit_code, const std::string& message) {
        json.put("error", message);
        if (!o.json)
            std::cerr << "qlgate: " << o.command << ": " << shown_text(message) << "\n";
        return finish(exit_code);
    }

    void say(const std::string& line) {
        if (!o.json)
            std::cout << shown_text(line) << "\n";
    }

    // What Ctrl-C prints from here on: the object as it stands, or `state`
    // (lines for people) and the error line.
    void arm_interrupt(const std::string& state = std::string()) {
        if (o.json) {
            JsonObject copy = json;
            copy.put("ok", false);
            copy.put("exit_code", static_cast<int64_t>(kExitInterrupted));
            copy.put("error", "interrupted");
            set_interrupt_text(copy.str() + "\n", std::string());
        } else {
            // On a terminal a progress line may be open.
            set_interrupt_text(shown_text(state), std::string(::isatty(STDERR_FILENO) ? "\n" : "") +
                                                      "qlgate: " + o.command + ": interrupted\n");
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
        int32_t port = o.https ? qlgate::protocol::kHttpsPort
                               : (port_ != qlgate::protocol::kUnsetPort ? port_ : default_port);
        std::string text = host_ + ":" + std::to_string(port);
        if (!proxy_.empty())
            text += " through the proxy " + proxy_;
        return text;
    }

    // A call that did not end with the gateway's 200.
    int call_failed(const Call& call, int32_t default_port) {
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
            return fail(kExitExchange, "the proxy " + proxy_ +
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

    const Options& o;
    JsonObject json;
    // The account as given, before the form encoding of the records.
    std::string plain_user;
    std::string plain_password;

  private:
    std::string host_;
    std::string proxy_;
    int32_t port_ = qlgate::protocol::kUnsetPort;
};

// An option, or else its environment variable; `source` names where it came from.
std::string option_or_env(const std::string& value, const char* option, const char* env_name,
                          std::string& source) {
    if (!value.empty()) {
        source = option;
        return value;
    }
    const char* env = std::getenv(env_name);
    if (env != nullptr && *env != '\0') {
        source = env_name;
        return env;
    }
    return std::string();
}

// True for "name:port", "1.2.3.4:port" and "[v6]:port": a port where only a host belongs.
bool holds_port(const std::string& host) {
    std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || colon + 1 == host.size())
        return false;
    if (host.find_first_not_of("0123456789", colon + 1) != std::string::npos)
        return false;
    if (host.front() == '[')
        return colon > 0 && host[colon - 1] == ']';
    return host.find(':') == colon;  // one colon: not a bare IPv6 address
}

bool Run::prepare(bool need_account, Records& r, std::string& error) {
    smsapi_initialize_defaults(&r.network, sizeof r.network);
    smsapi_initialize_defaults(&r.account, sizeof r.account);

    r.network.use_https = o.https ? 1 : 0;
    r.network.server_port = o.port;
    if (o.port == qlgate::protocol::kUnsetPort) {
        const char* env = std::getenv(kEnvPort);
        if (env != nullptr && *env != '\0') {
            int64_t port = 0;
            if (!parse_integer(env, 1, 65535, port)) {
                error = range_error(kEnvPort, 1, 65535, env);
                return false;
            }
            r.network.server_port = static_cast<int32_t>(port);
        }
    }
    port_ = r.network.server_port;
    if (!o.proxy.empty() && o.system_proxy) {
        error = "--proxy and --system-proxy exclude each other";
        return false;
    }
    if (o.system_proxy)
        r.network.access_type = qlgate::net::kOpenTypePreconfig;
    if (!o.proxy.empty()) {
        std::size_t colon = o.proxy.rfind(':');
        int64_t port = 0;
        if (colon == std::string::npos || colon == 0 ||
            !parse_integer(o.proxy.substr(colon + 1), 1, 65535, port)) {
            error = "--proxy needs HOST:PORT, the port 1 to 65535";
            return false;
        }
        r.network.access_type = qlgate::net::kOpenTypeProxy;
        r.network.proxy_port = static_cast<int32_t>(port);
        if (!copy_field(r.network.proxy_host, o.proxy.substr(0, colon), "the proxy host", error)) {
            return false;
        }
        proxy_ = o.proxy;
    }
    if (!o.proxy_user.empty()) {
        if (o.proxy.empty()) {
            error = "--proxy-user needs --proxy";
            return false;
        }
        std::string proxy_password;
        if (!copy_field(r.network.proxy_username, o.proxy_user, "the proxy user name", error) ||
            !read_secret(o.proxy_password_file, kEnvProxyPassword,
                         "Proxy password for " + o.proxy_user + ": ", proxy_password, error) ||
            !copy_field(r.network.proxy_password, proxy_password, "the proxy password", error)) {
            return false;
        }
    }

    std::string server_source;
    std::string host_source;
    std::string server = option_or_env(o.server, "--server", kEnvServer, server_source);
    std::string host = option_or_env(o.host, "--host", kEnvHost, host_source);
    if (!o.server.empty() && o.host.empty())
        host.clear();  // an option beats the environment
    if (!o.host.empty() && o.server.empty())
        server.clear();
    if (!server.empty() && !host.empty()) {
        error = server_source + " and " + host_source + " exclude each other" +
                (server_source == "--server" ? std::string() : "; unset one of them");
        return false;
    }
    if (!host.empty()) {
        if (holds_port(host)) {
            error = host_source + " takes a host name only; put the port in --port (or " +
                    kEnvPort + ")";
            return false;
        }
        r.account.server_id = QLON_SERVER_CUSTOM;
        if (!copy_field(r.account.custom_host, host, "the host name", error))
            return false;
        host_ = host;
    } else if (!server.empty()) {
        std::string roles;
        for (const qlgate::GatewayHost& entry : qlgate::kGatewayHosts) {
            if (server == entry.role) {
                r.account.server_id = entry.server_id;
                host_ = entry.host;
            }
            roles += std::string(roles.empty() ? "" : ", ") + entry.role;
        }
        if (r.account.server_id == 0) {
            error = "unknown server '" + server + "'" +
                    (server_source == "--server" ? std::string() : " in " + server_source) +
                    "; the servers are " + roles;
            return false;
        }
    } else {
        error = std::string("no gateway chosen: give --server ROLE or --host HOST (or set ") +
                kEnvServer + " or " + kEnvHost + ")";
        return false;
    }

    if (!need_account)
        return true;
    std::string user_source;
    std::string user = option_or_env(o.user, "--user", kEnvUser, user_source);
    if (user.empty()) {
        error = "no user name: give --user NAME or set " + std::string(kEnvUser);
        return false;
    }
    std::string password;
    if (!copy_encoded(r.account.username, user, "the user name", error) ||
        !read_secret(o.password_file, kEnvPassword, "Password for " + user + ": ", password,
                     error) ||
        !copy_encoded(r.account.password, password, "the password", error)) {
        return false;
    }
    plain_user = user;
    plain_password = password;
    json.put("user", user);
    arm_interrupt();
    return true;
}

// Settings for the internal operations, made the way every export makes them.
qlgate::ConnectionSettings settings_of(const Records& r) {
    qlgate::ConnectionSettings settings = qlgate::make_connection_settings(r.network);
    settings.server_host = qlgate::select_gateway_host(r.account).value_or(std::string());
    return settings;
}

// --at or --in as the record's send_time; a past --at is refused.
bool schedule(const Options& o, char (&send_time)[15], unsigned char& scheduled,
              std::string& error) {
    if (!o.at.empty() && o.in_seconds) {
        error = "--at and --in exclude each other";
        return false;
    }
    std::string when = o.at;
    if (o.in_seconds) {
        std::time_t t = std::time(nullptr) + static_cast<std::time_t>(*o.in_seconds);
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        when.assign(text, std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local));
    }
    if (when.empty())
        return true;
    if (when.size() != kSendTimeLength ||
        when.find_first_not_of("0123456789") != std::string::npos) {
        error = "--at must be YYYYMMDDHHMMSS (14 digits)";
        return false;
    }
    if (!o.at.empty()) {
        auto piece = [&](std::size_t at, std::size_t length) {
            return std::stoi(when.substr(at, length));
        };
        std::optional<int64_t> seconds = qlgate::local_time_seconds(
            {piece(0, 4), piece(4, 2), piece(6, 2), piece(8, 2), piece(10, 2), piece(12, 2)});
        // A time that is no time is left to the library, which says so itself.
        if (seconds && *seconds < static_cast<int64_t>(std::time(nullptr))) {
            error = "--at " + when + " is in the past (now it is " +
                    local_time_text(static_cast<int64_t>(std::time(nullptr))) +
                    "); give a later time, or leave --at out to send at once";
            return false;
        }
    }
    scheduled = 1;
    return copy_field(send_time, when, "--at", error);
}

uint32_t stop_dup_id_of(const Options& o) {
    if (o.stop_dup_id)
        return *o.stop_dup_id;
    // Each run is a new submission; a random identifier keeps runs that start
    // in the same millisecond apart.
    std::random_device device;
    std::uniform_int_distribution<uint32_t> pick(1, UINT32_MAX);
    return pick(device);
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The parts of one text and what it costs for `recipients` (the gateway
// charges one credit per part and recipient).
struct Cost {
    qltools::SmsParts parts;
    int64_t credits = 0;
};

std::string describe_parts(const qltools::SmsParts& parts) {
    return plural(parts.parts, "part", "parts") + " (" + qltools::alphabet_name(parts.alphabet) +
           ", " + std::to_string(parts.units) + " " +
           (parts.alphabet == qltools::SmsAlphabet::kGsm7 ? "septets" : "UTF-16 units") + ")";
}

// The submission's JSON members and its summary line.
int submitted(Run& run, const Call& call, uint32_t stop_dup_id, std::size_t count, const char* one,
              const char* many, int64_t credits) {
    // The gateway reads the identifier as a signed number: show what it got.
    const int32_t sent_id = static_cast<int32_t>(stop_dup_id);
    run.json.put("result_code", call.code);
    run.json.put("stop_dup_id", sent_id);
    if (!call.returned || call.code != SMSAPI_OK) {
        if (call.code == SMSAPI_ERR_BUFFER_TOO_SMALL && call.returned) {
            return run.fail(kExitReply, "the submission was made, but the gateway's reply (" +
                                            byte_count(call.needed - 1) + ") did not fit");
        }
        return run.call_failed(call, qlgate::protocol::kDefaultPortMessaging);
    }
    ReplyStatus status = read_reply_status(call.text);
    if (!status.present) {
        run.json.put("reply", call.text);
        return run.fail(kExitReply, "unexpected reply: " + trim(call.text));
    }
    if (status.code != 0 && status.code != 1)
        return run.refused(status, call.text);
    run.json.put("reply", call.text);
    run.json.put("status_code", status.code);
    run.json.put("status_text", status.text);
    if (status.number)
        run.json.put("batch_id", *status.number);
    run.json.put("credits", credits);
    run.say((status.code == 1 ? "Scheduled" : "Submitted") +
            (status.number ? ": batch " + std::to_string(*status.number) : std::string()) + " (" +
            status.text + "), " + plural(count, one, many) + ", " +
            plural(static_cast<std::size_t>(credits), "credit", "credits") +
            " at one per part and recipient, stop-dup-id " + std::to_string(sent_id));
    return run.finish(kExitOk);
}

// --dry-run: what would go out, with the password masked; nothing is sent.
int dry_run(Run& run, const char* path, const std::string& body, std::size_t count, const char* one,
            const char* many, int64_t credits, uint32_t stop_dup_id) {
    run.json.put("dry_run", true);
    run.json.put("target", run.where(qlgate::protocol::kDefaultPortMessaging));
    run.json.put("path", path);
    run.json.put("body", body);
    run.json.put("credits", credits);
    run.json.put("stop_dup_id", static_cast<int32_t>(stop_dup_id));
    run.say("Would post to " + run.where(qlgate::protocol::kDefaultPortMessaging) + path +
            " (nothing sent; the password is masked):");
    run.say(body);
    run.say(plural(count, one, many) + ", " +
            plural(static_cast<std::size_t>(credits), "credit", "credits") +
            " at one per part and recipient");
    return run.finish(kExitOk);
}

// The sender as it goes into the record: trimmed, then encoded.
std::string sender_field(const std::string& sender) {
    // The library trims the sender of white space; trimmed here first, as
    // encoding would hide the blanks from it.
    const char* blanks = " \t\n\v\f\r";
    std::size_t first = sender.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return qltools::form_encode(sender.substr(first, sender.find_last_not_of(blanks) - first + 1));
}

int cmd_credits(Run& run) {
    if (!run.o.args.empty())
        return run.fail(kExitUsage, "credits takes no arguments");
    Records r;
    std::string error;
    if (!run.prepare(true, r, error))
        return run.fail(kExitUsage, error);
    Call call = call_export(kSmallReply, [&](SMSAPI_RESPONSE* response) {
        return smsapi_getcredits(&r.network, &r.account, response);
    });
    run.json.put("result_code", call.code);
    if (call.code == SMSAPI_OK && !call.returned) {
        // The gateway answered, but the library found no balance in it.
        ReplyStatus status = read_reply_status(call.text);
        if (status.present)
            return run.refused(status, call.text);
        run.json.put("reply", call.text);
        return run.fail(kExitReply, "the gateway's answer holds no balance: " + trim(call.text));
    }
    if (!call.returned || call.code != SMSAPI_OK)
        return run.call_failed(call, qlgate::protocol::kDefaultPortCredits);
    run.json.put("balance", call.text);
    run.say("Balance: " + call.text);
    return run.finish(kExitOk);
}

int cmd_send(Run& run) {
    const Options& o = run.o;
    if (o.args.size() < 2)
        return run.fail(kExitUsage, "send needs NUMBER[,NUMBER...] and TEXT");
    std::string text = o.args.back();
    if (text == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        strip_line_end(text);
    }
    std::string numbers;
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < o.args.size(); ++i) {
        numbers += (numbers.empty() ? "" : ",") + o.args[i];
        std::istringstream list(o.args[i]);
        std::string one;
        while (std::getline(list, one, ','))
            count += trim(one).empty() ? 0 : 1;
    }
    if (count == 0)
        return run.fail(kExitUsage, "send needs at least one recipient NUMBER");
    if (text.empty())
        return run.fail(kExitUsage, "the message text is empty");

    Records r;
    SMSAPI_MESSAGEINFO message{};
    smsapi_initialize_defaults(&message, sizeof message);
    std::string error;
    if (!copy_field(message.message, text, "the message", error) ||
        !copy_field(message.sender, sender_field(o.sender), "the sender ID", error) ||
        !schedule(o, message.send_time, message.scheduled, error) || !run.prepare(true, r, error)) {
        return run.fail(kExitUsage, error);
    }
    // The recipients go into the body encoded, so that a '+' stays a '+'.
    const std::string encoded_numbers = qltools::form_encode(numbers, true);
    message.msisdn = encoded_numbers.c_str();
    if (o.msg_class)
        message.msg_class = *o.msg_class;
    message.allow_concat_text_sms = o.concat ? 1 : 0;
    if (o.max_parts)
        message.concat_text_sms_max_parts = *o.max_parts;
    message.stop_dup_id = stop_dup_id_of(o);
    qltools::SmsParts parts = qltools::count_sms_parts(text);
    const int64_t credits = static_cast<int64_t>(parts.parts * count);
    run.json.put("recipients", numbers);
    run.json.put("recipient_count", static_cast<int64_t>(count));
    run.json.put("parts", static_cast<int64_t>(parts.parts));
    run.json.put("alphabet", qltools::alphabet_name(parts.alphabet));
    run.json.put("units", static_cast<int64_t>(parts.units));

    if (o.dry_run) {
        qlgate::SmsSubmission submission;
        submission.username = r.account.username;
        submission.password = kMaskedPassword;
        submission.recipients = encoded_numbers;
        submission.message = text;
        submission.allow_concat_text_sms = message.allow_concat_text_sms;
        submission.concat_text_sms_max_parts = message.concat_text_sms_max_parts;
        if (message.scheduled != 0) {
            submission.send_time = qlgate::format_send_time(message.send_time);
            if (!submission.send_time) {
                return run.fail(kExitRejected, std::string("the library would refuse it: ") +
                                                   qlgate::kRefuseSendTime.message);
            }
        }
        submission.msg_class = message.msg_class;
        submission.stop_dup_id = message.stop_dup_id;
        submission.sender = message.sender;
        qlgate::SecretText body;
        qlgate::build_sms_body(submission, body);
        run.say("The text takes " + describe_parts(parts) +
                (parts.parts > 1 && !o.concat ? "; it needs --concat" : std::string()));
        return dry_run(run, qlgate::protocol::kPathSendSms, std::string(body.view()), count,
                       "recipient", "recipients", credits, message.stop_dup_id);
    }
    Call call = call_export(kLargeReply, [&](SMSAPI_RESPONSE* response) {
        return smsapi_sendsms(&r.network, &r.account, &message, response);
    });
    return submitted(run, call, message.stop_dup_id, count, "recipient", "recipients", credits);
}

// One item of a batch file with the line it came from.
struct BatchLine {
    std::string number;
    std::string message;
    int line = 0;
};

bool is_header(const std::string& first, const std::string& second) {
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        return trim(text);
    };
    const std::string number = lower(first);
    const std::string message = lower(second);
    return (number == "msisdn" || number == "number" || number == "recipient" ||
            number == "phone" || number == "to") &&
           (message == "message" || message == "text");
}

// The batch file as messages name it: "-" is standard input.
std::string batch_file_name(const std::string& file) {
    return file == "-" ? std::string("standard input") : file;
}

// FILE: one NUMBER,MESSAGE line per item.
bool read_batch_file(const std::string& name, std::vector<BatchLine>& items, std::string& error) {
    std::string content;
    if (name == "-") {
        content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else if (!qltools::read_file(name, content, error)) {
        return false;
    }
    const std::string shown = batch_file_name(name);
    if (content.empty()) {
        error = qltools::empty_file_error(shown);
        return false;
    }
    // Spreadsheet programs start their CSV with a byte-order mark.
    if (content.compare(0, sizeof kUtf8ByteOrderMark - 1, kUtf8ByteOrderMark) == 0)
        content.erase(0, sizeof kUtf8ByteOrderMark - 1);
    std::istringstream in(content);
    std::string line;
    int number = 0;
    bool first = true;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (trim(line).empty() || trim(line)[0] == '#')
            continue;
        std::string where = shown + ":" + std::to_string(number) + ": ";
        std::vector<std::string> fields;
        std::size_t pos = 0;
        for (int f = 0; f < 2; ++f) {
            while (pos < line.size() && line[pos] == ' ')
                ++pos;
            std::string field;
            if (pos < line.size() && line[pos] == '"') {
                bool closed = false;
                for (++pos; pos < line.size(); ++pos) {
                    if (line[pos] == '"' && pos + 1 < line.size() && line[pos + 1] == '"') {
                        field += '"';
                        ++pos;
                    } else if (line[pos] == '"') {
                        closed = true;
                        ++pos;
                        break;
                    } else {
                        field += line[pos];
                    }
                }
                if (!closed) {
                    error = where + "unterminated quote";
                    return false;
                }
                while (pos < line.size() && line[pos] == ' ')
                    ++pos;
                if (f == 0) {
                    if (pos >= line.size() || line[pos] != ',') {
                        error = where + "expected NUMBER,MESSAGE";
                        return false;
                    }
                    ++pos;
                } else if (pos != line.size()) {
                    error = where + "text after the quoted message";
                    return false;
                }
            } else if (f == 0) {
                std::size_t comma = line.find(',', pos);
                if (comma == std::string::npos) {
                    error = where + "expected NUMBER,MESSAGE";
                    return false;
                }
                field = trim(line.substr(pos, comma - pos));
                pos = comma + 1;
            } else {
                field = line.substr(pos);  // the message runs to the end of the line
                pos = line.size();
            }
            fields.push_back(field);
        }
        if (first) {
            first = false;
            if (is_header(fields[0], fields[1]))
                continue;
        }
        if (fields[1].empty()) {
            error = where + "the message is empty";
            return false;
        }
        items.push_back(BatchLine{fields[0], fields[1], number});
    }
    if (items.empty()) {
        error = shown + " holds no messages";
        return false;
    }
    return true;
}

// "item N" in the gateway's refusal, as the line of the file it came from.
std::string with_file_lines(const std::string& text, const std::string& file,
                            const std::vector<BatchLine>& lines) {
    static const std::regex item("item ([0-9]+)");
    std::smatch match;
    if (!std::regex_search(text, match, item))
        return text;
    long long n = std::strtoll(match[1].str().c_str(), nullptr, 10);
    if (n < 1 || static_cast<std::size_t>(n) > lines.size())
        return text;
    const std::string shown = batch_file_name(file);
    return match.prefix().str() + match.str() + " (" + shown + " line " +
           std::to_string(lines[static_cast<std::size_t>(n - 1)].line) + ")" + match.suffix().str();
}

int cmd_batch(Run& run) {
    const Options& o = run.o;
    if (o.args.size() != 1)
        return run.fail(kExitUsage, o.args.empty() ? "batch needs one FILE"
                                                   : "batch takes one FILE, not " +
                                                         std::to_string(o.args.size()));
    std::vector<BatchLine> lines;
    SMSAPI_BATCHINFO batch{};
    smsapi_initialize_defaults(&batch, sizeof batch);
    Records r;
    std::string error;
    if (!read_batch_file(o.args[0], lines, error))
        return run.fail(kExitUsage, error);
    std::vector<SMSAPI_BATCHITEM> items(lines.size());
    int64_t credits = 0;
    const std::string shown = batch_file_name(o.args[0]);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string where = shown + ":" + std::to_string(lines[i].line) + ": ";
        // The batch block is read field by field and each field form-decoded.
        if (!copy_encoded(items[i].msisdn, lines[i].number, where + "the number", error) ||
            !copy_field(items[i].message, lines[i].message, where + "the message", error)) {
            return run.fail(kExitUsage, error);
        }
        credits += static_cast<int64_t>(qltools::count_sms_parts(lines[i].message).parts);
    }
    if (!copy_field(batch.sender, sender_field(o.sender), "the sender ID", error) ||
        !schedule(o, batch.send_time, batch.scheduled, error) || !run.prepare(true, r, error)) {
        return run.fail(kExitUsage, error);
    }
    batch.items = items.data();
    batch.item_count = static_cast<int32_t>(items.size());
    if (o.msg_class)
        batch.msg_class = *o.msg_class;
    batch.stop_dup_id = stop_dup_id_of(o);
    run.json.put("items", static_cast<int64_t>(items.size()));

    if (o.dry_run) {
        qlgate::BatchOptions options;
        options.username = r.account.username;
        options.password = kMaskedPassword;
        options.sender = batch.sender;
        if (batch.scheduled != 0) {
            options.send_time = qlgate::format_send_time(batch.send_time);
            if (!options.send_time) {
                return run.fail(kExitRejected, std::string("the library would refuse it: ") +
                                                   qlgate::kRefuseSendTime.message);
            }
        }
        options.msg_class = batch.msg_class;
        options.stop_dup_id = batch.stop_dup_id;
        qlgate::SecretText body;
        qlgate::build_batch_body(options, batch.items, batch.item_count, body);
        return dry_run(run, qlgate::protocol::kPathSendBatch, std::string(body.view()),
                       items.size(), "item", "items", credits, batch.stop_dup_id);
    }
    Call call = call_export(kLargeReply, [&](SMSAPI_RESPONSE* response) {
        return smsapi_sendbatch(&r.network, &r.account, &batch, response);
    });
    if (call.returned && call.code == SMSAPI_OK) {
        ReplyStatus status = read_reply_status(call.text);
        if (status.present && status.code != 0 && status.code != 1) {
            status.text = with_file_lines(status.text, o.args[0], lines);
            return run.refused(status, call.text);
        }
    }
    return submitted(run, call, batch.stop_dup_id, items.size(), "item", "items", credits);
}

// A query whose text may be longer than the first buffer: asked again with
// the size the library reported and some room, as a report grows while its
// recipients' states change.
template <typename Export>
Call query(Export call) {
    Call result = call_export(kSmallReply * 16, call);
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

// Sleeps up to `duration`, waking early on Ctrl-C; false when interrupted.
bool pause_for(std::chrono::steady_clock::duration duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    while (!interrupted()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kSleepSlice, until - now));
    }
    return false;
}

// One report as read: its recipients, the lines that did not parse, and how
// many the gateway said there are.
struct Report {
    std::string reply;
    std::vector<qlgate::DatedLine> lines;
    std::vector<std::string> unread;
    std::size_t missing = 0;  // recipients the first line counts but no line shows
    std::size_t pending = 0;
    std::size_t failed = 0;

    // Lines that could not be read count as not final: their state is unknown.
    std::size_t not_final() const { return pending + unread.size() + missing; }
};

Report read_report(std::string reply, const ReplyStatus& status) {
    Report report;
    report.reply = std::move(reply);
    report.lines = read_dated_lines(report.reply, report.unread);
    for (const qlgate::DatedLine& line : report.lines) {
        report.pending += is_pending(line.number_1) ? 1 : 0;
        report.failed += is_failed(line.number_1) ? 1 : 0;
    }
    std::size_t shown = report.lines.size() + report.unread.size();
    if (status.number && *status.number > 0 && static_cast<std::size_t>(*status.number) > shown)
        report.missing = static_cast<std::size_t>(*status.number) - shown;
    return report;
}

std::string progress_text(const Report& report, int polls) {
    std::size_t total = report.lines.size() + report.unread.size() + report.missing;
    return "qlgate: report: " + std::to_string(report.not_final()) + " of " +
           std::to_string(total) + " recipient(s) not final yet (" +
           plural(polls, "poll", "polls") + ")";
}

// The report's members in the JSON object, and its lines for people
// (printed unless `print` is off); returns those lines.
std::string show_report(Run& run, int32_t batch_id, const Report& report, int polls,
                        bool print = true) {
    std::vector<std::string> recipients;
    std::string human;
    auto say = [&](const std::string& line) {
        if (print)
            run.say(line);
        if (!run.o.json)
            human += line + "\n";
    };
    std::size_t total = report.lines.size() + report.unread.size() + report.missing;
    std::string summary =
        "Batch " + std::to_string(batch_id) + ": " + std::to_string(total) + " recipient(s), ";
    if (report.not_final() == 0) {
        summary += "all final";
    } else {
        summary += std::to_string(report.not_final()) + " not final";
    }
    if (report.failed > 0)
        summary += ", " + std::to_string(report.failed) + " failed";
    say(summary);
    for (const qlgate::DatedLine& line : report.lines) {
        std::string when = local_time_text(line.time_4);
        JsonObject entry;
        entry.put("msisdn", line.text_2)
            .put("status", line.number_1)
            .put("status_text", line.text_3)
            .put("final", !is_pending(line.number_1))
            .put("failed", is_failed(line.number_1))
            .put("updated", when)
            .put("ref", line.text_5)
            .put("parts", line.number_6);
        recipients.push_back(entry.str());
        std::ostringstream row;
        row << "  " << line.text_2 << "  " << line.number_1 << " " << line.text_3 << "  " << when;
        say(row.str());
    }
    std::vector<std::string> unread;
    for (const std::string& line : report.unread) {
        say("  (line not understood, state unknown) " + line);
        unread.push_back(json_string(line));
    }
    if (report.missing > 0)
        say("  (" + std::to_string(report.missing) + " recipient line(s) missing from the reply)");
    run.json.put("reply", report.reply);
    std::string recipients_json = json_array(recipients);
    std::vector<std::string>().swap(recipients);
    run.json.put_raw("recipients", std::move(recipients_json));
    run.json.put_raw("unread_lines", json_array(unread));
    run.json.put("pending", static_cast<int64_t>(report.not_final()));
    run.json.put("failed", static_cast<int64_t>(report.failed));
    run.json.put("polls", static_cast<int64_t>(polls));
    return human;
}

// A line that changes in place on a terminal, else a plain line now and then.
class Progress {
  public:
    explicit Progress(bool quiet) : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) != 0) {}
    ~Progress() { done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void show(const std::string& text) {
        if (quiet_)
            return;
        if (terminal_) {
            std::cerr << "\r" << text << "\033[K" << std::flush;
            open_ = true;
            return;
        }
        auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < kPlainProgressEvery)
            return;
        std::cerr << text << "\n" << std::flush;
        shown_ = true;
        last_ = now;
    }
    void done() {
        if (open_)
            std::cerr << "\n" << std::flush;
        open_ = false;
    }

  private:
    bool quiet_;
    bool terminal_;
    bool open_ = false;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Turns the orderly stop on for as long as it lives.
class OrderlyStop {
  public:
    OrderlyStop() { set_orderly_stop(true); }
    ~OrderlyStop() { set_orderly_stop(false); }
    OrderlyStop(const OrderlyStop&) = delete;
    OrderlyStop& operator=(const OrderlyStop&) = delete;
};

int cmd_report(Run& run) {
    const Options& o = run.o;
    if (o.args.size() != 1)
        return run.fail(kExitUsage, o.args.empty() ? "report needs one BATCH_ID"
                                                   : "report takes one BATCH_ID, not " +
                                                         std::to_string(o.args.size()));
    int64_t parsed = 0;
    if (!parse_integer(o.args[0], 1, INT32_MAX, parsed))
        return run.fail(kExitUsage, range_error("batch id", 1, INT32_MAX, o.args[0]));
    if (o.interval_ms && o.wait_seconds <= 0)
        return run.fail(kExitUsage, "--interval applies to report with --wait only");
    const int32_t batch_id = static_cast<int32_t>(parsed);
    Records r;
    std::string error;
    if (!run.prepare(true, r, error))
        return run.fail(kExitUsage, error);
    run.json.put("batch_id", batch_id);
    run.arm_interrupt();

    const bool waiting = o.wait_seconds > 0;
    OrderlyStop orderly;
    Progress progress(o.json || !waiting);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int64_t>(o.wait_seconds * 1000));
    std::optional<Report> last;
    int polls = 0;
    for (;;) {
        Call call = query([&](SMSAPI_RESPONSE* response) {
            return smsapi_getreport(&r.network, &r.account, batch_id, response);
        });
        ++polls;
        ReplyStatus status;
        if (!call.returned || call.code != SMSAPI_OK) {
            progress.done();
            if (last)
                show_report(run, batch_id, *last, polls - 1);
            return run.call_failed(call, qlgate::protocol::kDefaultPortMessaging);
        }
        status = read_reply_status(call.text);
        if (!status.present || status.code != 0) {
            progress.done();
            if (last)
                show_report(run, batch_id, *last, polls - 1);
            if (!status.present) {
                run.json.put("reply", call.text);
                return run.fail(kExitReply, "unexpected reply: " + trim(call.text));
            }
            return run.refused(status, call.text);
        }
        last = read_report(std::move(call.text), status);
        run.json.put("result_code", call.code);
        if (interrupted()) {
            progress.done();
            show_report(run, batch_id, *last, polls);
            return run.fail(kExitInterrupted, "interrupted; the last known state is shown");
        }
        auto now = std::chrono::steady_clock::now();
        if (last->not_final() > 0 && waiting && now < deadline) {
            // Ctrl-C in the middle of the next poll still shows this state.
            run.arm_interrupt(show_report(run, batch_id, *last, polls, false));
            progress.show(progress_text(*last, polls));
            if (!pause_for(std::min<std::chrono::steady_clock::duration>(
                    std::chrono::milliseconds(o.interval_ms.value_or(kReportIntervalMs)),
                    deadline - now))) {
                progress.done();
                show_report(run, batch_id, *last, polls);
                return run.fail(kExitInterrupted, "interrupted; the last known state is shown");
            }
            continue;
        }
        progress.done();
        show_report(run, batch_id, *last, polls);
        if (!last->unread.empty() || last->missing > 0) {
            return run.fail(kExitReply, "the report holds " +
                                            std::to_string(last->unread.size() + last->missing) +
                                            " recipient line(s) that could not be read");
        }
        if (last->pending > 0 && waiting) {
            return run.fail(kExitPending, std::to_string(last->pending) +
                                              " recipient(s) still pending after " +
                                              plural(polls, "question", "questions"));
        }
        if (last->failed > 0) {
            return run.fail(kExitFailed,
                            std::to_string(last->failed) + " recipient(s) ended failed");
        }
        return run.finish(kExitOk);
    }
}

// The last message ID kept in a state file: a number on its first line.
bool read_state_file(const std::string& file, int32_t& last_id, std::string& error) {
    std::string content;
    if (::access(file.c_str(), F_OK) != 0)
        return true;  // no file yet: nothing retrieved so far
    if (!qltools::read_file(file, content, error))
        return false;
    if (content.empty()) {
        error = qltools::empty_file_error(file);
        return false;
    }
    int64_t value = 0;
    if (!parse_integer(trim(content.substr(0, content.find('\n'))), 0, INT32_MAX, value)) {
        error = file + " does not hold a message ID (0 to 2147483647) on its first line";
        return false;
    }
    last_id = static_cast<int32_t>(value);
    return true;
}

// Written beside the file, then renamed over it: a crash leaves the old ID or the new.
bool write_state_file(const std::string& file, int32_t last_id, std::string& error) {
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << last_id << "\n";
        out.flush();
        if (!out) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        error = "cannot write " + file + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A message text for the human layout: its line breaks indented, so that a
// message stays one entry.
std::string indented(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += "      ";
    }
    return out;
}

// One inbox question; the new messages are shown and last_id moves on.
// Returns kExitOk, or the exit code of the failure, already reported. With
// `follow`, each message is a JSON line of its own.
int inbox_once(Run& run, Records& r, int32_t& last_id, std::vector<std::string>& messages,
               bool follow) {
    const int32_t after = last_id;
    Call call = query([&](SMSAPI_RESPONSE* response) {
        return smsapi_getinbox(&r.network, &r.account, after, response);
    });
    if (!call.returned || call.code != SMSAPI_OK)
        return run.call_failed(call, qlgate::protocol::kDefaultPortMessaging);
    ReplyStatus status = read_reply_status(call.text);
    if (!status.present) {
        run.json.put("reply", call.text);
        return run.fail(kExitReply, "unexpected reply: " + trim(call.text));
    }
    if (status.code != 0)
        return run.refused(status, call.text);
    std::vector<std::string> unread;
    std::vector<qlgate::DatedLine> lines = read_dated_lines(call.text, unread);
    if (!follow)
        run.say(std::to_string(lines.size()) + " message(s)");
    for (const qlgate::DatedLine& line : lines) {
        std::string text = qlsim::percent_decode(line.text_3, false);
        std::string when = local_time_text(line.time_4);
        last_id = std::max(last_id, line.number_1);
        JsonObject entry;
        entry.put("id", line.number_1)
            .put("from", line.text_2)
            .put("text", text)
            .put("received", when)
            .put("to", line.text_5)
            .put("reply_to", line.number_6);
        if (follow && run.o.json)
            std::cout << entry.str() << std::endl;
        messages.push_back(entry.str());
        run.say("  #" + std::to_string(line.number_1) + " from " + line.text_2 + " to " +
                line.text_5 + " at " + when +
                (line.number_6 != 0 ? " (reply to batch " + std::to_string(line.number_6) + ")"
                                    : std::string()) +
                ": " + indented(text));
    }
    for (const std::string& line : unread)
        run.say("  (line not understood) " + line);
    run.json.put("reply", call.text);
    run.json.put("result_code", call.code);
    if (!unread.empty()) {
        return run.fail(kExitReply,
                        std::to_string(unread.size()) + " inbox line(s) could not be read");
    }
    return kExitOk;
}

int cmd_inbox(Run& run) {
    const Options& o = run.o;
    if (!o.args.empty())
        return run.fail(kExitUsage, "inbox takes no arguments (see --after)");
    if (o.interval_ms && !o.follow)
        return run.fail(kExitUsage, "--interval applies to inbox with --follow only");
    Records r;
    std::string error;
    int32_t last_id = 0;
    if (!o.state_file.empty() && !read_state_file(o.state_file, last_id, error))
        return run.fail(kExitUsage, error);
    if (o.after)
        last_id = *o.after;
    if (!run.prepare(true, r, error))
        return run.fail(kExitUsage, error);
    std::vector<std::string> messages;
    auto keep = [&](int32_t id) {
        run.json.put("last_id", id);
        if (o.state_file.empty())
            return true;
        std::string write_error;
        if (write_state_file(o.state_file, id, write_error))
            return true;
        run.fail(kExitUsage, write_error);
        return false;
    };

    if (!o.follow) {
        int code = inbox_once(run, r, last_id, messages, false);
        if (code != kExitOk)
            return code;
        run.json.put_raw("messages", json_array(messages));
        if (!keep(last_id))
            return kExitUsage;
        return run.finish(kExitOk);
    }

    // --follow: new messages as they come (with --json one object a line),
    // until Ctrl-C; a failed question is reported and asked again.
    OrderlyStop orderly;
    const auto interval = std::chrono::milliseconds(o.interval_ms.value_or(kFollowIntervalMs));
    std::size_t total = 0;
    for (;;) {
        std::vector<std::string> fresh;
        int32_t before = last_id;
        Run poll = run;  // a failed question ends its own object, not the run
        int code = inbox_once(poll, r, last_id, fresh, true);
        total += fresh.size();
        if (code == kExitOk && last_id != before && !keep(last_id))
            return kExitUsage;
        if (!pause_for(interval) || interrupted())
            break;
    }
    run.json.put("messages_seen", static_cast<int64_t>(total));
    run.json.put("last_id", last_id);
    return run.finish(kExitOk);
}

int cmd_senders(Run& run) {
    if (!run.o.args.empty())
        return run.fail(kExitUsage, "senders takes no arguments");
    Records r;
    std::string error;
    if (!run.prepare(true, r, error))
        return run.fail(kExitUsage, error);
    std::vector<std::string> ids;
    qlgate::StatusReply status;
    // The XML-RPC document carries the account as XML text, not as a form:
    // the user name and password go as they are.
    qlgate::ConnectionSettings settings = settings_of(r);
    bool listed =
        qlgate::list_sender_ids(settings, run.plain_user, run.plain_password, ids, &status);
    run.json.put("status_code", status.code);
    run.json.put("status_text", status.text);
    if (!listed) {
        if (status.code == 0)
            return run.fail(kExitReply, "the gateway's answer could not be read");
        if (status.text.empty() || status.code >= kFirstExchangeCode) {
            // No readable answer came back: the code is the HTTP status or the platform's
            // (the gateway's own status codes all lie below 100).
            return run.exchange_failed(status.code, qlgate::protocol::kDefaultPortMessaging);
        }
        ReplyStatus refusal;
        refusal.present = true;
        refusal.code = status.code;
        refusal.text = status.text;
        return run.refused(refusal, status.text);
    }
    std::vector<std::string> raw;
    for (const std::string& id : ids) {
        raw.push_back(json_string(id));
        run.say(id);
    }
    if (ids.empty())
        run.say("(no sender IDs)");
    run.json.put_raw("sender_ids", json_array(raw));
    return run.finish(kExitOk);
}

int cmd_check(Run& run) {
    const Options& o = run.o;
    if (!o.args.empty())
        return run.fail(kExitUsage, "check takes no arguments");
    Records r;
    std::string error;
    if (!run.prepare(false, r, error))
        return run.fail(kExitUsage, error);
    qlgate::ConnectionSettings settings = settings_of(r);
    std::vector<std::string> lines;
    run.say("Checking " + settings.server_host +
            " on ports 7512 and 5567, then 80, then HTTPS on 443 (the gateway's fixed ports; "
            "--port and --https do not apply)");
    run.json.put_raw("ports_probed", "[7512,5567,80,443]");
    if (o.port != qlgate::protocol::kUnsetPort || o.https)
        run.say("Note: --port and --https are left out of the check");
    int32_t port = 0;
    bool reached = qlgate::check_connectivity(settings, port, [&](const std::string& line) {
        lines.push_back(json_string(line));
        run.say(line);
    });
    run.json.put_raw("lines", json_array(lines));
    if (!reached) {
        return run.fail(kExitExchange, "the gateway " + settings.server_host +
                                           " could not be reached on any of ports 7512, 5567, "
                                           "80 and 443");
    }
    run.json.put("server_port", port);
    if (port == qlgate::protocol::kUnsetPort) {
        run.say("Result: ports 7512 and 5567 work; no --port needed");
    } else if (port == qlgate::protocol::kHttpsPort) {
        run.say("Result: only HTTPS works; use --https");
    } else {
        run.say("Result: port " + std::to_string(port) + " works; use --port " +
                std::to_string(port));
    }
    return run.finish(kExitOk);
}

int cmd_status(Run& run) {
    const Options& o = run.o;
    if (o.args.size() != 1)
        return run.fail(kExitUsage, "status needs one CODE");
    int64_t code = 0;
    if (!parse_integer(o.args[0], INT32_MIN, INT32_MAX, code))
        return run.fail(kExitUsage, range_error("CODE", INT32_MIN, INT32_MAX, o.args[0]));
    std::string text = qlgate::status_text(static_cast<int32_t>(code));
    run.json.put("code", code);
    run.json.put("text", text);
    run.say(std::to_string(code) + ": " + (text.empty() ? "(no text)" : text));
    return run.finish(kExitOk);
}

}  // namespace

int run_command(const Options& options) {
    if (options.timeout_seconds) {
        // The tool's own setting: the exports' default stays as it is.
        qlgate::set_exchange_timeout_ms(static_cast<uint32_t>(*options.timeout_seconds) * 1000u);
    }
    Run run(options);
    const std::string& c = options.command;
    if (c == "credits")
        return cmd_credits(run);
    if (c == "send")
        return cmd_send(run);
    if (c == "batch")
        return cmd_batch(run);
    if (c == "report")
        return cmd_report(run);
    if (c == "inbox")
        return cmd_inbox(run);
    if (c == "senders")
        return cmd_senders(run);
    if (c == "check")
        return cmd_check(run);
    if (c == "status")
        return cmd_status(run);
    return run.fail(kExitUsage, "unknown command '" + c + "'");
}

}  // namespace qlcli
