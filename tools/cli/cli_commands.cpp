// The commands: each turns the options into the caller's records, makes its
// call through the library and shows the outcome.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "common/text.h"
#include "interface/frame.h"
#include "interface/qlgate32.h"
#include "internal/qlgate_internal.h"
#include "requests/local_time.h"
#include "sim/sim_form.h"
#include "transport/gateway_hosts.h"
#include "transport/internet.h"
#include "transport/protocol.h"

namespace qlcli {
namespace {

constexpr std::size_t kSmallReply = 4096;
constexpr std::size_t kLargeReply = 1 << 20;
constexpr std::size_t kLongestReply = 64 << 20;  // longest reply a query is asked again for
constexpr std::size_t kSendTimeLength = 14;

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

// What a failed exchange's result code means, in a few words.
std::string describe_code(int32_t code) {
    namespace net = qlgate::net;
    if (code == qlgate::protocol::kStatusProxyAuthRequired) {
        return "HTTP status 407: the proxy did not accept the proxy credentials";
    }
    if (code >= 100 && code < 600)
        return "HTTP status " + std::to_string(code);
    switch (static_cast<uint32_t>(code)) {
        case static_cast<uint32_t>(qlgate::protocol::kErrorProxyTooLong):
            return "the proxy host or its credentials are too long";
        case static_cast<uint32_t>(qlgate::protocol::kErrorNoExchange):
            return "the exchange failed";
        case net::kErrorInternetTimeout:
            return "time-out";
        case net::kErrorInternetNameNotResolved:
            return "the host name could not be resolved";
        case net::kErrorInternetCannotConnect:
            return "cannot connect";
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

template <std::size_t N>
bool copy_field(char (&field)[N], const std::string& value, const std::string& what,
                std::string& error) {
    if (value.size() > N - 1 || value.find('\0') != std::string::npos) {
        error = what + " is longer than the " + std::to_string(N - 1) + " characters that fit";
        return false;
    }
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
    return true;
}

const char* env_or(const std::string& value, const char* name) {
    if (!value.empty())
        return value.c_str();
    const char* env = std::getenv(name);
    return env != nullptr ? env : "";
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

// The lines after the first, read as six-field lines.
std::vector<qlgate::DatedLine> read_dated_lines(const std::string& reply,
                                                std::vector<std::string>& unread) {
    std::vector<qlgate::DatedLine> lines;
    std::istringstream in(reply);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        qlgate::DatedLine dated;
        if (qlgate::parse_dated_line(line, dated)) {
            lines.push_back(dated);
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
    explicit Run(const Options& options) : o(options) { json.put("command", o.command); }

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
            std::cerr << "qlgate: " << o.command << ": " << message << "\n";
        return finish(exit_code);
    }

    void say(const std::string& line) {
        if (!o.json)
            std::cout << line << "\n";
    }

    int refused(const ReplyStatus& status, const std::string& reply) {
        json.put("reply", reply);
        json.put("gateway_code", status.code);
        json.put("gateway_text", status.text);
        return fail(kExitRefused,
                    "refused by the gateway: " + std::to_string(status.code) + " " + status.text);
    }

    // A call that did not end with the gateway's 200.
    int call_failed(const Call& call, bool text_is_failure) {
        json.put("result_code", call.code);
        if (call.code == SMSAPI_ERR_BUFFER_TOO_SMALL) {
            return fail(kExitReply, "the gateway's reply (" + std::to_string(call.needed - 1) +
                                        " bytes) did not fit");
        }
        if (call.code < 0 || call.code == SMSAPI_ERR_MESSAGE_ENCODE) {
            return fail(kExitRejected, "refused by the library (result code " +
                                           std::to_string(call.code) + "): " + call.text);
        }
        std::string message = "no answer from the gateway (result code " +
                              std::to_string(call.code) + ": " + describe_code(call.code) + ")";
        if (text_is_failure && !call.text.empty())
            message += ": " + call.text;
        return fail(kExitExchange, message);
    }

    bool prepare(bool need_account, Records& records, std::string& error);

    const Options& o;
    JsonObject json;
};

bool Run::prepare(bool need_account, Records& r, std::string& error) {
    smsapi_initialize_defaults(&r.network, sizeof r.network);
    smsapi_initialize_defaults(&r.account, sizeof r.account);

    r.network.use_https = o.https ? 1 : 0;
    r.network.server_port = o.port;
    if (!o.proxy.empty() && o.system_proxy) {
        error = "--proxy and --system-proxy exclude each other";
        return false;
    }
    if (o.system_proxy)
        r.network.access_type = qlgate::net::kOpenTypePreconfig;
    if (!o.proxy.empty()) {
        std::size_t colon = o.proxy.rfind(':');
        char* end = nullptr;
        long port =
            colon == std::string::npos ? 0 : std::strtol(o.proxy.c_str() + colon + 1, &end, 10);
        if (colon == std::string::npos || colon == 0 || end == nullptr || *end != '\0' ||
            port < 1 || port > 65535) {
            error = "--proxy needs HOST:PORT";
            return false;
        }
        r.network.access_type = qlgate::net::kOpenTypeProxy;
        r.network.proxy_port = static_cast<int32_t>(port);
        if (!copy_field(r.network.proxy_host, o.proxy.substr(0, colon), "the proxy host", error)) {
            return false;
        }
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

    std::string server = env_or(o.server, kEnvServer);
    std::string host = env_or(o.host, kEnvHost);
    if (!o.server.empty() && o.host.empty())
        host.clear();  // an option beats the environment
    if (!o.host.empty() && o.server.empty())
        server.clear();
    if (!server.empty() && !host.empty()) {
        error = "--server and --host exclude each other";
        return false;
    }
    if (!host.empty()) {
        r.account.server_id = QLON_SERVER_CUSTOM;
        if (!copy_field(r.account.custom_host, host, "the host name", error))
            return false;
    } else if (!server.empty()) {
        std::string roles;
        for (const qlgate::GatewayHost& entry : qlgate::kGatewayHosts) {
            if (server == entry.role)
                r.account.server_id = entry.server_id;
            roles += std::string(roles.empty() ? "" : ", ") + entry.role;
        }
        if (r.account.server_id == 0) {
            error = "unknown server '" + server + "'; the servers are " + roles;
            return false;
        }
    } else {
        error = "no gateway chosen: give --server ROLE or --host HOST";
        return false;
    }

    if (!need_account)
        return true;
    std::string user = env_or(o.user, kEnvUser);
    if (user.empty()) {
        error = "no user name: give --user NAME or set " + std::string(kEnvUser);
        return false;
    }
    std::string password;
    if (!copy_field(r.account.username, user, "the user name", error) ||
        !read_secret(o.password_file, kEnvPassword, "Password for " + user + ": ", password,
                     error) ||
        !copy_field(r.account.password, password, "the password", error)) {
        return false;
    }
    json.put("user", user);
    return true;
}

// Settings for the internal operations, made the way every export makes them.
qlgate::ConnectionSettings settings_of(const Records& r) {
    qlgate::ConnectionSettings settings = qlgate::make_connection_settings(r.network);
    settings.server_host = qlgate::select_gateway_host(r.account).value_or(std::string());
    return settings;
}

// --at or --in as the record's send_time.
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
    if (when.size() != kSendTimeLength) {
        error = "--at must be YYYYMMDDHHMMSS (14 digits)";
        return false;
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

int submitted(Run& run, const Call& call, uint32_t stop_dup_id) {
    run.json.put("result_code", call.code);
    run.json.put("stop_dup_id", static_cast<int64_t>(stop_dup_id));
    if (!call.returned || call.code != SMSAPI_OK) {
        if (call.code == SMSAPI_ERR_BUFFER_TOO_SMALL && call.returned) {
            return run.fail(kExitReply, "the submission was made, but the gateway's reply (" +
                                            std::to_string(call.needed - 1) +
                                            " bytes) did not fit");
        }
        return run.call_failed(call, true);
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
    run.say((status.code == 1 ? "Scheduled" : "Submitted") +
            (status.number ? ": batch " + std::to_string(*status.number) : std::string()) + " (" +
            status.text + ")");
    return run.finish(kExitOk);
}

int cmd_credits(Run& run) {
    Records r;
    std::string error;
    if (!run.prepare(true, r, error))
        return run.fail(kExitUsage, error);
    Call call = call_export(kSmallReply, [&](SMSAPI_RESPONSE* response) {
        return smsapi_getcredits(&r.network, &r.account, response);
    });
    if (call.code == SMSAPI_OK && !call.returned) {
        // The gateway's status form instead of a balance: a refusal.
        ReplyStatus status = read_reply_status(call.text);
        run.json.put("result_code", call.code);
        if (status.present)
            return run.refused(status, call.text);
        return run.fail(kExitReply, "unexpected reply: " + trim(call.text));
    }
    if (!call.returned || call.code != SMSAPI_OK)
        return run.call_failed(call, false);
    if (call.text.find(qlgate::kFieldSeparator) != std::string::npos) {
        return run.refused(read_reply_status(call.text), call.text);
    }
    run.json.put("result_code", call.code);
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
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
    }
    std::string numbers;
    for (std::size_t i = 0; i + 1 < o.args.size(); ++i) {
        numbers += (numbers.empty() ? "" : ",") + o.args[i];
    }
    if (text.empty())
        return run.fail(kExitUsage, "the message text is empty");

    Records r;
    SMSAPI_MESSAGEINFO message{};
    smsapi_initialize_defaults(&message, sizeof message);
    std::string error;
    if (!copy_field(message.message, text, "the message", error) ||
        !copy_field(message.sender, o.sender, "the sender ID", error) ||
        !schedule(o, message.send_time, message.scheduled, error) || !run.prepare(true, r, error)) {
        return run.fail(kExitUsage, error);
    }
    message.msisdn = numbers.c_str();
    if (o.msg_class)
        message.msg_class = *o.msg_class;
    message.allow_concat_text_sms = o.concat ? 1 : 0;
    if (o.max_parts)
        message.concat_text_sms_max_parts = *o.max_parts;
    message.stop_dup_id = stop_dup_id_of(o);
    run.json.put("recipients", numbers);

    Call call = call_export(kLargeReply, [&](SMSAPI_RESPONSE* response) {
        return smsapi_sendsms(&r.network, &r.account, &message, response);
    });
    return submitted(run, call, message.stop_dup_id);
}

// FILE: one NUMBER,MESSAGE line per item.
bool read_batch_file(const std::string& name, std::vector<SMSAPI_BATCHITEM>& items,
                     std::string& error) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (name != "-") {
        file.open(name, std::ios::binary);
        if (!file) {
            error = "cannot read " + name;
            return false;
        }
        in = &file;
    }
    std::string line;
    int number = 0;
    bool first = true;
    while (std::getline(*in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (trim(line).empty() || trim(line)[0] == '#')
            continue;
        std::string where = name + ":" + std::to_string(number) + ": ";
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
            std::string head = fields[0];
            std::transform(head.begin(), head.end(), head.begin(), [](char c) {
                return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            });
            if (head == "msisdn" || head == "number" || head == "recipient")
                continue;
        }
        SMSAPI_BATCHITEM item{};
        if (fields[1].empty()) {
            error = where + "the message is empty";
            return false;
        }
        if (!copy_field(item.msisdn, fields[0], where + "the number", error) ||
            !copy_field(item.message, fields[1], where + "the message", error)) {
            return false;
        }
        items.push_back(item);
    }
    if (items.empty()) {
        error = name + " holds no messages";
        return false;
    }
    return true;
}

int cmd_batch(Run& run) {
    const Options& o = run.o;
    if (o.args.size() != 1)
        return run.fail(kExitUsage, "batch needs one FILE");
    std::vector<SMSAPI_BATCHITEM> items;
    SMSAPI_BATCHINFO batch{};
    smsapi_initialize_defaults(&batch, sizeof batch);
    Records r;
    std::string error;
    if (!read_batch_file(o.args[0], items, error) ||
        !copy_field(batch.sender, o.sender, "the sender ID", error) ||
        !schedule(o, batch.send_time, batch.scheduled, error) || !run.prepare(true, r, error)) {
        return run.fail(kExitUsage, error);
    }
    batch.items = items.data();
    batch.item_count = static_cast<int32_t>(items.size());
    if (o.msg_class)
        batch.msg_class = *o.msg_class;
    batch.stop_dup_id = stop_dup_id_of(o);
    run.json.put("items", static_cast<int64_t>(items.size()));

    Call call = call_export(kLargeReply, [&](SMSAPI_RESPONSE* response) {
        return smsapi_sendbatch(&r.network, &r.account, &batch, response);
    });
    return submitted(run, call, batch.stop_dup_id);
}

// A query whose text may be longer than the first buffer: asked once more
// with the size the library reported.
template <typename Export>
Call query(Export call) {
    Call result = call_export(kSmallReply * 16, call);
    if (result.code == SMSAPI_ERR_BUFFER_TOO_SMALL && result.needed > 0 &&
        static_cast<std::size_t>(result.needed) <= kLongestReply) {
        result = call_export(static_cast<std::size_t>(result.needed), call);
    }
    return result;
}

int cmd_report(Run& run) {
    const Options& o = run.o;
    int32_t batch_id = 0;
    if (o.args.size() != 1)
        return run.fail(kExitUsage, "report needs one BATCH_ID");
    char* end = nullptr;
    long long parsed = std::strtoll(o.args[0].c_str(), &end, 10);
    if (o.args[0].empty() || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX ||
        parsed == 0) {
        return run.fail(kExitUsage, "BATCH_ID must be a nonzero whole number");
    }
    batch_id = static_cast<int32_t>(parsed);
    Records r;
    std::string error;
    if (!run.prepare(true, r, error))
        return run.fail(kExitUsage, error);
    run.json.put("batch_id", batch_id);

    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int64_t>(o.wait_seconds * 1000));
    int asked = 0;
    for (;;) {
        Call call = query([&](SMSAPI_RESPONSE* response) {
            return smsapi_getreport(&r.network, &r.account, batch_id, response);
        });
        ++asked;
        if (!call.returned || call.code != SMSAPI_OK)
            return run.call_failed(call, true);
        ReplyStatus status = read_reply_status(call.text);
        if (!status.present) {
            run.json.put("reply", call.text);
            return run.fail(kExitReply, "unexpected reply: " + trim(call.text));
        }
        if (status.code != 0)
            return run.refused(status, call.text);
        std::vector<std::string> unread;
        std::vector<qlgate::DatedLine> lines = read_dated_lines(call.text, unread);
        int pending = 0;
        for (const qlgate::DatedLine& line : lines)
            pending += is_pending(line.number_1) ? 1 : 0;
        auto now = std::chrono::steady_clock::now();
        if (pending > 0 && o.wait_seconds > 0 && now < deadline) {
            if (!o.json) {
                std::cerr << "qlgate: report: " << pending << " of " << lines.size()
                          << " recipients still pending, asking again\n";
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(o.interval_ms), deadline - now));
            continue;
        }

        std::vector<std::string> recipients;
        run.say(
            "Batch " + std::to_string(batch_id) + ": " + std::to_string(lines.size()) +
            " recipient(s), " +
            (pending == 0 ? std::string("all final") : std::to_string(pending) + " still pending"));
        for (const qlgate::DatedLine& line : lines) {
            std::string when = local_time_text(line.time_4);
            JsonObject entry;
            entry.put("msisdn", line.text_2)
                .put("status", line.number_1)
                .put("status_text", line.text_3)
                .put("final", !is_pending(line.number_1))
                .put("updated", when)
                .put("ref", line.text_5)
                .put("parts", line.number_6);
            recipients.push_back(entry.str());
            std::ostringstream row;
            row << "  " << line.text_2 << "  " << line.number_1 << " " << line.text_3 << "  "
                << when;
            run.say(row.str());
        }
        for (const std::string& line : unread)
            run.say("  (unread line) " + line);
        run.json.put("reply", call.text);
        run.json.put("result_code", call.code);
        run.json.put_raw("recipients", json_array(recipients));
        run.json.put("pending", static_cast<int64_t>(pending));
        run.json.put("polls", static_cast<int64_t>(asked));
        if (pending > 0 && o.wait_seconds > 0) {
            return run.fail(kExitPending, std::to_string(pending) +
                                              " recipient(s) still pending after " +
                                              std::to_string(asked) + " questions");
        }
        return run.finish(kExitOk);
    }
}

int cmd_inbox(Run& run) {
    const Options& o = run.o;
    if (!o.args.empty())
        return run.fail(kExitUsage, "inbox takes no arguments (see --after)");
    Records r;
    std::string error;
    if (!run.prepare(true, r, error))
        return run.fail(kExitUsage, error);
    Call call = query([&](SMSAPI_RESPONSE* response) {
        return smsapi_getinbox(&r.network, &r.account, o.after, response);
    });
    if (!call.returned || call.code != SMSAPI_OK)
        return run.call_failed(call, true);
    ReplyStatus status = read_reply_status(call.text);
    if (!status.present) {
        run.json.put("reply", call.text);
        return run.fail(kExitReply, "unexpected reply: " + trim(call.text));
    }
    if (status.code != 0)
        return run.refused(status, call.text);
    std::vector<std::string> unread;
    std::vector<qlgate::DatedLine> lines = read_dated_lines(call.text, unread);
    std::vector<std::string> messages;
    int32_t last_id = o.after;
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
        messages.push_back(entry.str());
        run.say("  #" + std::to_string(line.number_1) + " from " + line.text_2 + " to " +
                line.text_5 + " at " + when +
                (line.number_6 != 0 ? " (reply to batch " + std::to_string(line.number_6) + ")"
                                    : std::string()) +
                ": " + text);
    }
    for (const std::string& line : unread)
        run.say("  (unread line) " + line);
    run.json.put("reply", call.text);
    run.json.put("result_code", call.code);
    run.json.put_raw("messages", json_array(messages));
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
    bool listed = qlgate::list_sender_ids(settings_of(r), r.account.username, r.account.password,
                                          ids, &status);
    run.json.put("status_code", status.code);
    run.json.put("status_text", status.text);
    if (!listed) {
        if (status.code == 0)
            return run.fail(kExitReply, "the gateway's answer could not be read");
        if (status.text.empty()) {
            // No readable answer came back: the code is the HTTP status or the platform's.
            Call call;
            call.code = status.code;
            return run.call_failed(call, false);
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
    if (!run.o.args.empty())
        return run.fail(kExitUsage, "check takes no arguments");
    Records r;
    std::string error;
    if (!run.prepare(false, r, error))
        return run.fail(kExitUsage, error);
    std::vector<std::string> lines;
    int32_t port = 0;
    bool reached = qlgate::check_connectivity(settings_of(r), port, [&](const std::string& line) {
        lines.push_back(json_string(line));
        run.say(line);
    });
    run.json.put_raw("lines", json_array(lines));
    if (!reached)
        return run.fail(kExitExchange, "the gateway could not be reached on any port");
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
    char* end = nullptr;
    long long code = o.args.size() == 1 ? std::strtoll(o.args[0].c_str(), &end, 10) : 0;
    if (o.args.size() != 1 || o.args[0].empty() || *end != '\0' || code < INT32_MIN ||
        code > INT32_MAX) {
        return run.fail(kExitUsage, "status needs one CODE, a whole number");
    }
    std::string text = qlgate::status_text(static_cast<int32_t>(code));
    run.json.put("code", static_cast<int64_t>(code));
    run.json.put("text", text);
    run.say(std::to_string(code) + ": " + (text.empty() ? "(no text)" : text));
    return run.finish(kExitOk);
}

}  // namespace

int run_command(const Options& options) {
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
