// send and batch: the submissions, their --dry-run and their outcome.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>

#include "cli/cli_run.h"
#include "shared/read_file.h"
#include "shared/sms_parts.h"

namespace qlcli {
namespace {

constexpr char kMaskedPassword[] = "********";

// --at or --in as the record's send_time; a past --at is refused.
bool schedule(const Options& options, char (&send_time)[15], unsigned char& scheduled,
              std::string& error) {
    if (!options.at.empty() && options.in_seconds) {
        error = "--at and --in exclude each other";
        return false;
    }
    std::string when = options.at;
    if (options.in_seconds) {
        std::time_t t = std::time(nullptr) + static_cast<std::time_t>(*options.in_seconds);
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        when.assign(text, std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local));
    }
    if (when.empty())
        return true;
    if (when.size() != qlgate::kSendTimeLength ||
        when.find_first_not_of("0123456789") != std::string::npos) {
        error = "--at must be YYYYMMDDHHMMSS (14 digits)";
        return false;
    }
    if (!options.at.empty()) {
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

uint32_t stop_dup_id_of(const Options& options) {
    if (options.stop_dup_id)
        return *options.stop_dup_id;
    // Each run is a new submission; a random identifier keeps runs that start
    // in the same millisecond apart.
    std::random_device device;
    std::uniform_int_distribution<uint32_t> pick(1, UINT32_MAX);
    return pick(device);
}

// The parts of one text and what it costs for `recipients` (the gateway
// charges one credit per part and recipient).
struct Cost {
    qltools::SmsParts parts;
    int64_t credits = 0;
};

// The units are septets for the GSM alphabet and UTF-16 units otherwise, so a number of units
// means nothing without the alphabet beside it.
std::string describe_parts(const qltools::SmsParts& parts) {
    return plural(parts.parts, "part", "parts") + " (" + qltools::alphabet_name(parts.alphabet) +
           ", " + std::to_string(parts.units) + " " +
           (parts.alphabet == qltools::SmsAlphabet::kGsm7 ? "septets" : "UTF-16 units") + ")";
}

// The submission's JSON members and its summary line.
int submitted(Run& run, const ExportOutcome& call, uint32_t stop_dup_id, std::size_t count,
              const char* one, const char* many, int64_t credits) {
    // The gateway reads the identifier as a signed number: show what it got.
    const int32_t sent_id = static_cast<int32_t>(stop_dup_id);
    run.json.put("result_code", call.code);
    run.json.put("stop_dup_id", sent_id);
    const ResendAdvice resend = resend_advice(run.options, call.code, call.text, stop_dup_id);
    put_resend_advice(run.json, resend);
    if (!call.returned || call.code != SMSAPI_OK) {
        if (call.code == SMSAPI_ERR_BUFFER_TOO_SMALL && call.returned) {
            return run.fail(kExitReply, "the submission was made, but the gateway's reply (" +
                                            byte_count(call.needed - 1) + ") did not fit");
        }
        const int exit_code = run.call_failed(call, qlgate::protocol::kDefaultPortMessaging);
        show_resend_advice(run.options, resend);
        return exit_code;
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
    // The body must arrive with the mask already in it, as it is printed and stored here as it
    // stands.
    run.json.put("dry_run", true);
    run.json.put("target", run.where(qlgate::protocol::kDefaultPortMessaging));
    run.json.put("path", path);
    run.json.put("body", body);
    run.json.put("credits", credits);
    run.json.put("stop_dup_id", static_cast<int32_t>(stop_dup_id));
    // A default advice goes through the same function as a real outcome, since nothing was sent
    // that could be sent again.
    put_resend_advice(run.json, ResendAdvice{});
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
    return qltools::form_encode(trim(sender));
}

}  // namespace

int cmd_send(Run& run) {
    const Options& options = run.options;
    if (options.args.size() < 2)
        return run.fail(kExitUsage, "send needs NUMBER[,NUMBER...] and TEXT");
    std::string text = options.args.back();
    if (text == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        strip_line_end(text);
    }
    std::string numbers;
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < options.args.size(); ++i) {
        numbers += (numbers.empty() ? "" : ",") + options.args[i];
        std::istringstream list(options.args[i]);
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
        !copy_field(message.sender, sender_field(options.sender), "the sender ID", error) ||
        !schedule(options, message.send_time, message.scheduled, error) ||
        !run.prepare(true, r, error)) {
        return run.fail(kExitUsage, error);
    }
    // The recipients go into the body encoded, so that a '+' stays a '+'.
    const std::string encoded_numbers = qltools::form_encode(numbers, true);
    message.msisdn = encoded_numbers.c_str();
    if (options.msg_class)
        message.msg_class = *options.msg_class;
    message.allow_concat_text_sms = options.concat ? 1 : 0;
    if (options.max_parts)
        message.concat_text_sms_max_parts = *options.max_parts;
    message.stop_dup_id = stop_dup_id_of(options);
    qltools::SmsParts parts = qltools::count_sms_parts(text);
    const int64_t credits = static_cast<int64_t>(parts.parts * count);
    run.json.put("recipients", numbers);
    run.json.put("recipient_count", static_cast<int64_t>(count));
    run.json.put("parts", static_cast<int64_t>(parts.parts));
    run.json.put("alphabet", qltools::alphabet_name(parts.alphabet));
    run.json.put("units", static_cast<int64_t>(parts.units));

    if (options.dry_run) {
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
                (parts.parts > 1 && !options.concat ? "; it needs --concat" : std::string()));
        return dry_run(run, qlgate::protocol::kPathSendSms, std::string(body.view()), count,
                       "recipient", "recipients", credits, message.stop_dup_id);
    }
    // The identifier is fixed: a Ctrl-C from here on may leave the message at the gateway.
    run.arm_interrupt(std::string(), resend_advice(options, message.stop_dup_id));
    ExportOutcome call = call_export(kLargeReply, [&](SMSAPI_RESPONSE* response) {
        return smsapi_sendsms(&r.network, &r.account, &message, response);
    });
    return submitted(run, call, message.stop_dup_id, count, "recipient", "recipients", credits);
}

namespace {

// One item of a batch file with the line it came from.
struct BatchLine {
    std::string number;
    std::string message;
    // Counted from 1 over the lines of the file, blank and comment lines included, so it matches
    // what an editor shows.
    int line = 0;
};

// Both columns must match a known title, so a message that merely reads "text" beside a real
// number is kept. "Number , Message" matches too, as case and outer blanks are ignored.
bool is_header(const std::string& first, const std::string& second) {
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](char c) {
            // tolower is undefined for negative values, which a plain char of a UTF-8 text can
            // have; hence the cast to unsigned char.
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
        // Standard input is read whole, like a file, so that the checks for emptiness and for the
        // byte-order mark serve both.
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
    // The text is split into lines before quotes are looked at, so a quoted message cannot span
    // lines; its first line fails as an unterminated quote.
    while (std::getline(in, line)) {
        // Counted before anything is skipped, which keeps the numbers in messages equal to those
        // of the file.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The test for a blank line must come first, as the second one looks at the first
        // character.
        if (trim(line).empty() || trim(line)[0] == '#')
            continue;
        std::string where = shown + ":" + std::to_string(number) + ": ";
        std::vector<std::string> fields;
        std::size_t pos = 0;
        // Pass 0 reads the number and moves past its comma, pass 1 reads the message. `pos`
        // carries the place from one to the next.
        for (int f = 0; f < 2; ++f) {
            while (pos < line.size() && line[pos] == ' ')
                ++pos;
            std::string field;
            if (pos < line.size() && line[pos] == '"') {
                bool closed = false;
                for (++pos; pos < line.size(); ++pos) {
                    // A doubled quote inside quotes stands for one quote and is tested before the
                    // closing one: "say ""hi""" in quotes gives say "hi".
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
                // After a closing quote just blanks may follow, then the comma for the number or
                // the end of the line for the message; other text is an error rather than dropped.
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
                // An unquoted number ends at the first comma.
                std::size_t comma = line.find(',', pos);
                if (comma == std::string::npos) {
                    error = where + "expected NUMBER,MESSAGE";
                    return false;
                }
                field = trim(line.substr(pos, comma - pos));
                pos = comma + 1;
            } else {
                // Further commas belong to an unquoted message, so A,one, two gives the message
                // "one, two" without need of quotes.
                field = line.substr(pos);  // the message runs to the end of the line
                pos = line.size();
            }
            fields.push_back(field);
        }
        // The header is looked for in the first line that is neither blank nor a comment. A later
        // line with the same words is an item.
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
    // Reached with nothing when the file has just comments, blank lines or a header.
    if (items.empty()) {
        error = shown + " holds no messages";
        return false;
    }
    return true;
}

// "item N" in the gateway's refusal, as the line of the file it came from.
std::string with_file_lines(const std::string& text, const std::string& file,
                            const std::vector<BatchLine>& lines) {
    // Static, so the expression is compiled once, on first use.
    static const std::regex item("item ([0-9]+)");
    std::smatch match;
    if (!std::regex_search(text, match, item))
        return text;
    // strtoll gives the largest long long for a number too big for it, which the range check then
    // turns away.
    long long n = std::strtoll(match[1].str().c_str(), nullptr, 10);
    // The gateway's number is checked before it becomes an index; outside the list the text is
    // returned unchanged.
    if (n < 1 || static_cast<std::size_t>(n) > lines.size())
        return text;
    const std::string shown = batch_file_name(file);
    return match.prefix().str() + match.str() + " (" + shown + " line " +
           std::to_string(lines[static_cast<std::size_t>(n - 1)].line) + ")" + match.suffix().str();
}

}  // namespace

int cmd_batch(Run& run) {
    const Options& options = run.options;
    if (options.args.size() != 1)
        return run.fail(kExitUsage, options.args.empty() ? "batch needs one FILE"
                                                         : "batch takes one FILE, not " +
                                                               std::to_string(options.args.size()));
    std::vector<BatchLine> lines;
    SMSAPI_BATCHINFO batch{};
    smsapi_initialize_defaults(&batch, sizeof batch);
    Records r;
    std::string error;
    if (!read_batch_file(options.args[0], lines, error))
        return run.fail(kExitUsage, error);
    std::vector<SMSAPI_BATCHITEM> items(lines.size());
    int64_t credits = 0;
    const std::string shown = batch_file_name(options.args[0]);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string where = shown + ":" + std::to_string(lines[i].line) + ": ";
        // The batch block is read field by field and each field form-decoded.
        if (!copy_encoded(items[i].msisdn, lines[i].number, where + "the number", error) ||
            !copy_field(items[i].message, lines[i].message, where + "the message", error)) {
            return run.fail(kExitUsage, error);
        }
        credits += static_cast<int64_t>(qltools::count_sms_parts(lines[i].message).parts);
    }
    if (!copy_field(batch.sender, sender_field(options.sender), "the sender ID", error) ||
        !schedule(options, batch.send_time, batch.scheduled, error) ||
        !run.prepare(true, r, error)) {
        return run.fail(kExitUsage, error);
    }
    batch.items = items.data();
    batch.item_count = static_cast<int32_t>(items.size());
    if (options.msg_class)
        batch.msg_class = *options.msg_class;
    batch.stop_dup_id = stop_dup_id_of(options);
    run.json.put("items", static_cast<int64_t>(items.size()));

    if (options.dry_run) {
        qlgate::BatchOptions body_options;
        body_options.username = r.account.username;
        body_options.password = kMaskedPassword;
        body_options.sender = batch.sender;
        if (batch.scheduled != 0) {
            body_options.send_time = qlgate::format_send_time(batch.send_time);
            if (!body_options.send_time) {
                return run.fail(kExitRejected, std::string("the library would refuse it: ") +
                                                   qlgate::kRefuseSendTime.message);
            }
        }
        body_options.msg_class = batch.msg_class;
        body_options.stop_dup_id = batch.stop_dup_id;
        qlgate::SecretText body;
        qlgate::build_batch_body(body_options, batch.items, batch.item_count, body);
        return dry_run(run, qlgate::protocol::kPathSendBatch, std::string(body.view()),
                       items.size(), "item", "items", credits, batch.stop_dup_id);
    }
    run.arm_interrupt(std::string(), resend_advice(options, batch.stop_dup_id));
    ExportOutcome call = call_export(kLargeReply, [&](SMSAPI_RESPONSE* response) {
        return smsapi_sendbatch(&r.network, &r.account, &batch, response);
    });
    if (call.returned && call.code == SMSAPI_OK) {
        ReplyStatus status = read_reply_status(call.text);
        if (status.present && status.code != 0 && status.code != 1) {
            status.text = with_file_lines(status.text, options.args[0], lines);
            return run.refused(status, call.text);
        }
    }
    return submitted(run, call, batch.stop_dup_id, items.size(), "item", "items", credits);
}

}  // namespace qlcli
