// One transfer over libcurl: a request on an easy handle, and its response.
//
// libcurl performs a whole exchange in one call, so a send runs the transfer
// and keeps the response: the status is there once any response arrived (a
// 407 included), and a body that broke off after the status shows up as a
// failing read, not as a failing send. libcurl never answers a 407, follows a
// redirect or sends credentials by itself here.
#ifndef QLGATE32_PLATFORM_TRANSFER_CURL_H
#define QLGATE32_PLATFORM_TRANSFER_CURL_H

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/internet.h"
#include "platform/trust_store_curl.h"

namespace qlgate::net {

// The response of one transfer.
struct Response {
    long status = 0;
    std::string body;
    uint32_t read_error = 0;     // the transfer broke off after the status
    bool out_of_memory = false;  // the body did not fit in memory
    bool too_large = false;      // the body went past any gateway's reply
};

// Everything one transfer is made of.
struct TransferRequest {
    std::string url;
    // Its credentials are the ones offered so far; a fetch's has no host.
    Route route;
    std::string agent;
    std::string headers;
    bool post = false;
    BodySource* body = nullptr;  // a POST's, none for an empty one
    uint32_t timeout_ms = 0;
    std::optional<TrustAnchors> trust;  // an HTTPS request's, once looked up
};

// The code for a handle that libcurl found no memory for.
uint32_t no_handle();

// Runs one transfer on `easy` (a fresh handle, or one of the pool). 0 with
// the response kept, or the code of a transfer that got no whole response.
// `whole` tells whether the reply was read to its end, which leaves the
// connection fit for another request.
uint32_t perform(const TransferRequest& request, CURL* easy, Response& response, bool& whole);

// One transfer on a handle of its own, closed with its connection.
uint32_t perform_once(const TransferRequest& request, Response& response);

// Hands the kept body over (appended to `text`) instead of copying it;
// returns the code of a read that failed.
uint32_t take_body(Response& response, std::string& text);

}  // namespace qlgate::net

#endif
