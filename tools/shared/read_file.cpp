#include "shared/read_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shared/platform/files.h"

namespace qltools {
namespace {

// Zeroes what a chunk held, in a way the compiler keeps.
void zero(char* data, std::size_t size) {
    volatile char* bytes = data;
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

}  // namespace

bool read_file_chunks(const std::string& path, void (*append)(void*, const char*, std::size_t),
                      void* text, std::string& error) {
    auto fail = [&](int code) {
        error = "cannot read " + path + ": " + std::strerror(code);
        return false;
    };
    int fd = platform::open_for_reading(path);
    if (fd < 0)
        return fail(errno);
    char chunk[65536];
    std::size_t used = 0;  // the most of the chunk that held bytes of the file
    bool read = true;
    int code = 0;
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            code = errno;  // a directory opens, and fails here with EISDIR
            read = false;
            break;
        }
        if (n == 0)
            break;
        used = std::max(used, static_cast<std::size_t>(n));
        append(text, chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    zero(chunk, used);
    return read || fail(code);
}

std::string empty_file_error(const std::string& path) {
    return path + " is empty";
}

}  // namespace qltools
