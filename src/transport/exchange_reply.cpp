#include "transport/exchange_reply.h"

#include <cstdio>

#include "transport/protocol.h"

namespace qlgate {
namespace {

constexpr const char kFailureTextCode[] = "(%d): Please ensure you are connected to the Internet.";
constexpr const char kFailureTextCodeStatus[] =
    "(%d:%d): Please ensure you are connected to the Internet.";

}  // namespace

ExchangeFailure report_exchange_failure(const ExchangeReply& reply) {
    char text[128];
    ExchangeFailure failure;
    if (reply.http_status == 0 && reply.error_code != protocol::kStatusOk) {
        std::snprintf(text, sizeof text, kFailureTextCode, reply.error_code);
        failure.result_code = reply.error_code;
    } else {
        std::snprintf(text, sizeof text, kFailureTextCodeStatus, reply.error_code,
                      reply.http_status);
        // A failed exchange never reports 200: a failed read gives its error code.
        failure.result_code =
            reply.http_status == protocol::kStatusOk ? reply.error_code : reply.http_status;
    }
    failure.text = text;
    return failure;
}

}  // namespace qlgate
