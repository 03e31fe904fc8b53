// The balance reader against the C library's own reading of the same text.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "requests/credits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<double> balance = qlgate::parse_balance(text);
    if (!balance) {
        // No balance only when no digit starts the text.
        const char* p = text.c_str();
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if ((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))
            std::abort();
        return 0;
    }
    const double value = *balance;
    const std::string formatted = qlgate::format_balance(value);
    if (formatted.empty() || formatted.size() > 400)
        std::abort();
    if (std::isfinite(value)) {
        const std::size_t point = formatted.find('.');
        if (point == std::string::npos || formatted.size() - point != 3)
            std::abort();  // always two decimals
    }

    // Where strtod stays in range its value is the balance (the process runs
    // in the C locale, so both read '.' as the decimal point).
    errno = 0;
    const double expected = std::strtod(text.c_str(), nullptr);
    if (errno == 0 && !(std::isnan(expected) && std::isnan(value)) && expected != value)
        std::abort();
    return 0;
}
