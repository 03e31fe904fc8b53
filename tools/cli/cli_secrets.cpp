// Passwords: from a file, the environment or a prompt, never from argv.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "cli/cli.h"
#include "shared/read_file.h"

namespace qlcli {
namespace {

constexpr std::array<int, 3> kPromptSignals{SIGINT, SIGTERM, SIGHUP};

// The terminal state to put back if a signal ends the prompt (Ctrl-C), and
// the handlers the signal then goes on to (the tool's own: its last output).
termios g_saved_terminal{};
volatile sig_atomic_t g_terminal_fd = -1;
std::array<struct sigaction, kPromptSignals.size()> g_previous{};

extern "C" void restore_terminal_and_reraise(int sig) {
    if (g_terminal_fd >= 0)
        tcsetattr(g_terminal_fd, TCSANOW, &g_saved_terminal);
    for (std::size_t i = 0; i < kPromptSignals.size(); ++i) {
        if (kPromptSignals[i] == sig)
            sigaction(sig, &g_previous[i], nullptr);
    }
    raise(sig);
}

// Turns echo off on a terminal for as long as it lives, and puts it back on
// when a signal ends the program meanwhile.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0)
            return;
        g_saved_terminal = saved_;
        g_terminal_fd = fd_;
        struct sigaction action {};
        action.sa_handler = restore_terminal_and_reraise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kPromptSignals.size(); ++i)
            sigaction(kPromptSignals[i], &action, &g_previous[i]);
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_)
            tcsetattr(fd_, TCSAFLUSH, &saved_);
        if (g_terminal_fd == fd_) {
            for (std::size_t i = 0; i < kPromptSignals.size(); ++i)
                sigaction(kPromptSignals[i], &g_previous[i], nullptr);
            g_terminal_fd = -1;
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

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
        secret = content.substr(0, content.find('\n'));
        strip_line_end(secret);
        if (secret.empty()) {
            error = "the first line of " + file + " is empty";
            return false;
        }
        struct stat info {};
        if (stat(file.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            std::cerr << "qlgate: warning: " << file
                      << " can be read by other users; chmod 600 it\n";
        }
        return true;
    }
    if (const char* value = std::getenv(env_name); value != nullptr && *value != '\0') {
        secret = value;
        return true;
    }
    if (isatty(STDIN_FILENO)) {
        std::cerr << prompt << std::flush;
        {
            EchoOff quiet(STDIN_FILENO);
            std::getline(std::cin, secret);
        }
        std::cerr << "\n";
        strip_line_end(secret);
        return true;
    }
    error = std::string("no password: set ") + env_name +
            ", give a password file, or run on a terminal to be asked";
    return false;
}

}  // namespace qlcli
