// report: a submission's delivery report, once or until every recipient is
// final (--wait).
#include <sstream>

#include "cli/cli_run.h"
#include "cli/platform/console.h"

namespace qlcli {
namespace {

// The pause between polls when --interval is not given.
constexpr int32_t kReportIntervalMs = 500;
// The least time between progress lines when standard error is no terminal; at the default
// interval that is about one line in ten polls.
constexpr auto kPlainProgressEvery = std::chrono::seconds(5);

// Gateway states after which a recipient's state can still change.
bool is_pending(int32_t status) {
    // A status not listed here counts as final, so it does not keep --wait polling, and
    // is_failed() then takes it for a failure unless it is 10, 11 or 70.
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

// Final states that are no delivery: the message is lost for that recipient.
// 10 and 11 are deliveries; 70 (unknown upstream status) says nothing either way.
bool is_failed(int32_t status) {
    return !is_pending(status) && status != 10 && status != 11 && status != 70;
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

// Moves the reply into the report and parses it there. If the first line counts 5 recipients and 3
// lines parse while 1 does not, `shown` is 4 and `missing` 1. A count that is absent, not positive
// or no larger than `shown` leaves `missing` at 0; comparing before subtracting keeps the unsigned
// difference from wrapping.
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

// With 5 recipients, of which 1 is pending, 1 unread and 1 missing, this says 3 of 5 are not final
// yet.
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
        if (!run.options.json)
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
    explicit Progress(bool quiet) : quiet_(quiet), terminal_(platform::error_is_terminal()) {}
    // Ends a line left open on the terminal when the scope is left, also by an exception. The
    // command still calls done() itself before it prints, because this destructor runs only after
    // the return expression has written its message.
    ~Progress() { done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void show(const std::string& text) {
        if (quiet_)
            return;
        if (terminal_) {
            // Returns to the start of the line, writes over it and erases what a longer earlier
            // text left behind. No newline follows, so open_ records that done() owes one.
            std::cerr << "\r" << text << "\033[K" << std::flush;
            open_ = true;
            return;
        }
        auto now = std::chrono::steady_clock::now();
        // The first text is shown at once, since shown_ is still false and last_ holds no real
        // time yet.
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

}  // namespace

int cmd_report(Run& run) {
    const Options& options = run.options;
    if (options.args.size() != 1)
        return run.fail(kExitUsage, options.args.empty() ? "report needs one BATCH_ID"
                                                         : "report takes one BATCH_ID, not " +
                                                               std::to_string(options.args.size()));
    int64_t parsed = 0;
    if (!parse_integer(options.args[0], 1, INT32_MAX, parsed))
        return run.fail(kExitUsage, range_error("batch id", 1, INT32_MAX, options.args[0]));
    if (options.interval_ms && options.wait_seconds <= 0)
        return run.fail(kExitUsage, "--interval applies to report with --wait only");
    const int32_t batch_id = static_cast<int32_t>(parsed);
    Records r;
    std::string error;
    if (!run.prepare(true, r, error))
        return run.fail(kExitUsage, error);
    run.json.put("batch_id", batch_id);
    run.arm_interrupt();

    const bool waiting = options.wait_seconds > 0;
    OrderlyStop orderly;
    Progress progress(options.json || !waiting);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int64_t>(options.wait_seconds * 1000));
    std::optional<Report> last;
    int polls = 0;
    for (;;) {
        ExportOutcome call = query([&](SMSAPI_RESPONSE* response) {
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
                    std::chrono::milliseconds(options.interval_ms.value_or(kReportIntervalMs)),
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

}  // namespace qlcli
