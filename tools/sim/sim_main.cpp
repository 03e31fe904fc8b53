// qlgate-sim: a local stand-in for the gateway, for developing and testing
// against the library without sending anything anywhere.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sim/sim_model.h"
#include "sim/sim_server.h"

namespace {

using namespace qlsim;

constexpr int kPortMessaging = 5567;
constexpr int kPortCredits = 7512;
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
    "  --quiet                    no request log on standard error\n"
    "  --help                     this text\n"
    "\n"
    "Recipients ending in 999 fail (status 50); ending in 998 they stay unknown (70).\n"
    "See docs/simulator.md for every reply format.\n";

bool parse_int(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0' && value >= low && value <= high;
}

// USER:PASSWORD[:CREDITS]; a trailing ":digits" is the credit balance.
bool parse_account(const std::string& entry, Account& account) {
    std::size_t colon = entry.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    account = Account{entry.substr(0, colon), entry.substr(colon + 1), 100, {}};
    std::size_t last = account.password.rfind(':');
    long long credits = 0;
    if (last != std::string::npos &&
        parse_int(account.password.substr(last + 1), 0, INT32_MAX, credits)) {
        account.credits = credits;
        account.password.resize(last);
    }
    return true;
}

// One account a line; blank lines and lines starting with '#' are skipped.
bool read_account_lines(const std::string& file, std::vector<std::string>& entries) {
    std::ifstream in(file);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty() && line.front() != '#')
            entries.push_back(line);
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
            std::cout << kUsageText;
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
    httplib::Client client(sim);
    if (!client.is_valid())
        return usage_error("--sim " + sim + " is not a URL");
    std::string host = sim.substr(sim.find("://") == std::string::npos ? 0 : sim.find("://") + 3);
    host = host.substr(0, host.find_first_of(":/"));
    if (!is_loopback_address(host))
        return usage_error("--sim must name a loopback address");
    client.set_connection_timeout(5);
    httplib::Params params{{"from", positional[0]}, {"text", positional[1]}};
    if (!user.empty())
        params.emplace("username", user);
    if (!to.empty())
        params.emplace("to", to);
    httplib::Result result = client.Post(kPathInject, params);
    if (!result) {
        std::cerr << "qlgate-sim: inject: no answer from " << sim << ": "
                  << httplib::to_string(result.error()) << "\n";
        return 1;
    }
    std::cout << result->body << "\n";
    return result->status == 200 && result->body.rfind("0|", 0) == 0 ? 0 : 1;
}

int run_simulator(int argc, char** argv) {
    Config config = default_config();
    bool accounts_given = false;
    ServerOptions server;
    std::vector<ListenerConfig> plain, tls;
    std::vector<std::pair<std::string, std::string>> sender_ids;
    std::vector<std::string> injections;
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
        long long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsageText;
            return 0;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--listen") {
            if (!need() || value.empty())
                return usage_error("--listen needs an address");
            server.address = value;
        } else if (arg == "--port" || arg == "--tls-port") {
            if (!need() || !parse_int(value, 0, 65535, number)) {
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
            std::vector<std::string> entries;
            if (arg == "--account") {
                entries.push_back(value);
            } else if (!read_account_lines(value, entries)) {
                return usage_error("cannot read the accounts file " + value);
            }
            for (const std::string& entry : entries) {
                Account account;
                if (!parse_account(entry, account)) {
                    return usage_error(arg == "--account"
                                           ? "--account needs USER:PASSWORD[:CREDITS]"
                                           : value + ": each line needs USER:PASSWORD[:CREDITS]");
                }
                if (!accounts_given)
                    config.accounts.clear();
                accounts_given = true;
                config.accounts.push_back(std::move(account));
            }
        } else if (arg == "--sender-id") {
            if (!need() || value.find(':') == std::string::npos) {
                return usage_error("--sender-id needs USER:ID");
            }
            sender_ids.emplace_back(value.substr(0, value.find(':')),
                                    value.substr(value.find(':') + 1));
        } else if (arg == "--voucher") {
            std::size_t colon;
            if (!need() || (colon = value.rfind(':')) == std::string::npos || colon == 0 ||
                !parse_int(value.substr(colon + 1), 1, INT32_MAX, number)) {
                return usage_error("--voucher needs ID:CREDITS");
            }
            config.vouchers.push_back(Voucher{value.substr(0, colon), number, false});
        } else if (arg == "--delivery-delay") {
            if (!need() || !parse_int(value, 0, 3600000, number)) {
                return usage_error("--delivery-delay needs milliseconds, 0 to 3600000");
            }
            config.delivery_delay = std::chrono::milliseconds(number);
        } else if (arg == "--inject") {
            if (!need() || value.find(':') == std::string::npos) {
                return usage_error("--inject needs [USER@]FROM:TEXT");
            }
            injections.push_back(value);
        } else {
            return usage_error("unknown option " + arg);
        }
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

    std::string first_user = config.accounts.front().username;
    Gateway gateway(std::move(config));
    for (const std::string& injection : injections) {
        std::string user = first_user;
        std::string rest = injection;
        std::size_t at = rest.find('@');
        if (at != std::string::npos && at < rest.find(':')) {
            user = rest.substr(0, at);
            rest = rest.substr(at + 1);
        }
        std::size_t colon = rest.find(':');
        Answer answer = gateway.inject(user, rest.substr(0, colon), rest.substr(colon + 1), "");
        if (answer.reply.rfind("0|", 0) != 0)
            return usage_error("--inject " + injection + ": " + answer.reply);
    }

    // The listeners' threads inherit this mask; the main thread waits for the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!is_loopback_address(server.address)) {
        std::cerr << "qlgate-sim: warning: " << server.address
                  << " is not a loopback address: whoever reaches it can use the accounts\n";
    }
    SimServer sim(gateway, server, quiet ? nullptr : &std::cerr);
    std::string error;
    if (!sim.start(error)) {
        std::cerr << "qlgate-sim: " << error << "\n";
        return 1;
    }
    for (const SimServer::Bound& bound : sim.bound()) {
        std::cout << "qlgate-sim: listening on " << bound.url << "\n";
    }
    std::cout << "qlgate-sim: ready" << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    std::cerr << "qlgate-sim: stopping" << std::endl;
    sim.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc > 1 && std::string(argv[1]) == "inject")
            return run_inject(argc, argv);
        return run_simulator(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "qlgate-sim: " << e.what() << "\n";
        return 1;
    }
}
