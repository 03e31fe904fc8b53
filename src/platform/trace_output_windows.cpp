#include "platform/trace_output.h"

#include <windows.h>

namespace qlgate::platform {
namespace {

std::string environment(const char* name) {
    char value[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    if (length == 0 || length >= sizeof value)
        return std::string();
    return std::string(value, length);
}

// The user's setting, so that a program that cannot be changed can be traced.
std::string registry_setting() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kTraceRegistryKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::string();
    }
    char value[MAX_PATH + 1] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    const LONG status = RegQueryValueExA(key, kTraceRegistryValue, nullptr, &type,
                                         reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::string();
    value[size < sizeof value ? size : sizeof value - 1] = '\0';
    return std::string(value);
}

}  // namespace

std::string trace_file_setting() {
    std::string file = environment(kTraceVariable);
    return file.empty() ? registry_setting() : file;
}

std::string trace_content_setting() {
    return environment(kTraceContentVariable);
}

// One byte far past any end the file will have, locked by every writer for
// its write: append access keeps writers from overwriting each other only on
// local files, and Wine appends by finding the end and then writing there, so
// two writers could take the same end. Never written, so it blocks no write.
constexpr DWORD kWriterLockOffsetHigh = 0x7fffffff;
constexpr DWORD kWriterLockOffsetLow = 0xfffffffe;

bool append_to_file(const std::string& file, std::string_view line) noexcept {
    // Append access only: every write goes to the end. No security
    // attributes: the handle is not inherited by child processes. Opening a
    // named pipe does not wait for an instance (it fails as busy).
    HANDLE handle = CreateFileA(file.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Only a file on disk takes the line: a write to a pipe, a console or a
    // device may wait for a reader.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return false;
    }
    OVERLAPPED lock_at = {};
    lock_at.Offset = kWriterLockOffsetLow;
    lock_at.OffsetHigh = kWriterLockOffsetHigh;
    // A file system without locks still gets the line.
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_at) != FALSE;
    DWORD written = 0;
    const BOOL ok =
        WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (locked)
        UnlockFileEx(handle, 0, 1, 0, &lock_at);
    CloseHandle(handle);
    return ok != 0 && written == line.size();
}

uint32_t current_process_id() noexcept {
    return GetCurrentProcessId();
}

uint32_t current_thread_id() noexcept {
    return GetCurrentThreadId();
}

void report_trace_problem(const std::string& text) noexcept {
    OutputDebugStringA(text.c_str());
}

}  // namespace qlgate::platform
