#include "transport/trace.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "platform/trace_output.h"
#include "transport/call_progress.h"
#include "transport/protocol.h"

namespace qlgate::trace {
namespace {

constexpr char kMasked[] = "********";
constexpr std::size_t kKeptDigits = 3;
constexpr std::size_t kLongestReplyLine = 256;  // bytes of the reply's first line shown

struct Settings {
    std::string file;  // empty: tracing is off
    bool content = false;
};

// Read once per process, on the first exchange; never freed, since calls on
// other threads may be reading them.
std::atomic<Settings*> g_settings{nullptr};
std::atomic<bool> g_problem_reported{false};

const Settings* trace_settings() noexcept {
    Settings* current = g_settings.load(std::memory_order_acquire);
    if (current != nullptr)
        return current;
    try {
        auto* fresh = new Settings;
        fresh->file = platform::trace_file_setting();
        fresh->content = platform::trace_content_setting() == "1";
        if (!g_settings.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
            delete fresh;
            return current;
        }
        return fresh;
    } catch (...) {
        return nullptr;  // no memory for the settings: no trace this time
    }
}

void report_once(const std::string& file) noexcept {
    if (g_problem_reported.exchange(true))
        return;
    try {
        platform::report_trace_problem("qlgate32: cannot append to the trace file " + file +
                                       "; the exchanges are not traced");
    } catch (...) {
    }
}

// Bytes as the line shows them: printable ASCII as it is, everything else
// (space, control bytes, bytes above 0x7e) and the backslash escaped, so that
// a value never holds a blank or a line break.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c > 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
}

// The form fields of the library's bodies, in no particular order.
constexpr std::string_view kFieldNames[] = {"allow_concat_text_sms",
                                            "concat_text_sms_max_parts",
                                            "source_id",
                                            "repliable",
                                            "sender",
                                            "want_report",
                                            "send_time",
                                            "msg_class",
                                            "stop_dup_id",
                                            "username",
                                            "password",
                                            "message",
                                            "msisdn",
                                            "batch_data",
                                            "batch_id",
                                            "last_retrieved_id",
                                            "login_username",
                                            "login_password",
                                            "voucher_id"};

bool is_field_name(std::string_view name) {
    for (std::string_view known : kFieldNames) {
        if (name == known)
            return true;
    }
    return false;
}

// Where the field that starts at `from` ends: at the next "&name=" of a
// known field. Values go into bodies as they stand, so an '&' alone does not
// end one.
std::size_t value_end(std::string_view body, std::size_t from) {
    for (std::size_t amp = body.find('&', from); amp != std::string_view::npos;
         amp = body.find('&', amp + 1)) {
        const std::size_t equals = body.find('=', amp + 1);
        if (equals != std::string_view::npos &&
            is_field_name(body.substr(amp + 1, equals - amp - 1)))
            return amp;
    }
    return body.size();
}

bool is_password_field(std::string_view name) {
    return name == "password" || name == "login_password";
}

// A recipient number: its length shown as masked places and its last digits.
void append_number(std::string& out, std::string_view number, bool content) {
    if (content || number.size() <= kKeptDigits) {
        append_escaped(out, content ? number : std::string_view());
        if (!content)
            out.append(number.size(), '*');
        return;
    }
    out.append(number.size() - kKeptDigits, '*');
    append_escaped(out, number.substr(number.size() - kKeptDigits));
}

void append_text_length(std::string& out, std::string_view text) {
    out += "[len=" + std::to_string(text.size()) + "]";
}

void append_numbers(std::string& out, std::string_view list, bool content) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        append_number(out, list.substr(start, comma - start), content);
        if (comma == std::string_view::npos)
            return;
        out += ',';
        start = comma + 1;
    }
}

// The batch block without its content: the number of its items (the lines
// after the header) and the size of the whole body, so that a line stays
// short whatever the batch holds.
void append_batch(std::string& out, std::string_view block, std::size_t body_bytes) {
    std::size_t items = 0;
    for (std::size_t start = block.find('\n'); start != std::string_view::npos;) {
        const std::size_t end = block.find('\n', start + 1);
        const std::size_t length = (end == std::string_view::npos ? block.size() : end) - start - 1;
        items += length > 0 ? 1 : 0;
        start = end;
    }
    out += "[items=" + std::to_string(items) + ",body_bytes=" + std::to_string(body_bytes) + "]";
}

void append_field(std::string& out, std::string_view name, std::string_view value, bool content,
                  std::size_t body_bytes) {
    out += " form.";
    append_escaped(out, name);
    out += '=';
    if (is_password_field(name)) {
        out += kMasked;
    } else if (content) {
        append_escaped(out, value);
    } else if (name == "message") {
        append_text_length(out, value);
    } else if (name == "msisdn") {
        append_numbers(out, value, false);
    } else if (name == "batch_data") {
        append_batch(out, value, body_bytes);
    } else {
        append_escaped(out, value);
    }
}

// Where a password field that starts at `value_start` ends: where the value
// the request put in ends, whatever bytes it holds; without that value, at
// the next known field.
std::size_t password_end(std::string_view body, std::size_t value_start, std::string_view value) {
    const std::size_t end = value_start + value.size();
    if (!value.empty() && body.substr(value_start, value.size()) == value &&
        (end == body.size() || body[end] == '&'))
        return end;
    return value_end(body, value_start);
}

