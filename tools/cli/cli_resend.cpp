// The re-send advice after a submission that failed in a way that leaves open
// whether the gateway took it.
#include <iostream>

#include "cli/cli.h"
#include "platform/internet.h"
#include "requests/result_messages.h"

namespace qlcli {
namespace {

constexpr char kStopDupIdOption[] = "--stop-dup-id";

// Failures that can come after the request went out. A connection that was
// never made (12029), a name that did not resolve (12007) and every refusal
// before sending leave nothing at the gateway.
bool after_sending(int32_t code, const std::string& text) {
    namespace net = qlgate::net;
    switch (static_cast<uint32_t>(code)) {
        case net::kErrorInternetTimeout:
        case net::kErrorInternetConnectionAborted:
        case net::kErrorInternetConnectionReset:
        case net::kErrorHttpInvalidServerResponse:
            return true;
        default:
            return code == qlgate::kOutOfMemorySent.code &&
                   text == qlgate::kOutOfMemorySent.message;
    }
}

// A word as a POSIX shell reads it back.
std::string shell_word(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyz"
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789+,-./:=@_%") == std::string::npos;
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

ResendAdvice resend_advice(const Options& options, int32_t result_code, const std::string& text,
                           uint32_t stop_dup_id) {
    ResendAdvice advice;
    advice.may_have_been_sent = after_sending(result_code, text);
    if (!advice.may_have_been_sent)
        return advice;
    // The same arguments, the identifier first and any earlier one left out
    // (options may stand anywhere before "--").
    advice.command = std::string("qlgate ") + kStopDupIdOption + " " + std::to_string(stop_dup_id);
    const std::vector<std::string>& args = options.command_line;
    bool positional_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!positional_only) {
            if (arg == "--") {
                positional_only = true;
            } else if (arg == kStopDupIdOption) {
                ++i;  // and its value
                continue;
            } else if (arg.rfind(std::string(kStopDupIdOption) + "=", 0) == 0) {
                continue;
            }
        }
        advice.command += " " + shell_word(arg);
    }
    return advice;
}

void put_resend_advice(JsonObject& json, const ResendAdvice& advice) {
    json.put("may_have_been_sent", advice.may_have_been_sent);
    if (advice.may_have_been_sent)
        json.put("resend_command", advice.command);
}

void show_resend_advice(const Options& options, const ResendAdvice& advice) {
    if (options.json || !advice.may_have_been_sent)
        return;
    const bool from_input =
        !options.args.empty() && options.args.back() == "-";  // the TEXT or the batch FILE
    std::cerr << "qlgate: " << options.command
              << ": the gateway may have received this submission before the failure. To send "
                 "it again without a second delivery (the gateway drops a stop-dup-id it has "
                 "already taken), run"
              << (from_input ? " with the same standard input" : "") << ":\n  "
              << shown_text(advice.command) << "\n";
}

}  // namespace qlcli
