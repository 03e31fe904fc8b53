// The batch submission: the form body with its batch block, and the request.
#ifndef QLGATE32_REQUESTS_SEND_BATCH_H
#define QLGATE32_REQUESTS_SEND_BATCH_H

#include <cstdint>
#include <optional>
#include <string>

#include "interface/qlgate32.h"
#include "requests/send_rules.h"
#include "transport/exchange.h"

namespace qlgate {

// What the whole batch shares.
using BatchOptions = SubmissionOptions;

// Builds the whole body into `body`: the batch's fields, the header line,
// then one quoted line per item, its message encoded. The body is sized
// exactly first and each item then encoded straight into it, so it takes
// no more memory than its own length. False, before any room is taken,
// when an item's message is empty. May throw std::bad_alloc.
bool build_batch_body(const BatchOptions& options, const SMSAPI_BATCHITEM* items,
                      int32_t item_count, SecretText& body);

// Sends a finished body; returns 200 with the gateway's reply in `text`, or
// a failed exchange's result code with its failure text.
int32_t request_send_batch(ConnectionSettings settings, SecretText body, std::string& text);

}  // namespace qlgate

#endif
