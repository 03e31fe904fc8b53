/*
 * Opens, replaces and checks files with the POSIX calls, which take the path's bytes unchanged.
 */
#include "shared/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qltools::platform {

int open_for_reading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool replace_file(const std::string& from, const std::string& to, std::string& error) {
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

bool readable_by_others(const std::string& path) {
    struct stat info {};
    // A permission bit of any kind for group or others counts: 0640 gives true, 0600 false, and so
    // does a failed stat.
    return stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace qltools::platform
