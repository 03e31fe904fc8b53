#include "sim/sim_options.h"

#include <cstdint>
#include <cstring>

#include "shared/form_encode.h"
#include "shared/option_table.h"
#include "shared/read_file.h"
#include "shared/whole_number.h"
#include "sim/platform/sim_platform.h"
#include "sim/sim_faults.h"

namespace qlsim {
namespace {

using Option = qltools::Option<SimSettings>;
using Apply = std::function<bool(SimSettings&, const std::string&, std::string&)>;

const char kUsageHead[] =
    "usage: qlgate-sim [options]\n"
    "       qlgate-sim inject [--sim URL] [--user NAME] [--to ADDRESS] FROM TEXT\n"
    "\n"
    "A local gateway simulator. It answers every request of the qlgate32 library\n"
    "on 127.0.0.1, ports 5567 and 7512, unless told otherwise.\n"
    "\n";
const char kFaultsHead[] =
    "faults, on the gateway paths (POST /sim/faults changes them while it runs):\n";
constexpr char kAccountForm[] = "USER:PASSWORD[:CREDITS]";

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

// The accounts of --account (`file` empty) or of --accounts-file FILE.
bool add_accounts(SimSettings& s, const std::vector<AccountLine>& entries, const std::string& file,
                  std::string& error) {
    for (const AccountLine& line : entries) {
        std::string where =
            line.number == 0 ? "--account" : file + " line " + std::to_string(line.number);
        Account account;
        if (!parse_account(line.entry, account)) {
            error = line.number == 0 ? std::string("--account needs ") + kAccountForm
                                     : where + ": each line needs " + kAccountForm;
            return false;
        }
        if (!s.accounts_given)
            s.config.accounts.clear();
        s.accounts_given = true;
        for (const Account& known : s.config.accounts) {
            if (known.username == account.username) {
                error = where + ": account " + account.username + " is given twice";
                return false;
            }
        }
        s.config.accounts.push_back(std::move(account));
    }
    return true;
}

// A text option that must not be empty: `message` otherwise.
Apply text(std::string SimSettings::*field, const char* message) {
    return [=](SimSettings& s, const std::string& value, std::string& error) {
        if (value.empty()) {
            error = message;
            return false;
        }
        s.*field = value;
        return true;
    };
}

Apply port(std::vector<ListenerConfig> SimSettings::*listeners, const char* name, bool tls) {
    return [=](SimSettings& s, const std::string& value, std::string& error) {
        int64_t number = 0;
        if (!qltools::parse_integer(value, 0, 65535, number)) {
            error = std::string(name) + " needs a port number 0 to 65535";
            return false;
        }
        (s.*listeners).push_back(ListenerConfig{static_cast<int>(number), tls});
        return true;
    };
}

bool apply_sender_id(SimSettings& s, const std::string& value, std::string& error) {
    std::size_t colon = value.find(':');
    if (colon == std::string::npos) {
        error = "--sender-id needs USER:ID";
        return false;
    }
    // An ID that breaks the sender rule would be refused in every send.
    if (std::optional<std::string> broken = sender_rule_error(value.substr(colon + 1))) {
        error = "--sender-id " + value + ": " + *broken;
        return false;
    }
    s.sender_ids.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    return true;
}

bool apply_voucher(SimSettings& s, const std::string& value, std::string& error) {
    std::size_t colon = value.rfind(':');
    int64_t credits = 0;
    if (colon == std::string::npos || colon == 0 ||
        !qltools::parse_integer(value.substr(colon + 1), 1, INT32_MAX, credits)) {
        error = "--voucher needs ID:CREDITS";
        return false;
    }
    s.config.vouchers.push_back(Voucher{value.substr(0, colon), credits, false});
    return true;
}

bool apply_delivery_delay(SimSettings& s, const std::string& value, std::string& error) {
    int64_t ms = 0;
    if (!qltools::parse_integer(value, 0, 3600000, ms)) {
        error = "--delivery-delay needs milliseconds, 0 to 3600000";
        return false;
    }
    s.config.delivery_delay = std::chrono::milliseconds(ms);
    return true;
}

bool apply_inject(SimSettings& s, const std::string& value, std::string& error) {
    if (value.find(':') == std::string::npos) {
        error = "--inject needs [USER@]FROM:TEXT";
        return false;
    }
    s.injections.push_back(value);
    return true;
}

const std::vector<Option>& general_options() {
    static const std::vector<Option> options = {
        {"--listen", "ADDR", "address to listen on (default 127.0.0.1)",
         [](SimSettings& s, const std::string& v, std::string& error) {
             if (v.empty())
                 error = "--listen needs an address";
             else
                 s.server.address = v;
             return !v.empty();
         },
         "needs an address"},
        {"--port", "N",
         "a plain HTTP listener serving every path (repeatable;\n0 picks a free port)",
         port(&SimSettings::plain, "--port", false), "needs a port number 0 to 65535"},
        {"--tls-port", "N", "an HTTPS listener (repeatable; needs --cert and --key)",
         port(&SimSettings::tls, "--tls-port", true), "needs a port number 0 to 65535"},
        {"--cert", "FILE",
         "certificate and key in PEM; without --port and\n"
         "--tls-port, ports 5567 and 7512 then speak HTTPS",
         [](SimSettings& s, const std::string& v, std::string&) {
             s.server.cert_file = v;
             return true;
         },
         "needs a file", 0, "--cert FILE, --key FILE"},
        {"--key", "FILE", "",
         [](SimSettings& s, const std::string& v, std::string&) {
             s.server.key_file = v;
             return true;
         },
         "needs a file"},
        {"--account", kAccountForm,
         "an account (repeatable; replaces the demo account\n"
         "demo:demo-pass with 100 credits)",
         [](SimSettings& s, const std::string& v, std::string& error) {
             return add_accounts(s, {AccountLine{0, v}}, "", error);
         },
         "needs USER:PASSWORD[:CREDITS]"},
        {"--accounts-file", "FILE",
         "accounts, one USER:PASSWORD[:CREDITS] a line, kept\nout of the process list",
         [](SimSettings& s, const std::string& v, std::string& error) {
             std::vector<AccountLine> entries;
             return read_account_lines(v, entries, error) && add_accounts(s, entries, v, error);
         },
         "needs a file"},
        {"--sender-id", "USER:ID", "a sender ID of an account (repeatable)", apply_sender_id,
         "needs USER:ID"},
        {"--voucher", "ID:CREDITS", "a voucher that can be claimed once (repeatable)",
         apply_voucher, "needs ID:CREDITS"},
        {"--delivery-delay", "MS", "time from in progress to delivered (default 2000)",
         apply_delivery_delay, "needs milliseconds, 0 to 3600000"},
        {"--inject", "[USER@]FROM:TEXT", "an inbound message waiting in the inbox (repeatable)",
         apply_inject, "needs [USER@]FROM:TEXT"},
        {"--callback", "URL",
         "POST each delivery state change and inbound message\n"
         "to URL (loopback only, unless --callback-any-host)",
         text(&SimSettings::callback_text, "--callback needs a URL"), "needs a URL"},
        {"--callback-any-host", "", "let --callback name any host",
         qltools::set_flag(&SimSettings::callback_any_host)},
        {"--state", "FILE",
         "keep accounts, submissions and inbox in FILE (SQLite)\nacross restarts",
         text(&SimSettings::state_file, "--state needs a file"), "needs a file"},
        {"--quiet", "", "no request log on standard error", qltools::set_flag(&SimSettings::quiet)},
    };
    return options;
}

// The fault options are the fields of POST /sim/faults.
const std::vector<Option>& fault_options() {
    static const std::vector<Option> options = [] {
        std::vector<Option> made;
        for (const FaultField& f : fault_fields()) {
            bool takes_value = *f.argument != '\0';
            made.push_back(Option{
                f.option, f.argument, f.help,
                [&f, takes_value](SimSettings& s, const std::string& v, std::string&) {
                    s.fault_fields += std::string(s.fault_fields.empty() ? "" : "&") + f.field +
                                      "=" + qltools::form_encode(takes_value ? v : "1");
                    return true;
                }});
        }
        return made;
    }();
    return options;
}

const std::vector<Option>& info_options() {
    static const std::vector<Option> options = {
        {"--help", "", "this text", qltools::set_flag(&SimSettings::help)},
        {"-h", "", "", qltools::set_flag(&SimSettings::help)},
        {"--version", "", "the version (the library's)", qltools::set_flag(&SimSettings::version)},
    };
    return options;
}

const std::vector<Option>& option_table() {
    static const std::vector<Option> table = [] {
        std::vector<Option> all = general_options();
        all.insert(all.end(), fault_options().begin(), fault_options().end());
        all.insert(all.end(), info_options().begin(), info_options().end());
        return all;
    }();
    return table;
}

bool check_callback(SimSettings& s, std::string& error) {
    if (s.callback_text.empty())
        return true;
    s.callback = parse_http_url(s.callback_text);
    if (!s.callback) {
        error = "--callback needs http://HOST[:PORT][/PATH] or https://..., not " + s.callback_text;
        return false;
    }
    if (!s.callback_any_host && !is_loopback_address(s.callback->host)) {
        error =
            "--callback must name a loopback address (127.x.x.x, ::1 or "
            "localhost); --callback-any-host allows others";
        return false;
    }
    return true;
}

// The faults as POST /sim/faults reads them; its messages name the options.
bool check_faults(SimSettings& s, std::string& error) {
    if (parse_faults(Form(s.fault_fields), s.server.faults, error))
        return true;
    for (const FaultField& f : fault_fields()) {
        if (error.rfind(std::string(f.field) + " ", 0) == 0)
            error = f.option + error.substr(std::strlen(f.field));
    }
    return false;
}

bool check_sender_ids(SimSettings& s, std::string& error) {
    for (const auto& [user, id] : s.sender_ids) {
        bool found = false;
        for (Account& account : s.config.accounts) {
            if (account.username == user) {
                account.sender_ids.push_back(id);
                found = true;
            }
        }
        if (!found) {
            error = "--sender-id names no account: " + user;
            return false;
        }
    }
    return true;
}

bool check_listeners(SimSettings& s, std::string& error) {
    ServerOptions& server = s.server;
    if (!platform::kServesHttps && (!s.tls.empty() || !server.cert_file.empty() ||
                                    !server.key_file.empty() || (s.callback && s.callback->tls))) {
        error = platform::kHttpOnlyNote;
        return false;
    }
    if (!s.tls.empty() && (server.cert_file.empty() || server.key_file.empty())) {
        error = "--tls-port needs --cert and --key";
        return false;
    }
    if (server.cert_file.empty() != server.key_file.empty()) {
        error = "--cert and --key go together";
        return false;
    }
    if (s.plain.empty() && s.tls.empty()) {
        bool https = !server.cert_file.empty();
        s.plain = {ListenerConfig{kPortMessaging, https}, ListenerConfig{kPortCredits, https}};
    }
    server.listeners = s.plain;
    server.listeners.insert(server.listeners.end(), s.tls.begin(), s.tls.end());
    return true;
}

// --inject [USER@]FROM:TEXT, for the first account when no user is named.
void add_injections(SimSettings& s) {
    for (const std::string& injection : s.injections) {
        StartMessage m{s.config.accounts.front().username, "", ""};
        std::string rest = injection;
        std::size_t at = rest.find('@');
        if (at != std::string::npos && at < rest.find(':')) {
            m.username = rest.substr(0, at);
            rest = rest.substr(at + 1);
        }
        std::size_t colon = rest.find(':');
        m.from = rest.substr(0, colon);
        m.text = rest.substr(colon + 1);
        s.config.messages.push_back(std::move(m));
    }
}

}  // namespace

bool read_sim_command_line(const std::vector<std::string>& args, SimSettings& settings,
                           std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!qltools::apply_option(option_table(), args, i, settings, error))
            return false;
        if (settings.help || settings.version)
            return true;
    }
    if (!check_callback(settings, error) || !check_faults(settings, error) ||
        !check_sender_ids(settings, error) || !check_listeners(settings, error))
        return false;
    add_injections(settings);
    return true;
}

// The usage, with the test numbers from their table.
std::string sim_usage_text() {
    std::string text = kUsageHead;
    text += "options:\n" + qltools::usage_lines(general_options()) + "\n" + kFaultsHead +
            qltools::usage_lines(fault_options()) + "\n" + qltools::usage_lines(info_options()) +
            "\n";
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

}  // namespace qlsim
