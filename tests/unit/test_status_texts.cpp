// The gateway's status texts and the delivery summaries, text for text.
#include <gtest/gtest.h>

#include <string>

#include "unexported/status_texts.h"

namespace qlgate {
namespace {

// Compares the output of two text functions with tables of exact strings, spelling and trailing
// spaces included. status_text turns one code into a text and falls back to a sentence with the
// number for codes it does not list. report_summary_text picks a sentence by the summary code of a
// SentMessageStatus and, for some codes, by one further field. The two meet in summary 5, which
// quotes the status text of the server's code. The summary() helper builds the records for the
// second group of tests.
struct StatusCase {
    int32_t code;
    const char* text;
};

TEST(StatusText, EveryListedCodeHasItsText) {
    // Code -1 is listed with an empty text, which differs from being undefined. Summary 5 with
    // server status -1 therefore ends in "(-1, )".
    const StatusCase cases[] = {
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
    // The rows have no names, so the code is printed to tell which one failed.
    for (const StatusCase& c : cases) {
        EXPECT_EQ(status_text(c.code), c.text) << "code " << c.code;
    }
}

TEST(StatusText, UnlistedCodesAreUndefined) {
    // The rows sit at the edges of the listed ranges: -2 lies just below -1, 2 and 9 bound the gap
    // between 1 and 10, and 71 follows 70. INT32_MIN has no positive counterpart in 32 bits, so
    // code that negates the number before printing it would fail on that row.
    const StatusCase cases[] = {
        {-2, "Undefined status -2."},
        {2, "Undefined status 2."},
        {9, "Undefined status 9."},
        {13, "Undefined status 13."},
        {34, "Undefined status 34."},
        {55, "Undefined status 55."},
        {63, "Undefined status 63."},
        {71, "Undefined status 71."},
        {INT32_MIN, "Undefined status -2147483648."},
        {INT32_MAX, "Undefined status 2147483647."},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(status_text(c.code), c.text) << "code " << c.code;
    }
}

// Holds a whole status and not just a code, because the same code can give different texts.
struct SummaryCase {
    SentMessageStatus status;
    const char* text;
};

// The defaults describe one recipient, nothing scheduled and no errors, so a row names only what
// its text depends on. The arguments are positional: summary(5, 1, 0, 0, 23) sets server_status to
// 23, while summary(4, 1, 0, 12029) sets comms_error.
SentMessageStatus summary(int32_t code, int32_t recipients = 1, int32_t scheduled = 0,
                          int32_t comms_error = 0, int32_t server_status = 0) {
    SentMessageStatus s;
    s.summary_code = code;
    s.recipient_count = recipients;
    s.scheduled = scheduled;
    s.comms_error = comms_error;
    s.server_status = server_status;
    return s;
}

TEST(ReportSummaryText, EverySummaryCode) {
    // Code 0 depends on scheduled, where any value but zero counts, as -7 shows. Codes 8 and 9 use
    // the singular for exactly one recipient; 0 takes the plural, and so do 2 and -1 for code 8.
    // Code 4 shows comms_error and code 5 shows server_status with its text. Code 1 and the codes
    // outside 0 to 18 share "Various results" with the number.
    const SummaryCase cases[] = {
        {summary(0, 1, 1), "Scheduled for later delivery"},
        {summary(0, 1, -7), "Scheduled for later delivery"},
        {summary(0, 1, 0), "This is a large message. Status to be updated later "},
        {summary(1), "Various results (1)."},
        {summary(2), "Busy getting status update...will take a few seconds."},
        {summary(3), "Invalid report format returned from server."},
        {summary(4, 1, 0, 12029), "Communications failure (12029). Could not get status report."},
        {summary(4, 1, 0, -5), "Communications failure (-5). Could not get status report."},
        {summary(5, 1, 0, 0, 23),
         "Unable to retreive message status report: Server error (23, Authentication failure - "
         "check your username and password)"},
        {summary(5, 1, 0, 0, 99),
         "Unable to retreive message status report: Server error (99, Undefined status 99.)"},
        {summary(5, 1, 0, 0, -1), "Unable to retreive message status report: Server error (-1, )"},
        {summary(6),
         "More results returned than expected. Are you using the same Quillon Account from more "
         "than 1 computer? Please contact support for assistance."},
        {summary(7), "Less results returned than expected (server may still be busy processing)."},
        {summary(8, 1), "Message delivered to mobile"},
        {summary(8, 0), "Message delivered to all mobiles"},
        {summary(8, 2), "Message delivered to all mobiles"},
        {summary(8, -1), "Message delivered to all mobiles"},
        {summary(9, 1), "Message was not delivered to mobile (failed)"},
        {summary(9, 3), "Message was not delivered to any of the mobiles (failed for all)"},
        {summary(9, 0), "Message was not delivered to any of the mobiles (failed for all)"},
        {summary(10, 1), "Status Unknown"},
        {summary(10, 5), "Status Unknown"},
        {summary(11), "No status reports yet - check manually"},
        {summary(12), "Message delivered to network."},
        {summary(13), "Message was delivered to some mobiles, failed for others"},
        {summary(14), "Message was delivered to some mobiles, unkown status for others"},
        {summary(15), "Message was delivered to some mobiles, various results for others"},
        {summary(16), "Message was delivered to some mobiles, to network for others"},
        {summary(17), "Message not delivered to any mobiles, various results"},
        {summary(18), "Undefined result. Please report to support."},
        {summary(19), "Various results (19)."},
        {summary(-1), "Various results (-1)."},
        {summary(INT32_MIN), "Various results (-2147483648)."},
    };
    for (const SummaryCase& c : cases) {
        // The recipient count is printed too, since it is what separates the rows of codes 8, 9
        // and 10.
        EXPECT_EQ(report_summary_text(c.status), c.text)
            << "summary " << c.status.summary_code << ", recipients " << c.status.recipient_count;
    }
}

TEST(ReportSummaryText, OnlyItsOwnFieldsMatter) {
    // Fields that a summary does not show change nothing.
    SentMessageStatus plain = summary(8, 1);
    // Schedules the message and sets both error fields, 77 and 23. Code 8 must still look only at
    // the single recipient.
    SentMessageStatus noisy = summary(8, 1, 1, 77, 23);
    EXPECT_EQ(report_summary_text(plain), report_summary_text(noisy));
    // All the other fields are set as well, yet only comms_error, 3, may appear in the text.
    EXPECT_EQ(report_summary_text(summary(4, 2, 1, 3, 23)),
              "Communications failure (3). Could not get status report.");
}

}  // namespace
}  // namespace qlgate
