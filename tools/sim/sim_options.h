// qlgate-sim's command line: its options, read from one table, and the usage
// made from the same table.
#ifndef QLGATE_SIM_OPTIONS_H
#define QLGATE_SIM_OPTIONS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_model.h"
#include "sim/sim_server.h"

namespace qlsim {

constexpr int kPortMessaging = 5567;
constexpr int kPortCredits = 7512;

// What the command line asks for.
struct SimSettings {
    Config config = default_config();
    bool accounts_given = false;  // the first replaces the demo account
    ServerOptions server;
    std::vector<ListenerConfig> plain;
    std::vector<ListenerConfig> tls;
    std::vector<std::pair<std::string, std::string>> sender_ids;
    std::vector<std::string> injections;  // [USER@]FROM:TEXT
    std::string fault_fields;             // read like a POST /sim/faults
    std::string state_file;
    std::string callback_text;
    std::optional<HttpUrl> callback;
    bool callback_any_host = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Reads the options and checks them together (the listeners, the callback,
// the faults, the sender IDs' accounts, the injected messages); false with
// the message for the user. It stops at --help or --version.
bool read_sim_command_line(const std::vector<std::string>& args, SimSettings& settings,
                           std::string& error);

std::string sim_usage_text();

}  // namespace qlsim

#endif
