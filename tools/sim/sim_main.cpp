// qlgate-sim: a local stand-in for the gateway, for developing and testing
// against the library without sending anything anywhere.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/form_encode.h"
#include "shared/platform/arguments.h"
#include "shared/read_file.h"
#include "shared/version.h"
#include "shared/whole_number.h"
#include "sim/platform/sim_http.h"
#include "sim/platform/sim_platform.h"
#include "sim/sim_callbacks.h"
#include "sim/sim_faults.h"
#include "sim/sim_form.h"
#include "sim/sim_model.h"
#include "sim/sim_server.h"
#include "sim/sim_store.h"

namespace {

using namespace qlsim;

constexpr int kPortMessaging = 5567;
constexpr int kPortCredits = 7512;
constexpr int kCannotStart = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: qlgate-sim [options]\n"
    "       qlgate-sim inject [--sim URL] [--user NAME] [--to ADDRESS] FROM TEXT\n"
    "\n"
    "A local gateway simulator. It answers every request of the qlgate32 library\n"
    "on 127.0.0.1, ports 5567 and 7512, unless told otherwise.\n"
    "\n"
    "options:\n"
    "  --listen ADDR              address to listen on (default 127.0.0.1)\n"
    "  --port N                   a plain HTTP listener serving every path (repeatable;\n"
    "                             0 picks a free port)\n"
    "  --tls-port N               an HTTPS listener (repeatable; needs --cert and --key)\n"
    "  --cert FILE, --key FILE    certificate and key in PEM; without --port and\n"
    "                             --tls-port, ports 5567 and 7512 then speak HTTPS\n"
    "  --account USER:PASSWORD[:CREDITS]\n"
    "                             an account (repeatable; replaces the demo account\n"
    "                             demo:demo-pass with 100 credits)\n"
    "  --accounts-file FILE       accounts, one USER:PASSWORD[:CREDITS] a line, kept\n"
    "                             out of the process list\n"
    "  --sender-id USER:ID        a sender ID of an account (repeatable)\n"
    "  --voucher ID:CREDITS       a voucher that can be claimed once (repeatable)\n"
    "  --delivery-delay MS        time from in progress to delivered (default 2000)\n"
    "  --inject [USER@]FROM:TEXT  an inbound message waiting in the inbox (repeatable)\n"
    "  --callback URL             POST each delivery state change and inbound message\n"
    "                             to URL (loopback only, unless --callback-any-host)\n"
    "  --callback-any-host        let --callback name any host\n"
    "  --state FILE               keep accounts, submissions and inbox in FILE (SQLite)\n"
    "                             across restarts\n"
    "  --quiet                    no request log on standard error\n"
    "\n"
    "faults, on the gateway paths (POST /sim/faults changes them while it runs):\n"
    "  --fail-status CODE         answer with HTTP CODE (300 to 599), e.g. 500 or 503\n"
    "  --delay MS                 answer after MS milliseconds\n"
    "  --drop                     close the connection without an answer\n"
    "  --drop-reply               carry the request out (a submission is recorded and\n"
    "                             charged), then close the connection without an answer\n"
    "  --stall                    never answer (until the faults change or it stops)\n"
    "  --fail-one-in N            the faults hit one request in N at random (alone:\n"
    "                             HTTP 500)\n"
    "  --seed N                   the seed of that choice, for a repeatable run\n"
    "  --rate-limit N             more than N requests a second get HTTP 429\n"
    "  --fault-path PATH          the faults hit requests to PATH only\n"
    "\n"
    "  --help                     this text\n"
    "  --version                  the version (the library's)\n"
    "\n";

// The usage, with the test numbers from their table.
std::string usage_text() {
    std::string text = kUsageText;
    text += "Recipients by the end of their number:\n";
    for (const Outcome& outcome : kOutcomes) {
        std::string course;
        for (int i = 0; i < outcome.step_count; ++i) {
            course += (i == 0 ? "" : ", then ") + std::to_string(outcome.steps[i].status) +
                      " after " + std::to_string(outcome.steps[i].delays) + "x the delay";
        }
        text += "  " + std::string(*outcome.suffix == '\0' ? "other" : outcome.suffix) + "  " +
                outcome.name + " (" + course + ")\n";
    }
    return text + "See docs/simulator.md for every option, endpoint and reply format.\n";
}

// USER:PASSWORD[:CREDITS]; a trailing ":digits" is the credit balance.
bool parse_account(const std::string& entry, Account& account) {
    std::size_t colon = entry.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    account = Account{};
    account.username = entry.substr(0, colon);
    account.password = entry.substr(colon + 1);
    account.credits = 100;
    std::size_t last = account.password.rfind(':');
    int64_t credits = 0;
    if (last != std::string::npos &&
        qltools::parse_integer(account.password.substr(last + 1), 0, INT32_MAX, credits)) {
        account.credits = credits;
        account.password.resize(last);
    }
    return true;
}

// The fault options are the fields of POST /sim/faults.
struct FaultOption {
    const char* option;
    const char* field;
    bool flag;
};
constexpr FaultOption kFaultOptions[] = {
    {"--fail-status", "status", false},
    {"--delay", "delay", false},
    {"--drop", "drop", true},
    {"--drop-reply", "drop_reply", true},  // carried out, then dropped
    {"--stall", "stall", true},
    {"--fail-one-in", "one_in", false},
    {"--seed", "seed", false},
    {"--rate-limit", "rate_limit", false},
    {"--fault-path", "path", false},
};

struct AccountLine {
    int number = 0;  // line number in the file, 0 for --account
    std::string entry;
};

// One account a line; blank lines and lines starting with '#' are skipped.
bool read_account_lines(const std::string& file, std::vector<AccountLine>& entries,
                        std::string& error) {
    std::string text;
    if (!qltools::read_file(file, text, error))
        return false;
    if (text.empty()) {
        error = qltools::empty_file_error(file);
        return false;
    }
    std::size_t before = entries.size();
    std::size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty() && line.front() != '#')
            entries.push_back(AccountLine{number, line});
    }
    if (entries.size() == before) {
        error = file + " holds no accounts";
        return false;
    }
    return true;
}

