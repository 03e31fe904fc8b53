// A pooled request's body, and the guard against its being sent twice.
//
// libcurl re-sends a request by itself when a reused connection dies before
// any byte of the response arrived, even after the whole request was
// written (7.88 sends such a POST a second time on a new connection). A
// submission must never be sent twice on our account, so a pooled request's
// body lets libcurl open the new connection only when not one byte of the
// request reached the socket of the one that died (the write itself failed:
// the server had closed it already). Otherwise the
// transfer fails, and the caller hears that the connection was reset. There
// is no option that turns the retry off; CURLOPT_FORBID_REUSE would turn the
// pool off with it.
#ifndef QLGATE32_PLATFORM_REQUEST_BODY_CURL_H
#define QLGATE32_PLATFORM_REQUEST_BODY_CURL_H

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

#include "common/secret.h"
#include "platform/internet.h"

namespace qlgate::net {

// attach() starts the body anew for each send (a proxy's 407 leads to another
// send of the same request).
//
// A body that fits into libcurl's first write goes out with the head in one
// piece, when libcurl's memory is wiped as it is freed (libcurl copies it
// into the request's header buffer). Otherwise it is read from its source
// piece by piece as libcurl sends it, which keeps a large body out of memory:
// libcurl reads each piece into its upload buffer once the one before has
// gone out, and wiping that buffer first and keeping the last byte for a
// piece of its own leaves one byte of the body there, even when libcurl frees
// its memory without wiping it (a host program that set libcurl up first). A
// rewind of such a body after any byte of it was handed over fails.
class RequestBody {
  public:
    // Bodies of up to this size libcurl sends with the head in one write.
    static constexpr uint64_t kOneWriteLimit = 64 * 1024 - 1;

    explicit RequestBody(BodySource& source) : source_(source) {}
    // `in_one_piece`: whether libcurl's copy of the body is wiped when it is
    // freed, so that a small body may go with the head. The transfer's
    // sockets are opened by `open` (with `open_data`; none: a plain
    // socket()), except the one for a re-send that the guard refuses. Returns
    // false when no memory is left for the one piece.
    bool attach(CURL* easy, bool in_one_piece, curl_opensocket_callback open = nullptr,
                void* open_data = nullptr);
    bool handed_over() const { return position_ != 0; }

    // Whether a re-send was refused in the last transfer.
    bool resend_refused() const { return resend_refused_; }

  private:
    static size_t read(char* buffer, size_t size, size_t count, void* self);
    static int seek(void* self, curl_off_t offset, int origin);
    static int request_starts(void* self, char*, char*, int, int);
    static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
    bool may_connect();

    BodySource& source_;
    uint64_t position_ = 0;
    SecretText whole_;
    CURL* easy_ = nullptr;
    unsigned requests_started_ = 0;
    long written_at_start_ = 0;  // the transfer's request bytes when the last one started
    bool resend_refused_ = false;
    curl_opensocket_callback open_ = nullptr;
    void* open_data_ = nullptr;
};

}  // namespace qlgate::net

#endif
