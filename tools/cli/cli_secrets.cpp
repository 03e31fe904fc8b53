// Passwords: from a file, the environment or a prompt, never from argv.
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "cli/cli.h"
#include "cli/platform/console.h"
#include "shared/platform/files.h"
#include "shared/read_file.h"

namespace qlcli {
namespace {

// Finds a password in the first source that is present: the named file, then the environment
// variable, then a prompt on the terminal. A file that was named but fails ends the search with an
// error instead of falling through to the next source. File contents pass through file_text, which
// uses the byte-order mark to bring UTF-16 to UTF-8 before read_secret takes the first line. The
// text is held in SecretText on the way.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// UTF-16 bytes (after their byte-order mark) as UTF-8; false for bytes that
// are no UTF-16 text (an odd count, a surrogate without its pair).
bool utf16_to_utf8(std::string_view bytes, bool big_endian, qlgate::SecretText& out) {
    // The even length lets `unit` read two bytes at each step without a further bounds check.
    if (bytes.size() % 2 != 0)
        return false;
    auto unit = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<uint32_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    };
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
        uint32_t code_point = unit(at);
        // A low surrogate here has no high one before it.
        if (code_point >= 0xdc00 && code_point <= 0xdfff)
            return false;
        if (code_point >= 0xd800 && code_point <= 0xdbff) {
            at += 2;
            if (at >= bytes.size())
                return false;
            const uint32_t low = unit(at);
            if (low < 0xdc00 || low > 0xdfff)
                return false;
            // Each half carries ten bits: 0xd83d and 0xde00 give 0x10000 + 0xf400 + 0x200 =
            // 0x1f600.
            code_point = 0x10000 + ((code_point - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(code_point, out);
    }
    return true;
}

// The file's text as UTF-8, its byte-order mark dropped.
bool file_text(const std::string& file, qlgate::SecretText& content, std::string& error) {
    if (starts_with(content, kUtf8ByteOrderMark)) {
        content.erase(0, sizeof kUtf8ByteOrderMark - 1);
        return true;
    }
    const bool little = starts_with(content, kUtf16LeByteOrderMark);
    // Text without a mark is kept as it is.
    if (!little && !starts_with(content, kUtf16BeByteOrderMark))
        return true;
    qlgate::SecretText utf8;
    // Both UTF-16 marks are two bytes long, so one size serves for either. The result needs its
    // own buffer, as the input is a view into `content`.
    if (!utf16_to_utf8(content.view().substr(sizeof kUtf16LeByteOrderMark - 1), !little, utf8)) {
        error = file + " starts as UTF-16 but is not UTF-16 text";
        return false;
    }
    content = std::move(utf8);
    return true;
}

}  // namespace

bool read_secret(const std::string& file, const char* env_name, const std::string& prompt,
                 qlgate::SecretText& secret, std::string& error) {
    if (!file.empty()) {
        // Read first: a file that cannot be read stops the command before any warning.
        qlgate::SecretText content;
        if (!qltools::read_file(file, content, error) || !file_text(file, content, error))
            return false;
        // The mark is already gone, so a file holding nothing else counts as empty too.
        if (content.empty()) {
            error = qltools::empty_file_error(file);
            return false;
        }
        // Later lines are ignored; without a newline the whole content is taken.
        secret.assign(content, 0, content.find('\n'));
        strip_line_end(secret);
        if (secret.empty()) {
            error = "the first line of " + file + " is empty";
            return false;
        }
        // Only a warning: the secret is already read and the command goes on.
        if (qltools::platform::readable_by_others(file)) {
            std::cerr << "qlgate: warning: " << file
                      << " can be read by other users; chmod 600 it\n";
        }
        return true;
    }
    if (const char* value = std::getenv(env_name); value != nullptr && *value != '\0') {
        secret = value;
        return true;
    }
    if (platform::input_is_terminal()) {
        // The prompt goes to stderr, which keeps it out of the JSON on stdout.
        std::cerr << prompt << std::flush;
        platform::read_line_unechoed(secret);
        // The Enter that ended the input was not echoed, so the line is closed here.
        std::cerr << "\n";
        strip_line_end(secret);
        return true;
    }
    error = std::string("no password: set ") + env_name +
            ", give a password file, or run on a terminal to be asked";
    return false;
}

}  // namespace qlcli
