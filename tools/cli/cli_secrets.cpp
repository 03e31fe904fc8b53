// Passwords: from a file, the environment or a prompt, never from argv.
#include <cstdlib>
#include <iostream>

#include "cli/cli.h"
#include "cli/platform/console.h"
#include "shared/platform/files.h"
#include "shared/read_file.h"

namespace qlcli {

// Fetches a password from the first source that applies: a named file, then the environment
// variable, then a prompt on a terminal. A named file that fails ends the search with an error; it
// does not fall back to the other sources. strip_line_end removes the whole run of trailing CR and
// LF characters and leaves blanks alone.
void strip_line_end(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

bool read_secret(const std::string& file, const char* env_name, const std::string& prompt,
                 std::string& secret, std::string& error) {
    if (!file.empty()) {
        // Read first: a file that cannot be read stops the command before any warning.
        std::string content;
        if (!qltools::read_file(file, content, error))
            return false;
        if (content.empty()) {
            error = qltools::empty_file_error(file);
            return false;
        }
        // Just the first line counts: "pw\r\nnote" is cut to "pw\r" and then stripped to "pw".
        secret = content.substr(0, content.find('\n'));
        strip_line_end(secret);
        if (secret.empty()) {
            error = "the first line of " + file + " is empty";
            return false;
        }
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
        // The prompt goes to standard error, which keeps standard output free for the result. The
        // line break follows by hand because the user's Enter is not echoed.
        std::cerr << prompt << std::flush;
        platform::read_line_unechoed(secret);
        std::cerr << "\n";
        strip_line_end(secret);
        return true;
    }
    error = std::string("no password: set ") + env_name +
            ", give a password file, or run on a terminal to be asked";
    return false;
}

}  // namespace qlcli
