// The batch submission: the form body with its batch block, and the request.
#ifndef QLGATE32_REQUESTS_SEND_BATCH_H
#define QLGATE32_REQUESTS_SEND_BATCH_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "interface/qlgate32.h"
#include "platform/internet.h"
#include "requests/send_rules.h"
#include "transport/exchange.h"

namespace qlgate {

// What the whole batch shares.
using BatchOptions = SubmissionOptions;

// Builds the whole body into `body`: the batch's fields, the header line,
// then one quoted line per item, its message encoded. The body is sized
// exactly first and each item then encoded straight into it, so it takes
// no more memory than its own length. False, before any room is taken,
// when an item's message is empty. May throw std::bad_alloc. (For a body
// to be shown; a call sends a BatchBody.)
bool build_batch_body(const BatchOptions& options, const SMSAPI_BATCHITEM* items,
                      int32_t item_count, SecretText& body);

// The same body, read as it is sent: sized exactly in one pass over the
// items, then each item's line encoded into a small buffer when the reader
// gets to it, so beyond the caller's items it takes the batch's fields and
// one line, whatever the batch's size. The items must stay as they are
// until the body is no longer read.
class BatchBody final : public net::BodySource {
  public:
    static constexpr std::size_t kLineRoom = 1024;

    BatchBody() = default;
    BatchBody(const BatchBody&) = delete;
    BatchBody& operator=(const BatchBody&) = delete;
    ~BatchBody() override;

    // False, with nothing kept, when an item's message is empty. Throws
    // std::bad_alloc when memory runs out or the body would exceed what one
    // exchange sends (UINT32_MAX bytes).
    bool prepare(const BatchOptions& options, const SMSAPI_BATCHITEM* items, int32_t item_count);

    uint64_t size() const override { return size_; }
    std::size_t read(char* buffer, std::size_t room) override;
    void rewind() override;

  private:
    SecretText head_;  // the fields (the password among them) and the header line
    const SMSAPI_BATCHITEM* items_ = nullptr;
    std::size_t count_ = 0;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    std::size_t next_item_ = 0;  // the next line to encode
    std::array<char, kLineRoom> line_{};
    std::size_t line_size_ = 0;
    std::size_t line_read_ = 0;
};

// Sends a body; returns 200 with the gateway's reply in `text`, or a failed
// exchange's result code with its failure text.
int32_t request_send_batch(ConnectionSettings settings, net::BodySource& body, std::string& text);

}  // namespace qlgate

#endif
