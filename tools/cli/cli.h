// qlgate, the command-line tool over the library: shared pieces.
#ifndef QLGATE_CLI_H
#define QLGATE_CLI_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qlcli {

// Exit codes, the same for every command.
enum Exit : int {
    kExitOk = 0,
    kExitRefused = 1,   // the gateway refused the request (its status code is shown)
    kExitUsage = 2,     // bad command line or input file
    kExitRejected = 3,  // the library refused the call before sending anything
    kExitExchange = 4,  // no answer: connection, TLS, proxy or HTTP failure
    kExitReply = 5,     // an answer that could not be read
    kExitPending = 6,   // report --wait ran out of time before every recipient was final
};

constexpr char kEnvPassword[] = "QLGATE_PASSWORD";
constexpr char kEnvProxyPassword[] = "QLGATE_PROXY_PASSWORD";
constexpr char kEnvUser[] = "QLGATE_USER";
constexpr char kEnvServer[] = "QLGATE_SERVER";
constexpr char kEnvHost[] = "QLGATE_HOST";

struct Options {
    std::string command;
    std::vector<std::string> args;
    bool help = false;
    bool json = false;

    std::string user;
    std::string password_file;

    std::string server;  // a role name, or empty
    std::string host;    // custom host, or empty
    int32_t port = -1;
    bool https = false;

    std::string proxy;  // HOST:PORT
    std::string proxy_user;
    std::string proxy_password_file;
    bool system_proxy = false;

    std::string sender;
    std::string at;                     // YYYYMMDDHHMMSS
    std::optional<int64_t> in_seconds;  // or this many seconds from now
    std::optional<int32_t> msg_class;
    bool concat = false;
    std::optional<int32_t> max_parts;
    std::optional<uint32_t> stop_dup_id;

    double wait_seconds = 0;
    int32_t interval_ms = 500;
    int32_t after = 0;
};

// Parses the whole command line; false with a message for the user.
bool parse_command_line(int argc, char** argv, Options& options, std::string& error);

// The general usage text, and the help of one command (empty for an unknown one).
std::string usage_text();
std::string command_help(const std::string& command);
bool is_command(const std::string& command);

// A secret from a file (its first line), else the environment variable,
// else a prompt without echo when standard input is a terminal.
bool read_secret(const std::string& file, const char* env_name, const std::string& prompt,
                 std::string& secret, std::string& error);

// A JSON object, written member by member in order.
class JsonObject {
  public:
    JsonObject& put(const std::string& key, const std::string& value);
    JsonObject& put(const std::string& key, const char* value);
    JsonObject& put(const std::string& key, int64_t value);
    JsonObject& put(const std::string& key, int32_t value) { return put(key, int64_t{value}); }
    JsonObject& put(const std::string& key, bool value);
    JsonObject& put_raw(const std::string& key, const std::string& json);
    std::string str() const;

  private:
    std::vector<std::pair<std::string, std::string>> members_;
};
std::string json_string(const std::string& text);
std::string json_array(const std::vector<std::string>& raw_elements);

int run_command(const Options& options);

}  // namespace qlcli

#endif
