#include "cli/platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "shared/platform/arguments.h"
#include "shared/platform/wide_text.h"

namespace qlcli::platform {

const char kHttpsHelp[] =
    "  --https                  HTTPS; always port 443 (the certificate is checked\n"
    "                           against the Windows certificate store)\n";
const char kSystemProxyHelp[] =
    "  --system-proxy           use the system's proxy settings (Internet Options)\n";

namespace {

using qltools::platform::widen;

// Not in the headers for older systems: the console of Windows 10 and later
// then reads the escape sequence that clears the rest of a progress line.
constexpr DWORD kVirtualTerminalProcessing = 0x0004;
// A console takes this much in one write on every version.
constexpr std::size_t kConsoleChunk = 8192;

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetConsoleMode(handle, &mode) != 0;
}

bool is_lead_of_longer(unsigned char byte, std::size_t available) {
    std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
    return length > available;
}

// UTF-8 bytes to a console, as the characters they are; to a file or a pipe
// as they stand.
void write_text(HANDLE handle, const char* data, std::size_t size) {
    DWORD written = 0;
    if (!is_console(handle)) {
        WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr);
        return;
    }
    std::wstring wide = widen(std::string(data, size));
    for (std::size_t at = 0; at < wide.size();) {
        std::size_t count = std::min(kConsoleChunk, wide.size() - at);
        // A surrogate pair stays in one write.
        if (at + count < wide.size() && IS_HIGH_SURROGATE(wide[at + count - 1]))
            --count;
        WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(count), &written, nullptr);
        at += count;
    }
}

// The stream buffer of std::cout or std::cerr when it is a console: every
// write goes out at once (the stream's flushes keep their meaning), the bytes
// of a character split between two writes together with the second.
class ConsoleBuffer : public std::streambuf {
  public:
    explicit ConsoleBuffer(HANDLE handle) : handle_(handle) {}

  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        pending_.append(data, static_cast<std::size_t>(size));
        std::size_t whole = pending_.size();
        for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
            auto byte = static_cast<unsigned char>(pending_[pending_.size() - back]);
            if ((byte & 0xc0) == 0xc0 && is_lead_of_longer(byte, back)) {
                whole = pending_.size() - back;
                break;
            }
            if ((byte & 0xc0) != 0x80)
                break;
        }
        write_text(handle_, pending_.data(), whole);
        pending_.erase(0, whole);
        return size;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }

  private:
    HANDLE handle_;
    std::string pending_;
};

void (*g_interrupt_handler)() = nullptr;

// The console input's mode while a prompt has echo off, to put back when
// Ctrl-C ends the program there.
std::atomic<HANDLE> g_prompt_input{nullptr};
std::atomic<DWORD> g_prompt_mode{0};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_interrupt_handler();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

std::vector<std::string> prepare_process(int argc, char** argv) {
    // The bytes written are the bytes that arrive: no CR added before each LF,
    // no end of input at a Ctrl-Z byte in a file or pipe (on a console, Ctrl-Z
    // still ends what is typed).
    if (!is_console(GetStdHandle(STD_INPUT_HANDLE)))
        _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Never freed: the streams are flushed after every static object is gone.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (is_console(out))
        std::cout.rdbuf(new ConsoleBuffer(out));
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (is_console(err)) {
        auto* buffer = new ConsoleBuffer(err);
        std::cerr.rdbuf(buffer);
        std::clog.rdbuf(buffer);
        DWORD mode = 0;
        GetConsoleMode(err, &mode);
        SetConsoleMode(err, mode | kVirtualTerminalProcessing);
    }

    // argv holds the command line in the ANSI code page; the tool's texts are UTF-8.
    return qltools::platform::utf8_arguments(argc, argv);
}

bool input_is_terminal() {
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
}

bool error_is_terminal() {
    return is_console(GetStdHandle(STD_ERROR_HANDLE));
}

void read_line_unechoed(qlgate::SecretText& line) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) {
        std::getline(std::cin, line);
        return;
    }
    g_prompt_mode = mode;
    g_prompt_input = input;
    SetConsoleMode(input, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
    // Read as UTF-16: the console's code page may not hold every character.
    // What is typed is the password: every buffer it passes through is wiped.
    std::basic_string<wchar_t, std::char_traits<wchar_t>, qlgate::WipingAllocator<wchar_t>> typed;
    wchar_t chunk[256];
    DWORD got = 0;
    bool aborted = false;
    while (typed.find(L'\n') == typed.npos) {
        if (!ReadConsoleW(input, chunk, sizeof chunk / sizeof chunk[0], &got, nullptr)) {
            aborted = GetLastError() == ERROR_OPERATION_ABORTED;
            break;
        }
        // A line read ends with its line end; nothing at all is what Ctrl-C leaves.
        if (got == 0) {
            aborted = true;
            break;
        }
        typed.append(chunk, got);
    }
    qlgate::wipe(chunk, sizeof chunk);
    // Ctrl-C ends the read (or arrives as a character where the console
    // passes it on): what was typed is no password to send, and the
    // console's handler thread may not have run yet, or not at all.
    if ((aborted || typed.find(L'\x03') != typed.npos) && g_interrupt_handler != nullptr)
        g_interrupt_handler();
    SetConsoleMode(input, mode);
    g_prompt_input = nullptr;
    typed.resize(std::min(typed.find(L'\n'), typed.size()));
    if (!typed.empty() && typed.back() == L'\r')
        typed.pop_back();
    line.clear();
    if (!typed.empty()) {
        const int size = static_cast<int>(typed.size());
        const int length =
            WideCharToMultiByte(CP_UTF8, 0, typed.data(), size, nullptr, 0, nullptr, nullptr);
        line.assign(static_cast<std::size_t>(length), '\0');
        WideCharToMultiByte(CP_UTF8, 0, typed.data(), size, &line[0], length, nullptr, nullptr);
    }
    // A short text stays in the string's own buffer, which its release does not wipe.
    qlgate::wipe(&typed[0], (typed.capacity() + 1) * sizeof(wchar_t));
}

void on_interrupt(void (*handler)()) {
    g_interrupt_handler = handler;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void write_and_exit(const std::string& out, const std::string& err, int code) {
    // The console's handler thread and the prompt may both get here.
    static std::atomic_flag exiting = ATOMIC_FLAG_INIT;
    if (exiting.test_and_set())
        Sleep(INFINITE);
    if (HANDLE input = g_prompt_input.load())
        SetConsoleMode(input, g_prompt_mode.load());
    write_text(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), out.size());
    write_text(GetStdHandle(STD_ERROR_HANDLE), err.data(), err.size());
    // At once, as _exit does: the main thread may be inside a request.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

// The process's own block, which the library reads with GetEnvironmentVariableA.
void set_environment(const char* name, const std::string& value) {
    SetEnvironmentVariableA(name, value.c_str());
}

}  // namespace qlcli::platform
