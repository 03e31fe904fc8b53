// qlgate, the command-line tool over the library: shared pieces.
#ifndef QLGATE_CLI_H
#define QLGATE_CLI_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qlgate32_tools.h"
#include "shared/whole_number.h"

namespace qlcli {

// Exit codes, the same for every command.
enum Exit : int {
    kExitOk = 0,
    kExitRefused = 1,        // the gateway refused the request (its status code is shown)
    kExitUsage = 2,          // bad command line or input file
    kExitRejected = 3,       // the library refused the call before sending anything
    kExitExchange = 4,       // no answer: connection, TLS, proxy or HTTP failure
    kExitReply = 5,          // an answer that could not be read
    kExitPending = 6,        // report --wait ran out of time before every recipient was final
    kExitFailed = 7,         // report: a recipient's message ended failed
    kExitInterrupted = 130,  // Ctrl-C (128 + SIGINT, as shells count it)
};

constexpr char kEnvPassword[] = "QLGATE_PASSWORD";
constexpr char kEnvProxyPassword[] = "QLGATE_PROXY_PASSWORD";
constexpr char kEnvUser[] = "QLGATE_USER";
constexpr char kEnvServer[] = "QLGATE_SERVER";
constexpr char kEnvHost[] = "QLGATE_HOST";
constexpr char kEnvPort[] = "QLGATE_PORT";

// The byte-order marks that start a text file: spreadsheet programs begin
// their CSV with the UTF-8 one, Windows PowerShell 5.1 writes UTF-16LE.
constexpr char kUtf8ByteOrderMark[] = "\xef\xbb\xbf";
constexpr char kUtf16LeByteOrderMark[] = "\xff\xfe";
constexpr char kUtf16BeByteOrderMark[] = "\xfe\xff";

// Appends one code point as UTF-8 (`out` a std::string, or a SecretText for a
// text that holds a secret).
template <typename Text>
void append_utf8(uint32_t code_point, Text& out) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xc0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xe0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    }
}

struct Options {
    std::string command;
    std::vector<std::string> args;
    bool help = false;
    bool version = false;
    bool json = false;
    std::optional<int32_t> timeout_seconds;
    std::string trace_file;                 // the library's trace of every exchange
    std::vector<std::string> command_line;  // the arguments as given, for the re-send advice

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
    bool dry_run = false;

    double wait_seconds = 0;
    std::optional<int32_t> interval_ms;
    std::optional<int32_t> after;
    bool follow = false;
    std::string state_file;
};

// Parses the whole command line; false with a message for the user.
bool parse_command_line(int argc, char** argv, Options& options, std::string& error);

// A whole number within [low, high]; the message when it is not, naming
// `what` ("batch id must be 1 to 2147483647").
using qltools::parse_integer;
std::string range_error(const std::string& what, int64_t low, int64_t high,
                        const std::string& text);

// The general usage text, and the help of one command (empty for an unknown one).
std::string usage_text();
std::string command_help(const std::string& command);

class Run;

// Which commands an option applies to (kGlobal: every command); a command's
// scope is the one of its own options.
enum Scope : unsigned {
    kGlobal = 0,
    kSend = 1,
    kBatch = 2,
    kReport = 4,
    kInbox = 8,
};

// One command: its name, the options it takes, what runs it, and its help.
struct Command {
    const char* name;
    unsigned scope;
    int (*run)(Run& run);
    bool network;  // it reaches the gateway, so its help lists the global options
    const char* synopsis;
    const char* description;  // its first line goes into the usage text
    const char* options;      // the command's own options, or ""
};

// Every command, in the order of the usage text (cli_commands.cpp).
const std::vector<Command>& commands();
// The command of that name, or null.
const Command* find_command(const std::string& name);

// A secret from a file (its first line; a file in UTF-8, with or without a
// byte-order mark, or in UTF-16 with one), else the environment variable,
// else a prompt without echo when standard input is a terminal. It stays in
// wiped memory all the way.
bool read_secret(const std::string& file, const char* env_name, const std::string& prompt,
                 qlgate::SecretText& secret, std::string& error);

// Drops the line feeds and carriage returns that end `line`.
template <typename Text>
void strip_line_end(Text& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

// Bytes as they are shown, on a terminal and in JSON alike: valid UTF-8 as it
// stands, every other byte as its Windows-1252 character.
std::string shown_text(const std::string& bytes);

// Ctrl-C: until a command says it can stop in order, the texts last set are
// written (to standard output and standard error) and the program ends with
// kExitInterrupted.
void install_interrupt_handler();
void set_interrupt_text(std::string out, std::string err);
// While on, the first Ctrl-C only raises the flag for the command to see.
void set_orderly_stop(bool on);
bool interrupted();

// A JSON object, written member by member in order.
class JsonObject {
  public:
    JsonObject& put(const std::string& key, const std::string& value);
    JsonObject& put(const std::string& key, const char* value);
    JsonObject& put(const std::string& key, int64_t value);
    JsonObject& put(const std::string& key, int32_t value) { return put(key, int64_t{value}); }
    JsonObject& put(const std::string& key, bool value);
    JsonObject& put_raw(const std::string& key, std::string json);
    std::string str() const;

  private:
    std::vector<std::pair<std::string, std::string>> members_;
};
std::string json_string(const std::string& text);
std::string json_array(const std::vector<std::string>& raw_elements);

// After a failed submission: whether the gateway may have taken it (a
// time-out, a connection that broke off, an answer that was not HTTP, memory
// that ran out once the request was sent), and the command that sends it
// again under the same stop-dup-id, which the gateway drops if it has it.
struct ResendAdvice {
    bool may_have_been_sent = false;
    uint32_t stop_dup_id = 0;
    std::string command;          // a command line for the tool's shell
    const char* no_command = "";  // else why the shell cannot take one
};
ResendAdvice resend_advice(const Options& options, int32_t result_code, const std::string& text,
                           uint32_t stop_dup_id);
// The advice for a submission that may have gone out whatever came of it (Ctrl-C during it).
ResendAdvice resend_advice(const Options& options, uint32_t stop_dup_id);
// The advice's JSON members: may_have_been_sent, and with it resend_command
// (or resend_note, when no command line can be given).
void put_resend_advice(JsonObject& json, const ResendAdvice& advice);
// The advice for people, its lines for standard error ("" when it does not
// apply); `event` is what ended the submission ("failure").
std::string resend_advice_text(const Options& options, const ResendAdvice& advice,
                               const char* event);
// Those lines on standard error after a failure (nothing in JSON mode).
void show_resend_advice(const Options& options, const ResendAdvice& advice);

int run_command(const Options& options);

}  // namespace qlcli

#endif
