#include "sim/platform/sim_platform.h"

#include "sim/platform/sim_http.h"  // the system's socket headers come with it
#include "sim/platform/sockets.h"

// After the socket headers that httplib.h brings in.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdint>

#include "shared/platform/wide_text.h"

namespace qlsim::platform {
namespace {

// Set by the console's control handler; the main thread waits for it.
HANDLE stop_event = nullptr;

BOOL WINAPI on_console_control(DWORD type) {
    SetEvent(stop_event);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns: give the main
        // thread the time to stop the listeners (every write is committed).
        Sleep(2000);
    }
    return TRUE;
}

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) {
        message = qltools::platform::narrow(std::wstring(text, length));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == ' ' || message.back() == '.')) {
            message.pop_back();
        }
    }
    LocalFree(text);
    return message.empty() ? "error " + std::to_string(code) : message;
}

// Handle values a process's sockets take; past them nothing is tried.
constexpr std::uintptr_t kHandleStep = 4;
constexpr std::uintptr_t kLastHandle = 0x40000;

}  // namespace

const bool kServesHttps = false;
const char kHttpOnlyNote[] =
    "this build of qlgate-sim serves HTTP only (the Linux qlgate-sim serves HTTPS)";

void prepare_for_stop_requests() {
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

void wait_for_stop() {
    WaitForSingleObject(stop_event, INFINITE);
}

bool create_private_file(const std::string& path, std::string& error) {
    // The new file takes the access list of its folder, as Windows' own
    // programs' files do; no one else's share of it is taken while it is open.
    HANDLE file = CreateFileW(qltools::platform::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path + ": " + system_message(GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}

socket_t open_socket(const addrinfo& address) {
    // Winsock's sockets are not inherited unless asked for.
    return ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
}

void close_socket(socket_t sock) {
    ::closesocket(sock);
}

std::string last_socket_error() {
    return system_message(static_cast<DWORD>(WSAGetLastError()));
}

std::string lookup_error(int code) {
    return system_message(static_cast<DWORD>(code));
}

void set_listening_socket_options(socket_t sock) {
    // Windows' SO_REUSEADDR would let a second simulator take a port in use;
    // SO_EXCLUSIVEADDRUSE refuses it, and a port in TIME_WAIT binds anyway.
    BOOL yes = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

// Winsock lists no process's sockets; a socket is a handle, so the small
// handle values are tried in turn, as the Linux build reads its descriptors.
// A value that is no socket answers WSAENOTSOCK.
void for_each_socket(const std::function<bool(socket_t)>& visit) {
    for (std::uintptr_t value = kHandleStep; value <= kLastHandle; value += kHandleStep) {
        if (!visit(static_cast<SOCKET>(value)))
            return;
    }
}

bool random_bytes(unsigned char* out, std::size_t size) {
    return BCRYPT_SUCCESS(
        BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool pbkdf2_sha256(const std::string& password, const unsigned char* salt, std::size_t salt_size,
                   int iterations, unsigned char* out, std::size_t out_size) {
    BCRYPT_ALG_HANDLE hmac = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        return false;
    }
    // The API takes its inputs as non-const buffers; it does not write them.
    std::string key = password;
    std::basic_string<unsigned char> salt_copy(salt, salt_size);
    NTSTATUS status = BCryptDeriveKeyPBKDF2(
        hmac, reinterpret_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()),
        salt_copy.data(), static_cast<ULONG>(salt_copy.size()), static_cast<ULONGLONG>(iterations),
        out, static_cast<ULONG>(out_size), 0);
    BCryptCloseAlgorithmProvider(hmac, 0);
    return BCRYPT_SUCCESS(status);
}

bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, std::size_t size) {
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < size; ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::unique_ptr<httplib::Server> make_server(bool tls, const std::string&, const std::string&) {
    if (tls)
        return nullptr;
    return std::make_unique<httplib::Server>();
}

std::unique_ptr<httplib::ClientImpl> make_client(bool tls, const std::string& host, int port) {
    if (tls)
        return nullptr;
    return std::make_unique<httplib::ClientImpl>(host, port);
}

}  // namespace qlsim::platform
