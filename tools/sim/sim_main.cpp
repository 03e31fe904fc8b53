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

#include "shared/option_table.h"
#include "shared/platform/arguments.h"
#include "shared/version.h"
#include "sim/platform/sim_http.h"
#include "sim/platform/sim_platform.h"
#include "sim/sim_callbacks.h"
#include "sim/sim_faults.h"
#include "sim/sim_form.h"
#include "sim/sim_model.h"
#include "sim/sim_options.h"
#include "sim/sim_server.h"
#include "sim/sim_store.h"

namespace {

using namespace qlsim;

// Exit status 1 means the options were accepted but the state file could not be used, 2 that the
// command line itself has to change. A server that does not start and an inject that fails also
// end with 1, written there as a plain number.
constexpr int kCannotStart = 1;
constexpr int kUsage = 2;

// Gives back the exit status, so that a caller can print the message and leave with a single
// return statement.
int usage_error(const std::string& message) {
    std::cerr << "qlgate-sim: " << message << "\n(qlgate-sim --help shows the options)\n";
    return kUsage;
}

struct InjectSettings {
    std::string sim = "http://127.0.0.1:" + std::to_string(kPortMessaging);
    std::string user;
    std::string to;
    std::vector<std::string> positional;  // FROM TEXT
    bool help = false;
};

// The options of qlgate-sim inject; its usage line is the simulator's.
const std::vector<qltools::Option<InjectSettings>>& inject_options() {
    using Option = qltools::Option<InjectSettings>;
    auto text = [](std::string InjectSettings::*field) {
        return [field](InjectSettings& s, const std::string& v, std::string&) {
            s.*field = v;
            return true;
        };
    };
    auto help = qltools::set_flag(&InjectSettings::help);
    static const std::vector<Option> options = {
        {"--sim", "URL", "", text(&InjectSettings::sim), "needs a URL"},
        {"--user", "NAME", "", text(&InjectSettings::user), "needs a name"},
        {"--to", "ADDRESS", "", text(&InjectSettings::to), "needs an address"},
        {"--help", "", "", help},
        {"-h", "", "", help},
    };
    return options;
}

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
    InjectSettings settings;
    std::vector<std::string> args(argv + 2, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string error;
        if (args[i].rfind("--", 0) != 0 && args[i] != "-h")
            settings.positional.push_back(args[i]);
        else if (!qltools::apply_option(inject_options(), args, i, settings, error))
            return usage_error(error);
        if (settings.help) {
            std::cout << sim_usage_text();
            return 0;
        }
    }
    const std::string& sim = settings.sim;
    const std::vector<std::string>& positional = settings.positional;
    const std::string& user = settings.user;
    const std::string& to = settings.to;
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

// Listens until a signal to stop; the request log's lines go to `log_to` once it is there.
int listen_until_stopped(Gateway& gateway, const SimSettings& settings,
                         std::atomic<SimServer*>& log_to) {
    platform::prepare_for_stop_requests();

    const ServerOptions& server = settings.server;
    if (!is_loopback_address(server.address)) {
        std::cerr << "qlgate-sim: warning: " << server.address
                  << " is not a loopback address: whoever reaches it can use the accounts\n";
    }
    SimServer sim(gateway, server, settings.quiet ? nullptr : &std::cerr);
    log_to = &sim;
    std::string error;
    if (!sim.start(error)) {
        log_to = nullptr;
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
    log_to = nullptr;
    return 0;
}

// The state file, the callbacks and the gateway, then the listeners.
int serve(SimSettings& settings) {
    const std::string& state_file = settings.state_file;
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
    if (settings.callback) {
        notifier = std::make_unique<CallbackNotifier>(
            *settings.callback, settings.callback_text, [&log_to](const std::string& line) {
                if (SimServer* logger = log_to.load(); logger != nullptr)
                    logger->log_line(line);
            });
    }
    Gateway gateway(std::move(settings.config), store.get(), notifier.get());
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
    return listen_until_stopped(gateway, settings, log_to);
}

int run_simulator(int argc, char** argv) {
    SimSettings settings;
    std::string error;
    if (!read_sim_command_line(std::vector<std::string>(argv + 1, argv + argc), settings, error))
        return usage_error(error);
    if (settings.help) {
        std::cout << sim_usage_text();
        return 0;
    }
    if (settings.version) {
        std::cout << "qlgate-sim " << qltools::library_version() << " (library qlgate32 "
                  << qltools::library_version() << ")\n";
        return 0;
    }
    return serve(settings);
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
