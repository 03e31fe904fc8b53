#include "cli/platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "shared/platform/arguments.h"

namespace qlcli::platform {

const char kHttpsHelp[] =
    "  --https                  HTTPS; always port 443 (the certificate is checked\n"
    "                           against SSL_CERT_FILE, else the system's CA bundle)\n";
const char kSystemProxyHelp[] =
    "  --system-proxy           use the system's proxy settings (http_proxy,\n"
    "                           https_proxy, all_proxy, no_proxy)\n";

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

void (*g_interrupt_handler)() = nullptr;

extern "C" void on_signal(int) {
    g_interrupt_handler();
}

}  // namespace

std::vector<std::string> prepare_process(int argc, char** argv) {
    // A closed pipe is a write error to report, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    return qltools::platform::utf8_arguments(argc, argv);
}

bool input_is_terminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool error_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

void read_line_unechoed(qlgate::SecretText& line) {
    EchoOff quiet(STDIN_FILENO);
    // Byte by byte from the terminal itself: no stream buffer keeps a copy.
    line.clear();
    char byte = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == '\n')
            break;
        line += byte;
    }
    qlgate::wipe(&byte, sizeof byte);
}

void on_interrupt(void (*handler)()) {
    g_interrupt_handler = handler;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void write_and_exit(const std::string& out, const std::string& err, int code) {
    ssize_t ignored = ::write(STDOUT_FILENO, out.data(), out.size());
    ignored = ::write(STDERR_FILENO, err.data(), err.size());
    (void)ignored;
    ::_exit(code);
}

void set_environment(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

}  // namespace qlcli::platform
