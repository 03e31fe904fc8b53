#include "platform/trace_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>

namespace qlgate::platform {
namespace {

// An unset variable and one set to nothing both come back empty.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::string trace_file_setting() {
    return environment(kTraceVariable);
}

std::string trace_content_setting() {
    return environment(kTraceContentVariable);
}

bool append_to_file(const std::string& file, std::string_view line) noexcept {
    // O_APPEND: every write lands at the end as one piece, whoever else writes.
    // O_NONBLOCK: a FIFO or a device never holds up the call in the open.
    const int fd = ::open(file.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    // Only a regular file takes the line: a write to anything else may wait
    // for a reader.
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t written = regular ? ::write(fd, line.data(), line.size()) : -1;
    ::close(fd);
    return written == static_cast<ssize_t>(line.size());
}

uint32_t current_process_id() noexcept {
    return static_cast<uint32_t>(::getpid());
}

uint32_t current_thread_id() noexcept {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

void report_trace_problem(const std::string& text) noexcept {
    // Text and newline go out in one call without building a joined string, whose allocation could
    // throw inside this noexcept function.
    struct iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                             {const_cast<char*>("\n"), 1}};
    [[maybe_unused]] ssize_t ignored = ::writev(STDERR_FILENO, parts, 2);
}

}  // namespace qlgate::platform
