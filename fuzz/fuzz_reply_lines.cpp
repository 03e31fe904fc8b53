// The vertical-bar reply-line readers over any line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "unexported/reply_lines.h"

// Feeds one arbitrary line to the status, dated and leading-number readers, whose results are
// ignored, so those calls only have to return cleanly. It then walks the same line with next_field
// and aborts if a field or position breaks its bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const char separator = static_cast<char>(input.ConsumeIntegral<uint8_t>());
    const bool with_separator = input.ConsumeBool();
    int32_t position = input.ConsumeBool() ? input.ConsumeIntegral<int32_t>() : 0;
    const std::string line = input.ConsumeRemainingBytesAsString();

    qlgate::StatusLine status;
    qlgate::parse_status_line(line, status);
    qlgate::DatedLine dated;
    qlgate::parse_dated_line(line, dated);
    qlgate::leading_number(line);

    // Walk the line field by field; the position only ever moves on.
    std::optional<char> sep = with_separator ? std::optional<char>(separator) : std::nullopt;
    // A start position that is negative or past the end skips the walk; one equal to the line's
    // size still gets one call.
    for (int steps = 0;
         steps < 64 && position >= 0 && position <= static_cast<int32_t>(line.size()); ++steps) {
        std::string field;
        int32_t before = position;
        bool found = qlgate::next_field(line, sep, position, field);
        if (field.size() > line.size())
            std::abort();
        // -1 may fall below the old position because the loop condition ends the walk on it.
        if (position != -1 && position < before)
            std::abort();
        if (!found || position == before)
            break;
    }
    return 0;
}
