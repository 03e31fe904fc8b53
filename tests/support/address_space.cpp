/*
 * Caps the process's address space at its present size, the first field of /proc/self/statm in
 * pages times the page size, plus `extra`; false means that no cap was set.
 */
#include "support/address_space.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace qlgate::test {

bool limit_address_space(std::size_t extra) {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return false;
    unsigned long pages = 0;
    bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    if (!read)
        return false;
    rlimit limit{};
    // The hard limit drops too, so an unprivileged process cannot raise the cap again.
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace qlgate::test
