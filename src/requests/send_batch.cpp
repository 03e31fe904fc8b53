// smsapi_sendbatch and the batch submission.
#include "requests/send_batch.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "common/text.h"
#include "requests/frame.h"
#include "requests/send_rules.h"
#include "transport/protocol.h"
#include "transport/request_step.h"
#include "transport/url_encode.h"

namespace qlgate {
namespace {

constexpr const char kBatchHeader[] = "batch_data=msisdn,message\n";
// Around each item's number and message: "NUMBER","MESSAGE" and a line feed.
constexpr const char kLineStart[] = "\"";
constexpr const char kBetween[] = "\",\"";
constexpr const char kLineEnd[] = "\"\n";
constexpr std::size_t kLineFrame = sizeof kLineStart + sizeof kBetween + sizeof kLineEnd - 3;

char* put(char* out, const char* text, std::size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

}  // namespace

bool build_batch_body(const BatchOptions& options, const SMSAPI_BATCHITEM* items,
                      int32_t item_count, SecretText& body) {
    const std::size_t count = item_count > 0 ? static_cast<std::size_t>(item_count) : 0;
    body.clear();
    SecretText head;  // holds the account's password
    append_submission_fields(options, head);
    head += '&';
    head += kBatchHeader;

    // First the exact size, which also finds an empty message before any
    // room is taken. Counted in 64 bits: on a 32-bit machine it could wrap.
    uint64_t total = head.size();
    for (std::size_t i = 0; i < count; ++i) {
        const SMSAPI_BATCHITEM& item = items[i];
        const std::size_t message_length = field_length(item.message, sizeof item.message);
        if (message_length == 0)
            return false;
        total += kLineFrame + field_length(item.msisdn, sizeof item.msisdn) +
                 url_encoded_length(item.message, message_length, true);
    }
    // One exchange sends at most UINT32_MAX bytes (the internet layer's length,
    // as WinINet's, is 32-bit): a larger block on a 64-bit machine would go
    // out cut short, so it is refused as a block that cannot be built.
    if (total > body.max_size() || total > UINT32_MAX)
        throw std::bad_alloc();

    // Then every byte written once, straight from the records, into room
    // taken once (std::string offers no room that is not filled first).
    body.resize(static_cast<std::size_t>(total));
    char* out = &body[0];
    char* const end = out + body.size();
    out = put(out, head.data(), head.size());
    for (std::size_t i = 0; i < count; ++i) {
        const SMSAPI_BATCHITEM& item = items[i];
        out = put(out, kLineStart, sizeof kLineStart - 1);
        out = put(out, item.msisdn, field_length(item.msisdn, sizeof item.msisdn));
        out = put(out, kBetween, sizeof kBetween - 1);
        // The room up to the body's end lets the encoder copy whole codes;
        // what it writes past this message is overwritten by what follows.
        out = url_encode_to(item.message, field_length(item.message, sizeof item.message), true,
                            out, end);
        out = put(out, kLineEnd, sizeof kLineEnd - 1);
    }
    return true;
}

int32_t request_send_batch(ConnectionSettings settings, SecretText body, std::string& text) {
    return post_for_code_and_text(std::move(settings), protocol::kDefaultPortMessaging,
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

            SecretText body;
            try {
                if (!build_batch_body(options, batch->items, batch->item_count, body)) {
                    return refuse(*response, kRefuseBatchEncode);
                }
            } catch (...) {
                // Most likely out of memory: release what was built before writing the refusal.
                SecretText().swap(body);
                return refuse(*response, kRefuseBatchException);
            }

            std::string text;
            int32_t status = request_send_batch(std::move(frame.settings), std::move(body), text);
            return finish_request(*response, status, text);
        });
}
