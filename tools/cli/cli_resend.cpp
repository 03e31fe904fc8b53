// The re-send advice after a submission that failed in a way that leaves open
// whether the gateway took it.
#include <cstring>
#include <iostream>

#include "cli/cli.h"

namespace qlcli {
namespace {

constexpr char kStopDupIdOption[] = "--stop-dup-id";
constexpr char kNoCommandLine[] =
    "an argument holds a line break, which no cmd.exe command line can carry";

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

#if !defined(_WIN32)
// A word as a POSIX shell reads it back (every word can be written).
bool shell_word(const std::string& word, std::string& out, bool& /*unused*/) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyz"
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789+,-./:=@_%") == std::string::npos;
    if (plain) {
        out = word;
        return true;
    }
    out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += "'";
    return true;
}
#else
// A word as cmd.exe, the shell of a Windows console, and then the program's
// own argument parsing (CommandLineToArgvW) read it back; false for one that
// no cmd.exe line can carry (a line break ends the line). `cmd_quoted` is
// cmd.exe's quote state along the line: it toggles at every double quote,
// while the program reads \" as a quote of the text. Where cmd.exe is outside
// quotes, & | < > ( ) ^ ! take a caret. cmd.exe replaces %NAME% with a
// variable's value, quotes or not, so a '%' stands outside the program's
// quotes with a quote next to it: every name between two of them holds a
// quote, and no variable has such a name (a caret would not do: Wine's
// cmd.exe drops carets before it looks names up).
bool shell_word(const std::string& word, std::string& out, bool& cmd_quoted) {
    if (word.find_first_of("\r\n") != std::string::npos)
        return false;
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyz"
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789+,-./:=@_\\") == std::string::npos;
    if (plain) {
        out = word;
        return true;
    }
    out.clear();
    bool quoted = false;  // the program's quote state
    std::size_t backslashes = 0;
    auto quote = [&] {
        out += '"';
        quoted = !quoted;
        cmd_quoted = !cmd_quoted;
    };
    auto close_quotes = [&] {
        if (quoted) {
            out.append(backslashes, '\\');  // so that they stay before the closing quote
            quote();
        }
        backslashes = 0;
    };
    for (char c : word) {
        if (c == '%') {
            close_quotes();
            if (out.empty() || out.back() != '"') {
                quote();
                quote();
            }
            out += '%';
            continue;
        }
        if (c == '"') {
            // 2n+1 backslashes and the quote: the text's n backslashes and its quote.
            out.append(backslashes + 1, '\\');
            out += '"';
            cmd_quoted = !cmd_quoted;
            backslashes = 0;
            continue;
        }
        if (!quoted)
            quote();
        if (!cmd_quoted && std::strchr("&|<>()^!", c) != nullptr)
            out += '^';
        out += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    close_quotes();
    if (out.empty()) {
        quote();
        quote();
    }
    return true;
}
#endif

}  // namespace

ResendAdvice resend_advice(const Options& options, int32_t result_code, const std::string& text,
                           uint32_t stop_dup_id) {
    if (!after_sending(result_code, text))
        return ResendAdvice{};
    return resend_advice(options, stop_dup_id);
}

ResendAdvice resend_advice(const Options& options, uint32_t stop_dup_id) {
    ResendAdvice advice;
    advice.may_have_been_sent = true;
    advice.stop_dup_id = stop_dup_id;
    // The same arguments, the identifier first and any earlier one left out
    // (options may stand anywhere before "--").
    advice.command = std::string("qlgate ") + kStopDupIdOption + " " + std::to_string(stop_dup_id);
    const std::vector<std::string>& args = options.command_line;
    bool positional_only = false;
    bool shell_quoted = false;
    std::string word;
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
        if (!shell_word(arg, word, shell_quoted)) {
            advice.command.clear();
            advice.no_command = kNoCommandLine;
            return advice;
        }
        advice.command += " " + word;
    }
    return advice;
}

void put_resend_advice(JsonObject& json, const ResendAdvice& advice) {
    json.put("may_have_been_sent", advice.may_have_been_sent);
    if (!advice.may_have_been_sent)
        return;
    if (advice.command.empty()) {
        json.put("resend_note", std::string(advice.no_command) + "; run the same command with " +
                                    kStopDupIdOption + " " + std::to_string(advice.stop_dup_id) +
                                    " first");
    } else {
        json.put("resend_command", advice.command);
    }
}

std::string resend_advice_text(const Options& options, const ResendAdvice& advice,
                               const char* event) {
    if (!advice.may_have_been_sent)
        return std::string();
    const bool from_input =
        !options.args.empty() && options.args.back() == "-";  // the TEXT or the batch FILE
    std::string text = "qlgate: " + options.command +
                       ": the gateway may have received this submission before the " + event +
                       ". To send it again without a second delivery (the gateway drops a "
                       "stop-dup-id it has already taken), ";
    if (advice.command.empty()) {
        return text + "run the same command with " + kStopDupIdOption + " " +
               std::to_string(advice.stop_dup_id) + " first" +
               (from_input ? " and the same standard input" : "") + " (" + advice.no_command +
               ")\n";
    }
    return text + "run" + (from_input ? " with the same standard input" : "") + ":\n  " +
           shown_text(advice.command) + "\n";
}

void show_resend_advice(const Options& options, const ResendAdvice& advice) {
    if (!options.json)
        std::cerr << resend_advice_text(options, advice, "failure");
}

}  // namespace qlcli