void append_form(std::string& out, std::string_view body, const ExchangeRecord& record) {
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t equals = body.find('=', pos);
        const std::string_view name =
            body.substr(pos, equals == std::string_view::npos ? body.size() - pos : equals - pos);
        if (equals == std::string_view::npos || !is_field_name(name)) {
            // Not one of the library's forms (the XML-RPC document): its size only.
            out += " body_bytes=" + std::to_string(body.size());
            return;
        }
        const std::size_t value_start = equals + 1;
        std::size_t end = value_end(body, value_start);
        if (name == "password")
            end = password_end(body, value_start, record.account_password);
        else if (name == "login_password")
            end = password_end(body, value_start, record.login_password);
        append_field(out, name, body.substr(value_start, end - value_start), record.content,
                     body.size());
        pos = end + 1;
    }
}

void append_route(std::string& out, const net::Route& route) {
    out += " route=";
    switch (route.via) {
        case net::Via::kNowhere:
            out += "none";
            break;
        case net::Via::kDirect:
            out += "direct";
            break;
        case net::Via::kNamedProxy:
            out += "proxy:";
            append_escaped(out, route.proxy_host);
            out += ':' + std::to_string(route.proxy_port);
            break;
        case net::Via::kSystemSettings:
            out += "system";
            break;
    }
    out += " scheme=";
    out += route.scheme();
    out += " host=";
    append_escaped(out, route.host);
    out += " port=" + std::to_string(route.port);
}

// Civil UTC date and time from milliseconds since 1970, with no platform call.
void append_time(std::string& out, int64_t unix_ms) {
    int64_t days = unix_ms / 86400000;
    int64_t ms_of_day = unix_ms % 86400000;
    if (ms_of_day < 0) {
        ms_of_day += 86400000;
        --days;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[160];  // room for any 64-bit year
    std::snprintf(
        text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
        static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
        static_cast<long long>(ms_of_day / 3600000), static_cast<long long>(ms_of_day / 60000 % 60),
        static_cast<long long>(ms_of_day / 1000 % 60), static_cast<long long>(ms_of_day % 1000));
    out += text;
}

int64_t unix_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string format_line(const ExchangeRecord& record) {
    const ExchangeReply& reply = *record.reply;
    std::string line;
    line.reserve(512 + record.request->body.size());
    line += "time=";
    append_time(line, record.unix_ms);
    line += " pid=" + std::to_string(record.process_id);
    line += " tid=" + std::to_string(record.thread_id);
    line += " export=";
    line += record.export_name.empty() ? std::string_view("-") : record.export_name;
    append_route(line, *record.route);
    line += " path=";
    append_escaped(line, record.request->path);
    append_form(line, record.request->body, record);
    line += " status=" + std::to_string(reply.http_status);
    line += " reply_bytes=" + std::to_string(reply.text.size());
    std::string_view first = std::string_view(reply.text).substr(0, reply.text.find('\n'));
    if (!first.empty() && first.back() == '\r')
        first.remove_suffix(1);
    line += " reply_line=";
    append_escaped(line, first.substr(0, kLongestReplyLine));
    if (first.size() > kLongestReplyLine)
        line += "...";
    line += " elapsed_ms=" + std::to_string(record.elapsed_ms);
    const int32_t result =
        record.succeeded ? reply.http_status : report_exchange_failure(reply).result_code;
    line += " result=" + std::to_string(result);
    line += " error=" + std::to_string(reply.error_code);
    line += '\n';
    return line;
}

ExchangeTrace::ExchangeTrace(const net::Route& route, const FormRequest& request,
                             const ExchangeReply& reply) noexcept
    : route_(route), request_(request), reply_(reply), on_([] {
          const Settings* current = trace_settings();
          return current != nullptr && !current->file.empty();
      }()) {
    if (on_)
        start_ = std::chrono::steady_clock::now();
}

void ExchangeTrace::sending() noexcept {
    current_call().request_sent = true;
}

ExchangeTrace::~ExchangeTrace() {
    if (!on_)
        return;
    const Settings& current = *trace_settings();
    try {
        ExchangeRecord record;
        record.unix_ms = unix_now_ms() - std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start_)
                                             .count();
        record.process_id = platform::current_process_id();
        record.thread_id = platform::current_thread_id();
        record.export_name = current_call().export_name;
        record.route = &route_;
        // A body read as it was sent is read once more for its line.
        FormRequest whole;
        record.request = &request_;
        if (request_.source != nullptr) {
            whole.path = request_.path;
            net::read_whole(*request_.source, whole.body);
            record.request = &whole;
        }
        record.reply = &reply_;
        record.succeeded = reply_.http_status == protocol::kStatusOk && reply_.error_code == 0;
        record.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start_)
                                .count();
        record.account_password = current_call().account_password;
        record.login_password = current_call().login_password;
        record.content = current.content;
        const std::string line = format_line(record);
        if (!platform::append_to_file(current.file, line))
            report_once(current.file);
    } catch (...) {
        // No memory for the line: the call goes on untraced.
    }
}

void testing::reload_settings() {
    delete g_settings.exchange(nullptr);
    g_problem_reported = false;
}

}  // namespace qlgate::trace
