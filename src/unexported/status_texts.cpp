// The gateway's status texts and the delivery summaries, as tables.
#include "unexported/status_texts.h"

#include <cstdio>

namespace qlgate {
namespace {

struct StatusEntry {
    int32_t code;
    const char* text;
};

constexpr StatusEntry kStatusTexts[] = {
    {-1, ""},
    {0, "In progress"},
    {1, "Message submitted and scheduled for later delivery"},
    {10, "Delivered to mobile network"},
    {11, "Delivered to mobile"},
    {12, "Delivered upstream unacknowledged (assume message is in progress)"},
    {22, "Internal fatal error"},
    {23, "Authentication failure - check your username and password"},
    {24, "Data validation failed. "},
    {25, "You do not have sufficient credits - go to the 'My Account' menu item."},
    {26, "Upstream credits not available"},
    {27, "Daily quota exceeded"},
    {28, "Upstream quota exceeded"},
    {29, "Message sending cancelled"},
    {30, "Test complete (you should never see this)"},
    {31, "Unroutable - possible invalid number. Contact support if necessary"},
    {32, "Blocked - probably as a result of a complaint"},
    {33, "Failed: sensored"},
    {40, "Temporarily unavailable - try again later"},
    {50, "Delivery failed"},
    {51, "Delivery to phone failed"},
    {52, "Delivery to network failed"},
    {53, "Delivery failed - Message expired"},
    {54, "Failed on remote network"},
    {57, "Delivery failed - Phone possibly off or SIM card full"},
    {60, "Transient upstream failure (transient)"},
    {61, "Upstream status update (transient)"},
    {62, "Upstream cancel failed (transient)"},
    {64,
     "Delivery to phone delayed. Phone possibly switched off or out of range. Will retry "
     "later."},
    {70, "Unknown upstream status"},
};

constexpr const char kUndefinedStatusFormat[] = "Undefined status %d.";

// Summary texts by summary code. Entries with a choice hold both texts:
// `text` for the first case (scheduled, or exactly one recipient), `other`
// for the rest. A null text means the summary is formatted with a number.
struct SummaryEntry {
    const char* text;
    const char* other;
};

constexpr const char kVariousResultsFormat[] = "Various results (%d).";
constexpr const char kCommsFailureFormat[] =
    "Communications failure (%d). Could not get status report.";
constexpr const char kServerErrorFormat[] =
    "Unable to retreive message status report: Server error (%d, %s)";

constexpr SummaryEntry kSummaryTexts[] = {
    /* 0 */ {"Scheduled for later delivery",
             "This is a large message. Status to be updated later "},
    /* 1 */ {nullptr, nullptr},
    /* 2 */ {"Busy getting status update...will take a few seconds.", nullptr},
    /* 3 */ {"Invalid report format returned from server.", nullptr},
    /* 4 */ {nullptr, nullptr},
    /* 5 */ {nullptr, nullptr},
    /* 6 */
    {"More results returned than expected. Are you using the same Quillon Account from more "
     "than 1 computer? Please contact support for assistance.",
     nullptr},
    /* 7 */ {"Less results returned than expected (server may still be busy processing).", nullptr},
    /* 8 */ {"Message delivered to mobile", "Message delivered to all mobiles"},
    /* 9 */
    {"Message was not delivered to mobile (failed)",
     "Message was not delivered to any of the mobiles (failed for all)"},
    /* 10 */ {"Status Unknown", nullptr},
    /* 11 */ {"No status reports yet - check manually", nullptr},
    /* 12 */ {"Message delivered to network.", nullptr},
    /* 13 */ {"Message was delivered to some mobiles, failed for others", nullptr},
    /* 14 */ {"Message was delivered to some mobiles, unkown status for others", nullptr},
    /* 15 */ {"Message was delivered to some mobiles, various results for others", nullptr},
    /* 16 */ {"Message was delivered to some mobiles, to network for others", nullptr},
    /* 17 */ {"Message not delivered to any mobiles, various results", nullptr},
    /* 18 */ {"Undefined result. Please report to support.", nullptr},
};

constexpr int32_t kSummaryScheduled = 0;
constexpr int32_t kSummaryCommsFailure = 4;
constexpr int32_t kSummaryServerError = 5;
constexpr int32_t kSummaryDelivered = 8;
constexpr int32_t kSummaryNotDelivered = 9;
constexpr int32_t kSummaryCount =
    static_cast<int32_t>(sizeof kSummaryTexts / sizeof *kSummaryTexts);

std::string format_number(const char* format, int32_t number) {
    char text[160];
    std::snprintf(text, sizeof text, format, static_cast<int>(number));
    return text;
}

}  // namespace

std::string status_text(int32_t code) {
    for (const StatusEntry& entry : kStatusTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return format_number(kUndefinedStatusFormat, code);
}

std::string report_summary_text(const SentMessageStatus& status) {
    const int32_t code = status.summary_code;
    if (code < 0 || code >= kSummaryCount)
        return format_number(kVariousResultsFormat, code);
    if (code == kSummaryCommsFailure) {
        return format_number(kCommsFailureFormat, status.comms_error);
    }
    if (code == kSummaryServerError) {
        const std::string detail = status_text(status.server_status);
        // The detail can be any table text; size the result from it.
        int length = std::snprintf(nullptr, 0, kServerErrorFormat,
                                   static_cast<int>(status.server_status), detail.c_str());
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::snprintf(text.data(), text.size(), kServerErrorFormat,
                      static_cast<int>(status.server_status), detail.c_str());
        text.resize(static_cast<std::size_t>(length));
        return text;
    }
    const SummaryEntry& entry = kSummaryTexts[code];
    if (entry.text == nullptr)
        return format_number(kVariousResultsFormat, code);
    if (code == kSummaryScheduled)
        return status.scheduled != 0 ? entry.text : entry.other;
    if (code == kSummaryDelivered || code == kSummaryNotDelivered) {
        return status.recipient_count == 1 ? entry.text : entry.other;
    }
    return entry.text;
}

}  // namespace qlgate
