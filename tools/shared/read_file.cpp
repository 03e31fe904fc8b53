/*
 * Reads a file in chunks until end of file, and words a failure from the errno of the call that
 * failed.
 */
#include "shared/read_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/platform/files.h"

namespace qltools {

bool read_file(const std::string& path, std::string& text, std::string& error) {
    text.clear();
    // Clears what was read so far, so that a failure halfway leaves no partial text.
    auto fail = [&](int code) {
        error = "cannot read " + path + ": " + std::strerror(code);
        text.clear();
        return false;
    };
    int fd = platform::open_for_reading(path);
    if (fd < 0)
        return fail(errno);
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Kept before close, which may set errno itself.
            int code = errno;  // a directory opens, and fails here with EISDIR
            ::close(fd);
            return fail(code);
        }
        if (n == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

std::string empty_file_error(const std::string& path) {
    return path + " is empty";
}

}  // namespace qltools
