// inbox: the messages received, once or as they come (--follow), with the
// last message ID kept in a state file.
#include <unistd.h>

#include <fstream>

#include "cli/cli_run.h"
#include "shared/platform/files.h"
#include "shared/read_file.h"

namespace qlcli {
namespace {

constexpr int32_t kFollowIntervalMs = 5000;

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
    if (std::string reason; !qltools::platform::replace_file(temporary, file, reason)) {
        error = "cannot write " + file + ": " + reason;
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
    ExportOutcome call = query([&](SMSAPI_RESPONSE* response) {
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
        std::string text = qltools::percent_decode(line.text_3, false);
        std::string when = local_time_text(line.time_4);
        last_id = std::max(last_id, line.number_1);
        JsonObject entry;
        entry.put("id", line.number_1)
            .put("from", line.text_2)
            .put("text", text)
            .put("received", when)
            .put("to", line.text_5)
            .put("reply_to", line.number_6);
        if (follow && run.options.json)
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

}  // namespace

int cmd_inbox(Run& run) {
    const Options& options = run.options;
    if (!options.args.empty())
        return run.fail(kExitUsage, "inbox takes no arguments (see --after)");
    if (options.interval_ms && !options.follow)
        return run.fail(kExitUsage, "--interval applies to inbox with --follow only");
    Records r;
    std::string error;
    int32_t last_id = 0;
    if (!options.state_file.empty() && !read_state_file(options.state_file, last_id, error))
        return run.fail(kExitUsage, error);
    if (options.after)
        last_id = *options.after;
    if (!run.prepare(true, r, error))
        return run.fail(kExitUsage, error);
    std::vector<std::string> messages;
    auto keep = [&](int32_t id) {
        run.json.put("last_id", id);
        if (options.state_file.empty())
            return true;
        std::string write_error;
        if (write_state_file(options.state_file, id, write_error))
            return true;
        run.fail(kExitUsage, write_error);
        return false;
    };

    if (!options.follow) {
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
    const auto interval =
        std::chrono::milliseconds(options.interval_ms.value_or(kFollowIntervalMs));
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

}  // namespace qlcli
