// Ctrl-C and SIGTERM: every command still ends with its one output (the JSON
// object, or the error line), also when it cannot stop where it is.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "cli/cli.h"

namespace qlcli {
namespace {

struct InterruptText {
    std::string out;  // for standard output
    std::string err;  // for standard error
};

constexpr std::size_t kKeptTexts = 2;

std::deque<InterruptText> g_texts;
std::mutex g_texts_mutex;
std::atomic<const InterruptText*> g_current{nullptr};
volatile sig_atomic_t g_orderly = 0;
volatile sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
    if (g_orderly != 0 && g_interrupted == 0) {
        g_interrupted = 1;
        return;
    }
    const InterruptText* current = g_current.load();
    if (current != nullptr) {
        ssize_t ignored = ::write(STDOUT_FILENO, current->out.data(), current->out.size());
        ignored = ::write(STDERR_FILENO, current->err.data(), current->err.size());
        (void)ignored;
    }
    ::_exit(kExitInterrupted);
}

}  // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void set_interrupt_text(std::string out, std::string err) {
    std::lock_guard<std::mutex> lock(g_texts_mutex);
    g_texts.push_back(InterruptText{std::move(out), std::move(err)});
    g_current.store(&g_texts.back());
    // The one before stays: a handler on another thread may still be writing it.
    while (g_texts.size() > kKeptTexts)
        g_texts.pop_front();
}

void set_orderly_stop(bool on) {
    g_orderly = on ? 1 : 0;
}

bool interrupted() {
    return g_interrupted != 0;
}

}  // namespace qlcli
