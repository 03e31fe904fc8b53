// The commands by name: each turns the options into the caller's records,
// makes its call through the library and shows the outcome (cli_run.h).
#include "cli/cli_run.h"
#include "cli/platform/console.h"

namespace qlcli {

int run_command(const Options& options) {
    if (!options.trace_file.empty())  // read by the library on its first exchange
        platform::set_environment(qlgate::platform::kTraceVariable, options.trace_file);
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
