// smsapi_getcredits and the credit balance query.
#include "requests/credits.h"

#include <charconv>
#include <cstring>
#include <optional>

#include "common/text.h"
#include "requests/frame.h"
#include "transport/protocol.h"
#include "transport/request_step.h"

namespace qlgate {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<double> parse_balance(const std::string& text) {
    const char* p = text.c_str();  // like atof, reading stops at a zero byte
    const char* end = p + std::strlen(p);
    while (p < end && is_c_space(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // A balance starts with a digit: a page of text ("Information ..." reads
    // as infinity to atof) or an empty reply is no balance.
    const bool digit_first =
        p < end && (is_digit(*p) || (*p == '.' && end - p > 1 && is_digit(p[1])));
    if (!digit_first)
        return std::nullopt;
    std::chars_format format = std::chars_format::general;
    // Hexadecimal only when digits follow the prefix; otherwise atof reads
    // just the "0" (and from_chars would take a sign, "inf" or "nan" there).
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        (is_hex_digit(p[2]) || (p[2] == '.' && end - p > 3 && is_hex_digit(p[3])))) {
        format = std::chars_format::hex;
        p += 2;
    }
    double value = 0;
    std::from_chars_result result = std::from_chars(p, end, value, format);
    if (result.ec == std::errc::invalid_argument)
        return 0;
    // Out of range: atof gives HUGE_VAL or 0, from_chars leaves value unset.
    if (result.ec == std::errc::result_out_of_range)
        return 0;
    return negative ? -value : value;
}

std::string format_balance(double balance) {
    char text[400];  // enough for any finite double in fixed notation
    std::to_chars_result result =
        std::to_chars(text, text + sizeof text, balance, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

int32_t query_credits(ConnectionSettings settings, std::string_view username,
                      std::string_view password, CreditBalance& balance) {
    ExchangeReply reply;
    if (!post_for_reply(std::move(settings), protocol::kDefaultPortCredits,
                        FormRequest{account_form(username, password), protocol::kPathCredits},
                        reply))
        return report_exchange_failure(reply).result_code;
    std::optional<double> value;
    // The gateway's status form ("code|text") carries no balance.
    if (reply.text.find('|') == std::string::npos)
        value = parse_balance(reply.text);
    if (value) {
        balance.value = *value;
    } else {
        balance.refused = true;
        balance.reply = std::move(reply.text);
    }
    return reply.http_status;
}

}  // namespace qlgate

extern "C" SMSAPI_RESULT SMSAPI_CALL smsapi_getcredits(const SMSAPI_NETWORKCONFIGURATION* network,
                                                       const SMSAPI_ACCOUNTINFO* account,
                                                       SMSAPI_RESPONSE* response) {
    using namespace qlgate;
    return run_export(__func__, response, network, account, nullptr, nullptr, no_check,
                      [&](FrameContext& frame) -> SMSAPI_BOOL {
                          CreditBalance balance;
                          int32_t status = query_credits(frame.settings, frame.username,
                                                         frame.password, balance);
                          if (balance.refused) {
                              // No balance in the reply: the caller gets its text.
                              finish_request(*response, status, balance.reply);
                              return 0;
                          }
                          return finish_request(*response, status, format_balance(balance.value));
                      });
}
