// qlgate: the command-line tool over the qlgate32 library.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/platform/console.h"
#include "shared/version.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments = qlcli::platform::prepare_process(argc, argv);
    std::vector<char*> pointers;
    // The pointers refer into the strings of `arguments`, which must stay unchanged while they are
    // in use. An empty argument still has its terminator to point at.
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);
    // Ends the array as argv ends; the count passed below leaves it out.
    pointers.push_back(nullptr);
    qlcli::Options options;
    std::string error;
    if (!qlcli::parse_command_line(static_cast<int>(arguments.size()), pointers.data(), options,
                                   error)) {
        std::cerr << "qlgate: " << error << "\n(qlgate --help shows the usage)\n";
        return qlcli::kExitUsage;
    }
    // Version and help are answered before the check for a missing command, so both work without
    // one.
    if (options.version) {
        // The tool is built from the library's tree and carries its version.
        std::cout << "qlgate " << qltools::library_version() << " (library qlgate32 "
                  << qltools::library_version() << ")\n";
        return qlcli::kExitOk;
    }
    if (options.help) {
        std::string help =
            options.command.empty() ? qlcli::usage_text() : qlcli::command_help(options.command);
        if (help.empty()) {
            std::cerr << "qlgate: unknown command '" << options.command << "'\n";
            return qlcli::kExitUsage;
        }
        std::cout << help;
        return qlcli::kExitOk;
    }
    // With no command the usage goes to standard error with kExitUsage; asked for with --help, it
    // goes to standard output with kExitOk.
    if (options.command.empty()) {
        std::cerr << qlcli::usage_text();
        return qlcli::kExitUsage;
    }
    qlcli::install_interrupt_handler();
    // An exception from a command, such as std::bad_alloc, becomes an error line and an exit code
    // instead of reaching std::terminate.
    try {
        return qlcli::run_command(options);
    } catch (const std::exception& e) {
        std::cerr << "qlgate: " << options.command << ": " << e.what() << "\n";
        return qlcli::kExitReply;
    }
}
