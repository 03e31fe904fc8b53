// smsapi_sendbatch and the batch submission.
#include "requests/send_batch.h"

#include <algorithm>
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

// The batch's fields and the block's header line: what comes before the lines.
SecretText batch_head(const BatchOptions& options) {
    SecretText head;  // holds the account's password
    append_submission_fields(options, head);
    head += '&';
    head += kBatchHeader;
    return head;
}

// The exact size of the body, counted in 64 bits (on a 32-bit machine it
// could wrap). False when an item's message is empty. One exchange sends at
// most UINT32_MAX bytes (the internet layer's length, as WinINet's, is
// 32-bit): a larger body would go out cut short, so it is refused as a
// block that cannot be built.
bool batch_size(std::size_t head, const SMSAPI_BATCHITEM* items, std::size_t count,
                uint64_t& total) {
    total = head;
    for (std::size_t i = 0; i < count; ++i) {
        const SMSAPI_BATCHITEM& item = items[i];
        const std::size_t message_length = field_length(item.message, sizeof item.message);
        if (message_length == 0)
            return false;
        total += kLineFrame + field_length(item.msisdn, sizeof item.msisdn) +
                 url_encoded_length(item.message, message_length, true);
    }
    if (total > UINT32_MAX)
        throw std::bad_alloc();
    return true;
}

// Writes the item's line at `out`, with room up to `limit`, and returns its
// end. The room lets the encoder copy whole codes; what it writes past the
// message is overwritten by the line's end.
char* put_line(const SMSAPI_BATCHITEM& item, char* out, char* limit) {
    out = put(out, kLineStart, sizeof kLineStart - 1);
    out = put(out, item.msisdn, field_length(item.msisdn, sizeof item.msisdn));
    out = put(out, kBetween, sizeof kBetween - 1);
    out = url_encode_to(item.message, field_length(item.message, sizeof item.message), true, out,
                        limit);
    return put(out, kLineEnd, sizeof kLineEnd - 1);
}

// The longest line: a message that fills its array with double quotes,
// each of which becomes %5c%22.
constexpr std::size_t kLongestLine =
    kLineFrame + sizeof SMSAPI_BATCHITEM::msisdn + 6 * sizeof SMSAPI_BATCHITEM::message;
static_assert(BatchBody::kLineRoom >= kLongestLine, "a batch line fits its buffer");

}  // namespace

bool build_batch_body(const BatchOptions& options, const SMSAPI_BATCHITEM* items,
                      int32_t item_count, SecretText& body) {
    const std::size_t count = item_count > 0 ? static_cast<std::size_t>(item_count) : 0;
    body.clear();
    const SecretText head = batch_head(options);
    // First the exact size, which also finds an empty message before any
    // room is taken.
    uint64_t total = 0;
    if (!batch_size(head.size(), items, count, total))
        return false;
    if (total > body.max_size())
        throw std::bad_alloc();

    // Then every byte written once, straight from the records, into room
    // taken once (std::string offers no room that is not filled first).
    body.resize(static_cast<std::size_t>(total));
    char* out = &body[0];
    char* const end = out + body.size();
    out = put(out, head.data(), head.size());
    for (std::size_t i = 0; i < count; ++i)
        out = put_line(items[i], out, end);
    return true;
}

bool BatchBody::prepare(const BatchOptions& options, const SMSAPI_BATCHITEM* items,
                        int32_t item_count) {
    const std::size_t count = item_count > 0 ? static_cast<std::size_t>(item_count) : 0;
    SecretText head = batch_head(options);
    uint64_t total = 0;
    if (!batch_size(head.size(), items, count, total))
        return false;
    head_ = std::move(head);
    items_ = items;
    count_ = count;
    size_ = total;
    rewind();
    return true;
}

BatchBody::~BatchBody() {
    wipe(line_.data(), line_.size());
}

void BatchBody::rewind() {
    position_ = 0;
    next_item_ = 0;
    line_size_ = 0;
    line_read_ = 0;
}

std::size_t BatchBody::read(char* buffer, std::size_t room) {
    // Never past the size announced, whatever the items hold by now.
    if (room > size_ - position_)
        room = static_cast<std::size_t>(size_ - position_);
    std::size_t given = 0;
    while (given < room) {
        std::size_t n = 0;
        if (position_ < head_.size()) {
            n = std::min(head_.size() - static_cast<std::size_t>(position_), room - given);
            std::memcpy(buffer + given, head_.data() + position_, n);
        } else {
            if (line_read_ == line_size_) {
                if (next_item_ == count_)
                    break;
                char* const line = line_.data();
                line_size_ = static_cast<std::size_t>(
                    put_line(items_[next_item_++], line, line + line_.size()) - line);
                line_read_ = 0;
            }
            n = std::min(line_size_ - line_read_, room - given);
            std::memcpy(buffer + given, line_.data() + line_read_, n);
            line_read_ += n;
        }
        given += n;
        position_ += n;
    }
    return given;
}

int32_t request_send_batch(ConnectionSettings settings, net::BodySource& body, std::string& text) {
    FormRequest request;
    request.path = protocol::kPathSendBatch;
    request.source = &body;  // read as it is sent
    return post_for_result_code(std::move(settings), protocol::kDefaultPortMessaging, request,
                                text);
}

}  // namespace qlgate

extern "C" SMSAPI_RESULT SMSAPI_CALL smsapi_sendbatch(const SMSAPI_NETWORKCONFIGURATION* network,
                                                      const SMSAPI_ACCOUNTINFO* account,
                                                      const SMSAPI_BATCHINFO* batch,
                                                      SMSAPI_RESPONSE* response) {
    using namespace qlgate;
    return run_export(
        __func__, response, network, account, batch, &kRefuseBatchNull,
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

            // Sized here, encoded item by item as it is sent.
            BatchBody body;
            try {
                if (!body.prepare(options, batch->items, batch->item_count)) {
                    return refuse(*response, kRefuseBatchEncode);
                }
            } catch (...) {
                // Out of memory, or a body beyond what one exchange sends.
                return refuse(*response, kRefuseBatchException);
            }

            std::string text;
            int32_t status = request_send_batch(std::move(frame.settings), body, text);
            return finish_request(*response, status, text);
        });
}
