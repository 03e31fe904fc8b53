// Readable texts of the gateway's status codes and of a sent message's
// delivery summary.
#ifndef QLGATE32_INTERNAL_STATUS_TEXTS_H
#define QLGATE32_INTERNAL_STATUS_TEXTS_H

#include <cstdint>
#include <string>

namespace qlgate {

// The delivery state of one sent message, as far as its summary shows it.
struct SentMessageStatus {
    int32_t summary_code = 0;     // 0 to 18; anything else is "various results"
    int32_t comms_error = 0;      // shown with summary 4
    int32_t server_status = 0;    // gateway status code shown with summary 5
    int32_t recipient_count = 0;  // exactly 1 picks the singular texts of 8 and 9
    int32_t scheduled = 0;        // nonzero: submitted for later delivery
};

// The text of one gateway status code; unknown codes give "Undefined status %d.".
std::string status_text(int32_t code);

// The one-line summary of a sent message's delivery state.
std::string report_summary_text(const SentMessageStatus& status);

}  // namespace qlgate

#endif
