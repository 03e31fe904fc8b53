// What qlgate needs of the console and the process that differs between
// platforms: the arguments, the standard streams, a prompt without echo,
// Ctrl-C, and the help's words for the platform's own settings. One file per
// platform implements it.
#ifndef QLGATE_CLI_PLATFORM_CONSOLE_H
#define QLGATE_CLI_PLATFORM_CONSOLE_H

#include <string>
#include <vector>

#include "qlgate32_tools.h"

namespace qlcli::platform {

// Called first in main, before anything is read or written: the command
// line as UTF-8 texts, and the standard streams set up so that the bytes the
// tool writes are the bytes that arrive, while UTF-8 shows right on a console.
std::vector<std::string> prepare_process(int argc, char** argv);

// True when standard input (or standard error) is an interactive console.
bool input_is_terminal();
bool error_is_terminal();

// One line typed on the terminal without echo (its line end dropped); the
// echo comes back also when Ctrl-C ends the program meanwhile.
void read_line_unechoed(qlgate::SecretText& line);

// Ctrl-C, and the requests to end the process (SIGTERM, closing the console
// window), call `handler`, on whatever thread the platform calls it.
void on_interrupt(void (*handler)());

// For that handler: writes both texts as they stand and ends the process
// with `code` at once, without running anything else of the program.
[[noreturn]] void write_and_exit(const std::string& out, const std::string& err, int code);

// Sets a variable of this process's environment, where the library reads its
// own settings (the trace file).
void set_environment(const char* name, const std::string& value);

// The help's lines for --https and --system-proxy: where the certificates are
// checked and where the system's proxy settings come from on this platform.
extern const char kHttpsHelp[];
extern const char kSystemProxyHelp[];

}  // namespace qlcli::platform

#endif
