// The account commands: credits, senders, check and status.
#include "cli/cli_run.h"

namespace qlcli {
namespace {

constexpr int32_t kFirstExchangeCode = 100;  // HTTP statuses and platform codes from here on

}  // namespace

// The balance comes from the exported C function, and three outcomes are told apart: a call that
// failed, a call that came back OK without a balance, and a reply text that is the balance. The
// result code goes into the JSON before any of them is judged, so it stands first on each path
// after the call.
int cmd_credits(Run& run) {
    if (!run.options.args.empty())
        return run.fail(kExitUsage, "credits takes no arguments");
    Records r;
    std::string error;
    if (!run.prepare(true, r, error))
        return run.fail(kExitUsage, error);
    ExportOutcome call = call_export(kSmallReply, [&](SMSAPI_RESPONSE* response) {
        return smsapi_getcredits(&r.network, &r.account, response);
    });
    run.json.put("result_code", call.code);
    // An OK code alone is no success, since call.returned has to hold as well. This case must come
    // before the general failure test below, which would also match it and report it as a failed
    // call.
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

// Success fills ids; a failure is sorted by the status that list_sender_ids leaves behind. Code 0
// means an unreadable answer, an empty text or a code from 100 up means a failed exchange, and
// anything else is the gateway's refusal with its own text.
int cmd_senders(Run& run) {
    if (!run.options.args.empty())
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
        // Tested before the empty text below, or an unreadable answer without a text would be
        // reported as a failed exchange.
        if (status.code == 0)
            return run.fail(kExitReply, "the gateway's answer could not be read");
        if (status.text.empty() || status.code >= kFirstExchangeCode) {
            // No readable answer came back: the code is the HTTP status or the platform's
            // (the gateway's own status codes all lie below 100).
            return run.exchange_failed(status.code, qlgate::protocol::kDefaultPortMessaging);
        }
        // The XML-RPC status is copied into a ReplyStatus so that this refusal ends through the
        // same refused() as one in cmd_credits.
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

// Each line of the probe goes two ways through the callback: it is said as it arrives and
// collected for the JSON array. The port that comes back then decides which option the user is
// advised to give.
int cmd_check(Run& run) {
    const Options& options = run.options;
    if (!options.args.empty())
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
    if (options.port != qlgate::protocol::kUnsetPort || options.https)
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
    // An unset port is a good result here, as a gateway out of reach has already returned above.
    // It means that the requests' own ports work; a port of 80 would end in the last branch and
    // advise --port 80.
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

// Needs no prepare(), because the text depends on the number alone. A negative code such as -11
// arrives as an argument because the parser does not take a dash followed by digits for an option.
int cmd_status(Run& run) {
    const Options& options = run.options;
    if (options.args.size() != 1)
        return run.fail(kExitUsage, "status needs one CODE");
    int64_t code = 0;
    // The limits are those of int32_t, so the cast below loses nothing: 2147483648 is refused
    // here.
    if (!parse_integer(options.args[0], INT32_MIN, INT32_MAX, code))
        return run.fail(kExitUsage, range_error("CODE", INT32_MIN, INT32_MAX, options.args[0]));
    std::string text = qlgate::status_text(static_cast<int32_t>(code));
    run.json.put("code", code);
    run.json.put("text", text);
    // A code without a text is no error: people see "(no text)", the JSON keeps the empty string,
    // and the exit code is still 0.
    run.say(std::to_string(code) + ": " + (text.empty() ? "(no text)" : text));
    return run.finish(kExitOk);
}

}  // namespace qlcli
