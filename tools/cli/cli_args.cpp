// The command line: the options, their help, and the parsing (the commands
// themselves are the table in cli_commands.cpp).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "cli/cli.h"
#include "cli/platform/console.h"
#include "shared/option_table.h"

namespace qlcli {
namespace {

// The options every command takes, in three parts around the lines that
// differ by platform.
const char kGlobalOptionsStart[] =
    "account:\n"
    "  --user NAME              account user name (or QLGATE_USER)\n"
    "  --password-file FILE     read the password from the first line of FILE\n"
    "                           (else QLGATE_PASSWORD, else a prompt on a terminal)\n"
    "gateway:\n"
    "  --server ROLE            a built-in gateway: south-africa, uk, usa, germany, spain,\n"
    "                           international, uk-community, community (or QLGATE_SERVER)\n"
    "  --host HOST              another gateway host, without a port (or QLGATE_HOST)\n"
    "  --port N                 gateway port, 1 to 65535 (or QLGATE_PORT; default: each\n"
    "                           request's own, 5567 or 7512)\n";
const char kGlobalOptionsMiddle[] =
    "  --proxy HOST:PORT        through an HTTP proxy (plain HTTP requests only)\n"
    "  --proxy-user NAME        proxy user name; the password comes from\n"
    "  --proxy-password-file FILE  or QLGATE_PROXY_PASSWORD, else a prompt\n";
const char kGlobalOptionsEnd[] =
    "  --timeout SECONDS        give up on an answer after this long, 1 to 3600\n"
    "                           (default 240)\n"
    "  --trace FILE             append a line about every exchange to FILE (passwords\n"
    "                           masked; the library's QLGATE32_TRACE)\n"
    "output:\n"
    "  --json                   one JSON object on standard output\n"
    "  --help                   help\n"
    "  --version                the versions of qlgate and of the library\n"
    "Passwords are never taken from the command line. After --, every argument is\n"
    "taken as it stands (a TEXT that starts with '-').\n";

// The two platform texts are joined in without a separator, so each has to end with its own line
// feed. They follow the --port lines and the proxy password lines, which keeps them in the gateway
// section.
std::string global_options() {
    return std::string(kGlobalOptionsStart) + platform::kHttpsHelp + kGlobalOptionsMiddle +
           platform::kSystemProxyHelp + kGlobalOptionsEnd;
}

// Written out by hand from the Exit enum in cli.h, so a change to a code there has to be repeated
// here.
const char kExitCodes[] =
    "exit codes: 0 done, 1 refused by the gateway, 2 bad usage or input file, 3 refused\n"
    "by the library before sending, 4 no answer or an HTTP status other than 200,\n"
    "5 answer not understood, 6 report --wait timed out, 7 a recipient's message\n"
    "failed, 130 interrupted\n";

// Their scope is kGlobal (every command) or the commands they apply to; the
// help is the texts above.
using OptionInfo = qltools::Option<Options>;
using Apply = std::function<bool(Options&, const std::string&, std::string&)>;

}  // namespace

// Only words the message; the caller has already found the text unfit. For --port, "0" gives
// "--port must be 1 to 65535", while "abc" gives "--port must be a whole number, 1 to 65535".
std::string range_error(const std::string& what, int64_t low, int64_t high,
                        const std::string& text) {
    std::string range = std::to_string(low) + " to " + std::to_string(high);
    // Signs and digits with at least one digit count as a number, whatever its size, so thirty
    // digits get the plain range message. A lone "-" has no digit and gets the longer one.
    bool digits = !text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos &&
                  text.find_first_of("0123456789") != std::string::npos;
    if (digits)
        return what + " must be " + range;
    return what + " must be a whole number, " + range;
}

namespace {

// An option's whole number within [low, high], or the error that says what it must be.
bool read_integer(const std::string& text, int64_t low, int64_t high, const char* what,
                  int64_t& value, std::string& error) {
    if (parse_integer(text, low, high, value))
        return true;
    error = range_error(what, low, high, text);
    return false;
}

// Makes the function that checks and stores a plain whole-number option. It captures its
// parameters by value because it lives on in the static table after this call returns. `what` is
// kept as a bare pointer, so it must be a literal or something else that lasts as long.
template <typename T>
Apply integer(T Options::*field, int64_t low, int64_t high, const char* what) {
    return [=](Options& o, const std::string& v, std::string& error) {
        int64_t value = 0;
        if (!read_integer(v, low, high, what, value, error))
            return false;
        // The type of o.*field is a reference, which decay strips to get the type to cast to.
        // Nothing checks the cast itself, so the limits in the table must fit the field.
        o.*field = static_cast<typename std::decay<decltype(o.*field)>::type>(value);
        return true;
    };
}

// Like integer(), but the field can also tell that the option was not given: "--class 0" stores 0,
// which differs from no --class. The value is read as 64 bits first, so UINT32_MAX works as a
// limit for --stop-dup-id.
template <typename T>
Apply optional_integer(std::optional<T> Options::*field, int64_t low, int64_t high,
                       const char* what) {
    return [=](Options& o, const std::string& v, std::string& error) {
        int64_t value = 0;
        if (!read_integer(v, low, high, what, value, error))
            return false;
        o.*field = static_cast<T>(value);
        return true;
    };
}

// Stores the value as it stands and cannot fail, so a wrong role, host or time is not noticed at
// this point.
Apply text(std::string Options::*field) {
    return [=](Options& o, const std::string& v, std::string&) {
        o.*field = v;
        return true;
    };
}

// An empty `argument` marks a flag: parse_command_line looks at it to tell whether the next word
// may be the option's value.
OptionInfo entry(const char* name, const char* argument, unsigned scope, Apply apply) {
    return OptionInfo{name, argument, "", std::move(apply), nullptr, scope};
}

// Built on first use and shared by both passes of parse_command_line, which therefore know the
// same options. Scopes are bits, so kSend | kBatch is 3 and shares none with kReport, 4. The help
// is not made from this table: a new option also needs its lines in the global texts above or in
// its command's own options.
const std::vector<OptionInfo>& option_table() {
    static const std::vector<OptionInfo> table = {
        entry("--json", "", kGlobal, qltools::set_flag(&Options::json)),
        entry("--help", "", kGlobal, qltools::set_flag(&Options::help)),
        entry("--version", "", kGlobal, qltools::set_flag(&Options::version)),
        entry("--timeout", "SECONDS", kGlobal,
              optional_integer(&Options::timeout_seconds, 1, 3600, "--timeout")),
        entry("--trace", "FILE", kGlobal, text(&Options::trace_file)),
        entry("--user", "NAME", kGlobal, text(&Options::user)),
        entry("--password-file", "FILE", kGlobal, text(&Options::password_file)),
        entry("--server", "ROLE", kGlobal, text(&Options::server)),
        entry("--host", "HOST", kGlobal, text(&Options::host)),
        entry("--port", "N", kGlobal, integer(&Options::port, 1, 65535, "--port")),
        entry("--https", "", kGlobal, qltools::set_flag(&Options::https)),
        entry("--proxy", "HOST:PORT", kGlobal, text(&Options::proxy)),
        entry("--proxy-user", "NAME", kGlobal, text(&Options::proxy_user)),
        entry("--proxy-password-file", "FILE", kGlobal, text(&Options::proxy_password_file)),
        entry("--system-proxy", "", kGlobal, qltools::set_flag(&Options::system_proxy)),
        entry("--sender", "ID", kSend | kBatch, text(&Options::sender)),
        entry("--at", "YYYYMMDDHHMMSS", kSend | kBatch, text(&Options::at)),
        entry("--in", "SECONDS", kSend | kBatch,
              optional_integer(&Options::in_seconds, 0, 10LL * 366 * 24 * 3600, "--in")),
        entry("--class", "N", kSend | kBatch,
              optional_integer(&Options::msg_class, 0, 3, "--class")),
        entry("--concat", "", kSend, qltools::set_flag(&Options::concat)),
        entry("--max-parts", "N", kSend,
              optional_integer(&Options::max_parts, 0, INT32_MAX, "--max-parts")),
        entry("--stop-dup-id", "N", kSend | kBatch,
              optional_integer(&Options::stop_dup_id, 1, UINT32_MAX, "--stop-dup-id")),
        entry("--dry-run", "", kSend | kBatch, qltools::set_flag(&Options::dry_run)),
        entry("--wait", "SECONDS", kReport,
              [](Options& o, const std::string& v, std::string& error) {
                  char* end = nullptr;
                  double value = std::strtod(v.c_str(), &end);
                  // strtod leaves `end` at the first character it cannot use, so "1.5" passes and
                  // "5s" does not. An empty text needs its own test, since there `end` is already
                  // at the terminator and the value would pass as 0. The finite test catches
                  // "nan", which neither comparison would refuse.
                  if (v.empty() || *end != '\0' || !std::isfinite(value) || value < 0 ||
                      value > 86400) {
                      error = "--wait must be a number of seconds from 0 to 86400";
                      return false;
                  }
                  o.wait_seconds = value;
                  return true;
              }),
        entry("--interval", "MS", kReport | kInbox,
              optional_integer(&Options::interval_ms, 10, 600000, "--interval")),
        entry("--after", "ID", kInbox, optional_integer(&Options::after, 0, INT32_MAX, "--after")),
        entry("--follow", "", kInbox, qltools::set_flag(&Options::follow)),
        entry("--state-file", "FILE", kInbox, text(&Options::state_file)),
    };
    return table;
}

// Compares whole names, so --password-file is not caught. None of these names is in
// option_table(); they are listed only to earn a message of their own.
bool is_password_option(const std::string& name) {
    return name == "--password" || name == "--proxy-password" || name == "-p";
}

// Lets a negative number such as the -11 of "status -11" stand as an argument. A lone "-" and
// "-1.5" do not count, and no option can have a name made of digits only.
bool looks_like_number(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    for (std::size_t i = 1; i < arg.size(); ++i) {
        if (arg[i] < '0' || arg[i] > '9')
            return false;
    }
    return true;
}

}  // namespace

std::string usage_text() {
    std::string text =
        "usage: qlgate [options] COMMAND [arguments]\n"
        "\n"
        "A command-line tool over the qlgate32 library for the Quillon SMS gateway.\n"
        "\n"
        "commands:\n";
    for (const Command& c : commands()) {
        std::string first_line(c.description, std::strcspn(c.description, "\n"));
        std::string name = c.name;
        // Pads the name to a column of ten: "credits" has seven characters and gets three spaces.
        // A command name must not be longer than ten, as the unsigned subtraction would wrap round
        // to a huge count.
        text += "  " + name + std::string(10 - name.size(), ' ') + first_line + "\n";
    }
    text += "\n";
    text += global_options();
    text += "\n";
    text += kExitCodes;
    text += "qlgate COMMAND --help shows a command's own options.\n";
    return text;
}

// An unknown command gives an empty string, which the caller can tell from real help. The
// description appears here in full, where usage_text() takes only its first line.
std::string command_help(const std::string& command) {
    const Command* c = find_command(command);
    if (c == nullptr)
        return std::string();
    std::string text = std::string("usage: ") + c->synopsis + "\n\n" + c->description + "\n";
    // A command without options has "" in the table; a null pointer would be dereferenced here.
    if (*c->options != '\0')
        text += std::string("\noptions:\n") + c->options;
    if (c->network)
        text += std::string("\n") + global_options();
    text += std::string("\n") + kExitCodes;
    return text;
}

// Works in passes: refuse passwords, find the command, then apply the options and collect the
// arguments. The command must be known first because it may stand after options whose scope
// depends on it. Options are applied in order, so the last of a repeated one wins, and after a
// false return `options` may be partly filled. argc must be at least 1, as the program name is
// skipped.
bool parse_command_line(int argc, char** argv, Options& options, std::string& error) {
    std::vector<std::string> args(argv + 1, argv + argc);
    options.command_line = args;
    // Comes first so that a password gets this message and not the one for an unknown option.
    // Words after "--" are plain text and are not looked at.
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        // Cutting at the equals sign catches "--password=x" too, and keeps the value out of the
        // message, which shows the name alone. Without the sign, find gives npos and the whole
        // word is the name.
        std::string name = arg.substr(0, arg.find('='));
        if (is_password_option(name)) {
            error = name +
                    ": passwords are never taken from the command line, where other users "
                    "can read them; use the environment variable, a password file or the prompt";
            return false;
        }
    }
    // The command decides which options are allowed; find it first.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            if (i + 1 < args.size())
                options.command = args[i + 1];
            break;
        }
        // The first word that is no option is the command. The last pass skips one such word as
        // the command, so the two tests have to agree on what counts as one.
        if (arg.empty() || arg[0] != '-' || looks_like_number(arg)) {
            options.command = arg;
            break;
        }
        qltools::OptionWord word = qltools::split_option(arg);
        const OptionInfo* option = qltools::find_option(option_table(), word.name);
        // Steps over a value that is a word of its own: in "--port 80 credits" the 80 would
        // otherwise pass for the command. With "--port=80" there is nothing to skip.
        if (option != nullptr && *option->argument != '\0' && !word.has_value)
            ++i;
        if (option == nullptr) {
            // Its value, if it takes one, would pass for the command.
            error = "unknown option " + word.name;
            return false;
        }
    }
    // Turns "help send" into the same request as "send --help"; "help" with nothing after it
    // leaves the command empty. It returns before the pass that applies options, and the name
    // after it is not checked here.
    if (options.command == "help") {
        options.help = true;
        options.command.clear();
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "help" && i + 1 < args.size())
                options.command = args[i + 1];
        }
        return true;
    }
    // A missing command is no error at this point, so "qlgate --version" gets through. Its scope
    // is then kGlobal, which is 0 and shares no bit with any command's options, so only the global
    // ones are accepted.
    const Command* command = find_command(options.command);
    if (!options.command.empty() && command == nullptr) {
        error = "unknown command '" + options.command + "'";
        return false;
    }
    const unsigned scope = command != nullptr ? command->scope : kGlobal;

    // The first positional word is the command found above and is dropped here; only those after
    // it become arguments.
    bool command_seen = false;
    bool only_positional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (only_positional || arg.empty() || arg[0] != '-' || arg == "-" ||
            looks_like_number(arg)) {
            if (!command_seen) {
                command_seen = true;
            } else {
                options.args.push_back(arg);
            }
            continue;
        }
        // Only the first "--" is a separator. A second one meets the positional test above and is
        // kept as an argument.
        if (arg == "--") {
            only_positional = true;
            continue;
        }
        qltools::OptionWord word = qltools::split_option(arg);
        const OptionInfo* found = qltools::find_option(option_table(), word.name);
        if (found == nullptr) {
            error = "unknown option " + word.name;
            return false;
        }
        // --follow has scope 8, so for a command of scope 1 the bits give 0 and it is refused;
        // --sender has 3, and 3 & 1 is 1, so it passes.
        if (found->scope != kGlobal && (found->scope & scope) == 0) {
            error = word.name + " does not apply to " +
                    (options.command.empty() ? std::string("this command") : options.command);
            return false;
        }
        std::string value;
        if (!qltools::option_value(found->argument, found->needs, word, args, i, value, error))
            return false;
        if (!found->apply(options, value, error))
            return false;
    }
    return true;
}

}  // namespace qlcli
