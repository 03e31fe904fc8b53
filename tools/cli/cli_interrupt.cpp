// Ctrl-C and the requests to end: every command still ends with its one output (the JSON
// object, or the error line), also when it cannot stop where it is.
#include <atomic>
#include <csignal>
#include <deque>
#include <utility>

#include "cli/cli.h"
#include "cli/platform/console.h"

namespace qlcli {
namespace {

struct InterruptText {
    std::string out;  // for standard output
    std::string err;  // for standard error
};

constexpr std::size_t kKeptTexts = 2;

std::deque<InterruptText> g_texts;  // set by the command's one thread only
std::atomic<const InterruptText*> g_current{nullptr};
volatile sig_atomic_t g_orderly = 0;
volatile sig_atomic_t g_interrupted = 0;

void on_interrupt() {
    if (g_orderly != 0 && g_interrupted == 0) {
        g_interrupted = 1;
        return;
    }
    const InterruptText* current = g_current.load();
    if (current == nullptr)
        platform::write_and_exit(std::string(), std::string(), kExitInterrupted);
    platform::write_and_exit(current->out, current->err, kExitInterrupted);
}

}  // namespace

void install_interrupt_handler() {
    platform::on_interrupt(on_interrupt);
}

void set_interrupt_text(std::string out, std::string err) {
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
