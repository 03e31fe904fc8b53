/*
 * Does the file operations through the wide-character calls: widen converts the UTF-8 names on the
 * way in, narrow the system's message on the way out.
 */
#include "shared/platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "shared/platform/wide_text.h"

namespace qltools::platform {

int open_for_reading(const std::string& path) {
    // Binary: no line ends translated, no stop at a Ctrl-Z byte.
    return ::_wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool replace_file(const std::string& from, const std::string& to, std::string& error) {
    // rename() on Windows refuses an existing target.
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // Stays null when FormatMessageW has no text for the code; the number is then reported
    // instead.
    wchar_t* text = nullptr;
    DWORD code = GetLastError();
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    error = text != nullptr ? narrow(text) : "error " + std::to_string(code);
    // FormatMessageW allocated this buffer; narrow has read it by now, and LocalFree accepts null.
    LocalFree(text);
    // Drops the message's closing stop and line end: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r' || error.back() == '.'))
        error.pop_back();
    return false;
}

bool readable_by_others(const std::string&) {
    return false;
}

}  // namespace qltools::platform
