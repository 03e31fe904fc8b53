// Texts on their way out (to a terminal or into JSON) and into the records.
#include <cstdint>

#include "cli/cli.h"
#include "shared/sms_parts.h"

namespace qlcli {
std::string shown_text(const std::string& bytes) {
    std::string out;
    // A starting size, not a limit: out grows where the UTF-8 is longer.
    out.reserve(bytes.size());
    for (char32_t code_point : qltools::decode_text(bytes))
        append_utf8(static_cast<uint32_t>(code_point), out);
    return out;
}

}  // namespace qlcli
