// The commands, one table: each command's name, the options it takes, the
// function that runs it (it turns the options into the caller's records,
// makes its call through the library and shows the outcome; cli_run.h) and
// its help.
#include "cli/cli_run.h"
#include "cli/platform/console.h"

namespace qlcli {

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"credits", kGlobal, cmd_credits, true, "qlgate credits [options]",
         "Shows the account's credit balance.", ""},
        {"send", kSend, cmd_send, true, "qlgate send [options] NUMBER[,NUMBER...] [NUMBER...] TEXT",
         "Sends one message to one or more recipients, at once or at a given time.\n"
         "TEXT - reads the text from standard input; a TEXT that starts with '-' goes\n"
         "after --. At most 160 bytes (UTF-8 letters such as \"\u00fc\" take two).",
         "  --sender ID              sender ID (default: repliable, no sender)\n"
         "  --at YYYYMMDDHHMMSS      deliver at this local time (not in the past)\n"
         "  --in SECONDS             deliver this many seconds from now\n"
         "  --class N                message class, 0 to 3 (default 2)\n"
         "  --concat                 allow a text of more than one part (sends\n"
         "                           allow_concat_text_sms=1; default 0)\n"
         "  --max-parts N            at most N parts (sends concat_text_sms_max_parts=N;\n"
         "                           default 0, no limit)\n"
         "  --stop-dup-id N          duplicate-stop identifier, 1 to 4294967295 (default:\n"
         "                           random; give the same one to make a retry recognisable)\n"
         "  --dry-run                show the body that would be sent (password masked),\n"
         "                           its parts and its cost; send nothing\n"},
        {"batch", kBatch, cmd_batch, true, "qlgate batch [options] FILE",
         "Sends a batch of messages from a CSV file of NUMBER,MESSAGE lines.\n"
         "FILE - reads standard input. Fields may be quoted as in CSV; an unquoted message\n"
         "runs to the end of the line. A UTF-8 byte-order mark, blank lines, lines starting\n"
         "with # and a header line (msisdn,message or phone,message or to,text) are skipped.\n"
         "Each message holds at most 160 bytes; a batch has no concatenation, so each must\n"
         "fit one part.",
         "  --sender ID, --at YYYYMMDDHHMMSS, --in SECONDS, --class N, --stop-dup-id N,\n"
         "  --dry-run                as for send\n"},
        {"report", kReport, cmd_report, true, "qlgate report [options] BATCH_ID",
         "Shows the delivery report of a submission (BATCH_ID 1 to 2147483647).",
         "  --wait SECONDS           ask again until every recipient has a final state\n"
         "                           (exit code 6 when the time runs out first)\n"
         "  --interval MS            with --wait, time between two questions (default 500)\n"},
        {"inbox", kInbox, cmd_inbox, true, "qlgate inbox [options]",
         "Shows the messages the account received.",
         "  --after ID               only messages after this message ID (default 0, or\n"
         "                           the one in the state file)\n"
         "  --state-file FILE        start after the ID kept in FILE and keep the last ID\n"
         "                           there\n"
         "  --follow                 keep asking for new messages until Ctrl-C\n"
         "  --interval MS            with --follow, time between two questions (default 5000)\n"},
        {"senders", kGlobal, cmd_senders, true, "qlgate senders [options]",
         "Lists the account's sender IDs (over the gateway's XML-RPC interface).", ""},
        {"check", kGlobal, cmd_check, true, "qlgate check [options]",
         "Finds out over which port the gateway can be reached.\n"
         "Tries ports 7512 and 5567, else 80, else HTTPS on 443, and shows each step.\n"
         "Needs no account; --port and --https do not apply (the check is for the\n"
         "gateway's fixed ports).",
         ""},
        {"status", kGlobal, cmd_status, false, "qlgate status CODE",
         "Shows the text of a gateway status code (no network).", ""},
    };
    return table;
}

const Command* find_command(const std::string& name) {
    for (const Command& command : commands()) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

int run_command(const Options& options) {
    if (!options.trace_file.empty())  // read by the library on its first exchange
        platform::set_environment(qlgate::platform::kTraceVariable, options.trace_file);
    if (options.timeout_seconds) {
        // The tool's own setting: the exports' default stays as it is.
        qlgate::set_exchange_timeout_ms(static_cast<uint32_t>(*options.timeout_seconds) * 1000u);
    }
    Run run(options);
    const Command* command = find_command(options.command);
    if (command == nullptr)
        return run.fail(kExitUsage, "unknown command '" + options.command + "'");
    return command->run(run);
}

}  // namespace qlcli