int usage_error(const std::string& message) {
    std::cerr << "qlgate-sim: " << message << "\n(qlgate-sim --help shows the options)\n";
    return kUsage;
}

struct Injection {
    std::string user;
    std::string from;
    std::string text;
};

// Why a request to the simulator got no answer, in words; a failed
// connection is tried once more by hand for the system's own reason.
std::string failure_reason(httplib::Error error, const HttpUrl& url) {
    switch (error) {
        case httplib::Error::Connection: {
            std::string reason = platform::connect_error(url.host, url.port);
            return (reason.empty() ? std::string("cannot connect") : reason) +
                   " (is qlgate-sim running there? --sim names another URL)";
        }
        case httplib::Error::ConnectionTimeout:
            return "no connection within 5 seconds";
        case httplib::Error::Read:
            return "the connection broke off before an answer";
        case httplib::Error::Write:
            return "the connection broke off while sending";
        case httplib::Error::SSLConnection:
        case httplib::Error::SSLServerVerification:
        case httplib::Error::SSLLoadingCerts:
            return "TLS failed (does it listen with --tls-port there?)";
        default:
            return httplib::to_string(error);
    }
}

// qlgate-sim inject: posts one inbound message to a running simulator.
int run_inject(int argc, char** argv) {
    std::string sim = "http://127.0.0.1:" + std::to_string(kPortMessaging);
    std::string user, to;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << usage_text();
            return 0;
        } else if (arg == "--sim") {
            if (!value(sim))
                return usage_error("--sim needs a URL");
        } else if (arg == "--user") {
            if (!value(user))
                return usage_error("--user needs a name");
        } else if (arg == "--to") {
            if (!value(to))
                return usage_error("--to needs an address");
        } else if (arg.rfind("--", 0) == 0) {
            return usage_error("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return usage_error("inject needs FROM and TEXT");
    std::optional<HttpUrl> url = parse_http_url(sim);
    if (!url || !url->path.empty())
        return usage_error("--sim needs http://HOST:PORT or https://HOST:PORT, not " + sim);
    if (!is_loopback_address(url->host))
        return usage_error("--sim must name a loopback address");
    if (url->tls && !platform::kServesHttps)
        return usage_error(std::string("--sim: ") + platform::kHttpOnlyNote);
    std::unique_ptr<httplib::ClientImpl> client =
        platform::make_client(url->tls, url->host, url->port);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    httplib::Params params{{"from", positional[0]}, {"text", positional[1]}};
    if (!user.empty())
        params.emplace("username", user);
    if (!to.empty())
        params.emplace("to", to);
    httplib::Result result = client->Post(kPathInject, params);
    if (!result) {
        std::cerr << "qlgate-sim: inject: no answer from " << sim << ": "
                  << failure_reason(result.error(), *url) << "\n";
        return 1;
    }
    if (result->status != 200) {
        std::cerr << "qlgate-sim: inject: " << sim << " answered HTTP " << result->status
                  << " (is it a qlgate-sim?)\n";
        return 1;
    }
    std::cout << result->body << "\n";
    return result->body.rfind("0|", 0) == 0 ? 0 : 1;
}

int run_simulator(int argc, char** argv) {
    Config config = default_config();
    bool accounts_given = false;
    ServerOptions server;
    std::vector<ListenerConfig> plain, tls;
    std::vector<std::pair<std::string, std::string>> sender_ids;
    std::vector<std::string> injections;
    std::string fault_fields;  // read like a POST /sim/faults
    std::string state_file;
    std::string callback_text;
    bool callback_any_host = false;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        std::size_t eq = arg.find('=');
        bool inline_value = arg.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inline_value) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        auto need = [&]() {
            if (inline_value)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        int64_t number = 0;
        if (arg == "--help" || arg == "-h") {
            std::cout << usage_text();
            return 0;
        } else if (arg == "--version") {
            std::cout << "qlgate-sim " << qltools::library_version() << " (library qlgate32 "
                      << qltools::library_version() << ")\n";
            return 0;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--listen") {
            if (!need() || value.empty())
                return usage_error("--listen needs an address");
            server.address = value;
        } else if (arg == "--port" || arg == "--tls-port") {
            if (!need() || !qltools::parse_integer(value, 0, 65535, number)) {
                return usage_error(arg + " needs a port number 0 to 65535");
            }
            (arg == "--port" ? plain : tls)
                .push_back(ListenerConfig{static_cast<int>(number), arg != "--port"});
        } else if (arg == "--cert") {
            if (!need())
                return usage_error("--cert needs a file");
            server.cert_file = value;
        } else if (arg == "--key") {
            if (!need())
                return usage_error("--key needs a file");
            server.key_file = value;
        } else if (arg == "--account" || arg == "--accounts-file") {
            if (!need())
                return usage_error(arg + (arg == "--account" ? " needs USER:PASSWORD[:CREDITS]"
                                                             : " needs a file"));
            std::vector<AccountLine> entries;
            std::string error;
            if (arg == "--account") {
                entries.push_back(AccountLine{0, value});
            } else if (!read_account_lines(value, entries, error)) {
                return usage_error(error);
            }
            for (const AccountLine& line : entries) {
                std::string where =
                    line.number == 0 ? "--account" : value + " line " + std::to_string(line.number);
                Account account;
                if (!parse_account(line.entry, account)) {
                    return usage_error(line.number == 0
                                           ? "--account needs USER:PASSWORD[:CREDITS]"
                                           : where + ": each line needs USER:PASSWORD[:CREDITS]");
                }
                if (!accounts_given)
                    config.accounts.clear();
                accounts_given = true;
                for (const Account& known : config.accounts) {
                    if (known.username == account.username)
                        return usage_error(where + ": account " + account.username +
                                           " is given twice");
                }
                config.accounts.push_back(std::move(account));
            }
        } else if (arg == "--sender-id") {
            if (!need() || value.find(':') == std::string::npos) {
                return usage_error("--sender-id needs USER:ID");
            }
            // An ID that breaks the sender rule would be refused in every send.
            if (std::optional<std::string> broken =
                    sender_rule_error(value.substr(value.find(':') + 1)))
                return usage_error("--sender-id " + value + ": " + *broken);
            sender_ids.emplace_back(value.substr(0, value.find(':')),
                                    value.substr(value.find(':') + 1));
        } else if (arg == "--voucher") {
            std::size_t colon;
            if (!need() || (colon = value.rfind(':')) == std::string::npos || colon == 0 ||
                !qltools::parse_integer(value.substr(colon + 1), 1, INT32_MAX, number)) {
                return usage_error("--voucher needs ID:CREDITS");
            }
            config.vouchers.push_back(Voucher{value.substr(0, colon), number, false});
        } else if (arg == "--delivery-delay") {
            if (!need() || !qltools::parse_integer(value, 0, 3600000, number)) {
                return usage_error("--delivery-delay needs milliseconds, 0 to 3600000");
            }
            config.delivery_delay = std::chrono::milliseconds(number);
        } else if (std::find_if(std::begin(kFaultOptions), std::end(kFaultOptions),
                                [&](const FaultOption& o) { return arg == o.option; }) !=
                   std::end(kFaultOptions)) {
            const FaultOption& option =
                *std::find_if(std::begin(kFaultOptions), std::end(kFaultOptions),
                              [&](const FaultOption& o) { return arg == o.option; });
            if (option.flag) {
                value = "1";
            } else if (!need()) {
                return usage_error(arg + " needs a value");
            }
            fault_fields += std::string(fault_fields.empty() ? "" : "&") + option.field + "=" +
                            qltools::form_encode(value);
        } else if (arg == "--callback") {
            if (!need() || value.empty())
                return usage_error("--callback needs a URL");
            callback_text = value;
        } else if (arg == "--callback-any-host") {
            callback_any_host = true;
        } else if (arg == "--state") {
            if (!need() || value.empty())
                return usage_error("--state needs a file");
            state_file = value;
        } else if (arg == "--inject") {
            if (!need() || value.find(':') == std::string::npos) {
                return usage_error("--inject needs [USER@]FROM:TEXT");
            }
            injections.push_back(value);
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    std::optional<HttpUrl> callback;
    if (!callback_text.empty()) {
        callback = parse_http_url(callback_text);
        if (!callback)
            return usage_error("--callback needs http://HOST[:PORT][/PATH] or https://..., not " +
                               callback_text);
        if (!callback_any_host && !is_loopback_address(callback->host)) {
            return usage_error(
                "--callback must name a loopback address (127.x.x.x, ::1 or "
                "localhost); --callback-any-host allows others");
        }
    }
    std::string fault_error;
    if (!parse_faults(Form(fault_fields), server.faults, fault_error)) {
        for (const FaultOption& option : kFaultOptions) {
            if (fault_error.rfind(std::string(option.field) + " ", 0) == 0)
                fault_error = option.option + fault_error.substr(std::strlen(option.field));
        }
        return usage_error(fault_error);
    }
    for (const auto& [user, id] : sender_ids) {
        bool found = false;
        for (Account& account : config.accounts) {
            if (account.username == user) {
                account.sender_ids.push_back(id);
                found = true;
            }
        }
        if (!found)
            return usage_error("--sender-id names no account: " + user);
    }
    if (!platform::kServesHttps && (!tls.empty() || !server.cert_file.empty() ||
                                    !server.key_file.empty() || (callback && callback->tls))) {
        return usage_error(platform::kHttpOnlyNote);
    }
    if (!tls.empty() && (server.cert_file.empty() || server.key_file.empty())) {
        return usage_error("--tls-port needs --cert and --key");
    }
    if (server.cert_file.empty() != server.key_file.empty()) {
        return usage_error("--cert and --key go together");
    }
    if (plain.empty() && tls.empty()) {
        bool https = !server.cert_file.empty();
        plain = {ListenerConfig{kPortMessaging, https}, ListenerConfig{kPortCredits, https}};
    }
    server.listeners = plain;
    server.listeners.insert(server.listeners.end(), tls.begin(), tls.end());

    for (const std::string& injection : injections) {
        StartMessage m{config.accounts.front().username, "", ""};
        std::string rest = injection;
        std::size_t at = rest.find('@');
        if (at != std::string::npos && at < rest.find(':')) {
            m.username = rest.substr(0, at);
            rest = rest.substr(at + 1);
        }
        std::size_t colon = rest.find(':');
        m.from = rest.substr(0, colon);
        m.text = rest.substr(colon + 1);
        config.messages.push_back(std::move(m));
    }
    std::unique_ptr<Store> store;
    if (!state_file.empty()) {
        std::string error;
        store = open_state_file(state_file, error);
        if (!store) {
            std::cerr << "qlgate-sim: --state " << error << "\n";
            return kCannotStart;
        }
    }
    // Callback lines go through the request log, once the server is there.
    std::atomic<SimServer*> log_to{nullptr};
    std::unique_ptr<CallbackNotifier> notifier;
    if (callback) {
        notifier = std::make_unique<CallbackNotifier>(
            *callback, callback_text, [&log_to, quiet](const std::string& line) {
                if (SimServer* logger = log_to.load(); logger != nullptr && !quiet)
                    logger->log_line(line);
            });
    }
    Gateway gateway(std::move(config), store.get(), notifier.get());
    if (std::string error; !gateway.start(error)) {
        if (error.rfind("24|", 0) == 0)
            return usage_error("--inject: " + error);
        std::cerr << "qlgate-sim: --state " << state_file << ": " << error << "\n";
        return kCannotStart;
    }
    if (gateway.loaded_from_store()) {
        Gateway::Snapshot snap = gateway.snapshot();
        std::cerr << "qlgate-sim: state from " << state_file << ": " << snap.accounts.size()
                  << " account(s), " << snap.submissions.size() << " submission(s), "
                  << snap.inbox.size()
                  << " inbound message(s); the account, voucher and --inject options set up a "
                     "new state and /sim/reset\n";
    }

    platform::prepare_for_stop_requests();

    if (!is_loopback_address(server.address)) {
        std::cerr << "qlgate-sim: warning: " << server.address
                  << " is not a loopback address: whoever reaches it can use the accounts\n";
    }
    SimServer sim(gateway, server, quiet ? nullptr : &std::cerr);
    log_to = &sim;
    std::string error;
    if (!sim.start(error)) {
        std::cerr << "qlgate-sim: " << error << "\n";
        return 1;
    }
    for (const SimServer::Bound& bound : sim.bound()) {
        std::cout << "qlgate-sim: listening on " << bound.url << "\n";
    }
    std::cout << "qlgate-sim: ready" << std::endl;

    platform::wait_for_stop();
    std::cerr << "qlgate-sim: stopping" << std::endl;
    sim.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The options' texts as UTF-8 (a Windows argv holds the ANSI code page's).
    std::vector<std::string> arguments = qltools::platform::utf8_arguments(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& argument : arguments)
        utf8_argv.push_back(argument.data());
    utf8_argv.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = utf8_argv.data();
    try {
        if (argc > 1 && std::string(argv[1]) == "inject")
            return run_inject(argc, argv);
        return run_simulator(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "qlgate-sim: " << e.what() << "\n";
        return 1;
    }
}
