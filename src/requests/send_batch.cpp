// smsapi_sendbatch and the batch submission.
#include "requests/send_batch.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/text.h"
#include "interface/frame.h"
#include "requests/send_rules.h"
#include "transport/protocol.h"
#include "transport/request_step.h"
#include "transport/url_encode.h"

namespace qlgate {
namespace {

constexpr const char kBatchHeader[] = "batch_data=msisdn,message\n";

// Room reserved per item: the quotes, comma and line feed around a full
// number and a full message. Longer encodings grow the body geometrically.
constexpr std::size_t kReservedPerItem =
    6 + sizeof(SMSAPI_BATCHITEM::msisdn) - 1 + sizeof(SMSAPI_BATCHITEM::message) - 1;

}  // namespace

bool build_batch_body(const BatchOptions& options, const SMSAPI_BATCHITEM* items,
                      int32_t item_count, std::string& body) {
    const std::size_t count = item_count > 0 ? static_cast<std::size_t>(item_count) : 0;
    body.clear();
    // Counted in 64 bits: on a 32-bit machine a large count would wrap.
    const uint64_t wanted = 256 + uint64_t{options.username.size()} + options.password.size() +
                            options.sender.size() + sizeof kBatchHeader +
                            uint64_t{count} * kReservedPerItem;
    if (wanted <= body.max_size())
        body.reserve(static_cast<std::size_t>(wanted));
    append_submission_fields(options, body);
    body += '&';
    body += kBatchHeader;

    std::string message;  // one buffer for every item's text
    message.reserve(sizeof(SMSAPI_BATCHITEM::message));
    for (std::size_t i = 0; i < count; ++i) {
        const SMSAPI_BATCHITEM& item = items[i];
        message.assign(item.message, field_length(item.message, sizeof item.message));
        body += '"';
        body.append(item.msisdn, field_length(item.msisdn, sizeof item.msisdn));
        body += "\",\"";
        if (!url_encode(message, body, true))
            return false;
        body += "\"\n";
    }
    return true;
}

int32_t request_send_batch(ConnectionSettings settings, std::string body, std::string& text) {
    return run_request_step(std::move(settings), protocol::kDefaultPortMessaging,
                            protocol::kPathSendBatch, std::move(body), text);
}

}  // namespace qlgate

extern "C" SMSAPI_BOOL SMSAPI_CALL smsapi_sendbatch(const SMSAPI_NETWORKCONFIGURATION* network,
                                                    const SMSAPI_ACCOUNTINFO* account,
                                                    const SMSAPI_BATCHINFO* batch,
                                                    SMSAPI_RESPONSE* response) {
    using namespace qlgate;
    return run_export(
        response, network, account, batch, &kRefuseBatchNull,
        [&] { return check_stop_dup_id(batch->stop_dup_id); },
        [&](FrameContext& frame) -> SMSAPI_BOOL {
            BatchOptions options;
            if (batch->scheduled != 0) {
                options.send_time = format_send_time(batch->send_time);
                if (!options.send_time)
                    return refuse(*response, kRefuseSendTime);
            }
            if (batch->items == nullptr || batch->item_count < 1) {
                return refuse(*response, kRefuseBatchItems);
            }

            options.username = std::move(frame.username);
            options.password = std::move(frame.password);
            options.sender = field_text(batch->sender);
            options.msg_class = batch->msg_class;
            options.stop_dup_id = batch->stop_dup_id;

            std::string body;
            try {
                if (!build_batch_body(options, batch->items, batch->item_count, body)) {
                    return refuse(*response, kRefuseBatchEncode);
                }
            } catch (...) {
                // Most likely out of memory: release what was built before writing the refusal.
                std::string().swap(body);
                return refuse(*response, kRefuseBatchException);
            }

            std::string text;
            int32_t status = request_send_batch(std::move(frame.settings), std::move(body), text);
            return finish_request(*response, status, text);
        });
}
