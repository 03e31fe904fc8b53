// Result codes and the fixed messages that go with them.
#ifndef QLGATE32_REQUESTS_RESULT_MESSAGES_H
#define QLGATE32_REQUESTS_RESULT_MESSAGES_H

#include <cstdint>

#include "interface/qlgate32.h"
#include "platform/internet.h"

namespace qlgate {

struct Refusal {
    int32_t code;
    const char* message;
};

constexpr Refusal kRefuseNetworkNull{
    SMSAPI_ERR_NETWORK_NULL, "SMSAPI_NETWORKCONFIGURATION input is a null pointer. Aborting"};
constexpr Refusal kRefuseAccountNull{SMSAPI_ERR_ACCOUNT_NULL,
                                     "SMSAPI_ACCOUNTINFO input is a null pointer. Aborting"};
constexpr Refusal kRefuseMessageNull{SMSAPI_ERR_MESSAGE_NULL,
                                     "SMSAPI_MESSAGEINFO input is a null pointer. Aborting"};
constexpr Refusal kRefuseBatchNull{SMSAPI_ERR_BATCH_NULL,
                                   "SMSAPI_BATCHINFO input is a null pointer. Aborting"};
constexpr Refusal kRefuseBatchItems{
    SMSAPI_ERR_BATCH_ITEMS, "Batch Item Array is NULL or Item Count is zero. Aborting function."};
constexpr Refusal kRefuseBatchException{SMSAPI_ERR_BATCH_EXCEPTION,
                                        "General Exception in Batch Item Array. Refer to "
                                        "documentation for correct use. Aborting function."};
constexpr Refusal kRefuseBatchEncode{SMSAPI_ERR_BATCH_ENCODE,
                                     "Unable to URL Encode the message. Aborting function."};
constexpr Refusal kRefuseServerId{SMSAPI_ERR_SERVER_ID,
                                  "Invalid Server ID. Only use value from type QLON_SERVER"};
constexpr Refusal kRefuseSendTime{SMSAPI_ERR_SEND_TIME,
                                  "Invalid Server Scheduled Date/Time. Use format YYYYMMDDHHMMSS"};
constexpr Refusal kRefuseRecipients{SMSAPI_ERR_RECIPIENTS_NULL,
                                    "Recipient list not specified. Aborting function."};
constexpr Refusal kRefuseStopDupId{SMSAPI_ERR_STOP_DUP_ID,
                                   "Invalid Message ID. Aborting function."};
constexpr Refusal kRefuseServerPort{
    SMSAPI_ERR_PORT, "Invalid Server Port. Use -1 for the default or a port from 1 to 65535"};
constexpr Refusal kRefuseProxyPort{SMSAPI_ERR_PORT,
                                   "Invalid Proxy Port. Use a port from 1 to 65535"};

// The single-message request's answer to an empty message text (nothing sent).
constexpr Refusal kMessageEncodeFailure{
    SMSAPI_ERR_MESSAGE_ENCODE, "Unable to URL Encode the message. Please report to support."};

// What an export reports when it runs out of memory (the platform's code),
// with a text that says whether the request had gone out: once it has, the
// gateway may have taken it.
constexpr Refusal kOutOfMemoryNotSent{static_cast<int32_t>(net::kErrorOutOfMemory),
                                      "Out of memory: the request was not sent."};
constexpr Refusal kOutOfMemorySent{
    static_cast<int32_t>(net::kErrorOutOfMemory),
    "Out of memory after the request was sent: the gateway may have received it."};

// A proxy setting over its limit fails the exchange with the platform's code
// for a value longer than it takes, which the public header names.
static_assert(SMSAPI_ERR_PROXY_TOO_LONG == net::kErrorInsufficientBuffer);

// The inbox's text when its reply does not fit: the caller's size, then the size needed.
constexpr const char kInboxBufferTooSmallFormat[] = "Response buffer too small. Have %d, need %d";

}  // namespace qlgate

#endif
