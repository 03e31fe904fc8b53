// The gateway's web interface: fixed texts, paths and ports of every request
// the library makes, and the fixed values of the exchange.
#ifndef QLGATE32_TRANSPORT_PROTOCOL_H
#define QLGATE32_TRANSPORT_PROTOCOL_H

#include <cstddef>
#include <cstdint>

#include "common/http_status.h"

namespace qlgate::protocol {

// Sent as the User-Agent and as the first form field of several bodies.
constexpr const char kClientId[] = "source_id=QLNMX.W32M.00.00.01";

constexpr const char kFormContentTypeHeader[] = "Content-Type: application/x-www-form-urlencoded";
constexpr std::size_t kProxyHostMax = 240;
constexpr std::size_t kProxyCredentialMax = 260;

constexpr uint32_t kSessionTimeoutMs = 240000;  // sending, and each wait for data
constexpr int kMaxProxyAuthAttempts = 3;        // so at most 4 sends

constexpr uint16_t kHttpsPort = 443;
constexpr int32_t kUnsetPort = -1;
constexpr int32_t kDefaultPortCredits = 7512;    // credit balance, voucher claim
constexpr int32_t kDefaultPortMessaging = 5567;  // everything else
constexpr int32_t kDefaultPortLoginSession = 0;  // the scheme's own port

constexpr const char kPathCredits[] = "/eapi/1.0/get_credits.mc";
constexpr const char kPathSendSms[] = "/eapi/submission/send_sms/2/2.0";
constexpr const char kPathSendBatch[] = "/eapi/submission/send_batch/1/1.0";
constexpr const char kPathReport[] = "/eapi/status_reports/get_report/2/2.0";
constexpr const char kPathInbox[] = "/eapi/reception/get_inbox/1/1.0";
constexpr const char kPathLoginSession[] = "/login_session.mc";
constexpr const char kPathVoucherClaim[] = "/eapi/voucher/claim/1/1.0/";

// Exchange error codes with a meaning of their own.
constexpr int32_t kErrorNoExchange = 1610;  // failed, nothing more specific known
using http::kStatusOk;
using http::kStatusProxyAuthRequired;

}  // namespace qlgate::protocol

#endif
