#include "platform/request_body_curl.h"

#include <sys/socket.h>

#include <cstdio>
#include <new>

namespace qlgate::net {

bool RequestBody::attach(CURL* easy, bool in_one_piece, curl_opensocket_callback open,
                         void* open_data) {
    source_.rewind();
    position_ = 0;
    easy_ = easy;
    requests_started_ = 0;
    written_at_start_ = 0;
    resend_refused_ = false;
    open_ = open;
    open_data_ = open_data;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, request_starts);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    if (in_one_piece && source_.size() <= kOneWriteLimit) {
        try {
            read_whole(source_, whole_);
        } catch (const std::bad_alloc&) {
            return false;
        }
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(whole_.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, whole_.data());
        return true;
    }
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source_.size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, read);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
    return true;
}

// libcurl calls this before each request it sends in a transfer: once, or
// again on a new connection after a reused one died.
int RequestBody::request_starts(void* self, char*, char*, int, int) {
    auto* body = static_cast<RequestBody*>(self);
    ++body->requests_started_;
    curl_easy_getinfo(body->easy_, CURLINFO_REQUEST_SIZE, &body->written_at_start_);
    return CURL_PREREQFUNC_OK;
}

// libcurl counts every request byte a socket took (the head with a body sent
// in one piece). A connection opened after a request started is one to send
// it again on: allowed only when none of its bytes went out since it started.
bool RequestBody::may_connect() {
    if (requests_started_ == 0)
        return true;
    long written = 0;
    curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &written);
    if (written == written_at_start_)
        return true;
    resend_refused_ = true;
    return false;
}

curl_socket_t RequestBody::open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) {
    auto* body = static_cast<RequestBody*>(self);
    if (!body->may_connect())
        return CURL_SOCKET_BAD;
    if (body->open_ != nullptr)
        return body->open_(body->open_data_, purpose, address);
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t RequestBody::read(char* buffer, size_t size, size_t count, void* self) {
    auto* body = static_cast<RequestBody*>(self);
    const std::size_t room = size * count;
    wipe(buffer, room);
    const uint64_t left = body->source_.size() - body->position_;
    uint64_t piece = left > 1 ? left - 1 : left;
    if (piece > room)
        piece = room;
    const std::size_t n = body->source_.read(buffer, static_cast<std::size_t>(piece));
    body->position_ += n;
    return n;
}

// libcurl rewinds a body to send the request again on a new connection;
// that is allowed only while none of it has been handed over.
int RequestBody::seek(void* self, curl_off_t offset, int origin) {
    auto* body = static_cast<RequestBody*>(self);
    if (offset != 0 || origin != SEEK_SET || body->handed_over())
        return CURL_SEEKFUNC_FAIL;
    return CURL_SEEKFUNC_OK;
}

}  // namespace qlgate::net
