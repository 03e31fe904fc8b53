/*
 * Turns a failed curl transfer into one WinINet-valued code in two stages. A first test picks out
 * replies that are not HTTP, because curl reports them under codes that also have another meaning;
 * a switch then maps the remaining codes. Both helpers read what the handle recorded about its
 * last transfer, so the mapping has to run before another transfer starts on it.
 */
#include "platform/error_map_curl.h"

#include "platform/internet.h"
#include "platform/wiping_memory_curl.h"

namespace qlgate::net {
namespace {

// Whether the transfer reached a peer that answered something.
bool reached_peer(CURL* easy) {
    // A reused connection counts no new connects, so the peer's address is the second sign; both
    // start empty in case curl_easy_getinfo fails.
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    char* address = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &address);
    return connects > 0 || (address != nullptr && *address != '\0');
}

uint32_t certificate_error(CURL* easy) {
    long verify = 0;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    // OpenSSL: 9 not yet valid, 10 expired, 62 and 64 a name or address
    // mismatch; 0 or 1 (as libcurl records it) when the chain was fine and
    // libcurl's own name check failed.
    if (verify == 9 || verify == 10)
        return kErrorInternetCertDateInvalid;
    if (verify == 0 || verify == 1 || verify == 62 || verify == 64)
        return kErrorInternetCertNameInvalid;
    // Other chain failures end here, such as 20, an issuer that was not found.
    return kErrorInternetInvalidCa;
}

}  // namespace

uint32_t platform_error(CURLcode code, CURL* easy, bool response_whole) {
    const bool not_http = code == CURLE_UNSUPPORTED_PROTOCOL ||
                          (code == CURLE_OUT_OF_MEMORY && !curl_memory::ran_out());
    // A scheme refused before any connection fails this test and becomes 12006 below; the same
    // curl code after a garbled status line becomes 12152.
    if (!response_whole && not_http && reached_peer(easy))
        return kErrorHttpInvalidServerResponse;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kErrorInternetNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return kErrorInternetCannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return kErrorInternetTimeout;
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_ERROR:
            return kErrorInternetConnectionAborted;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_FAIL_REWIND:  // a re-send that the body refused
            return kErrorInternetConnectionReset;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return kErrorHttpInvalidServerResponse;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return kErrorInternetUnrecognizedScheme;
        case CURLE_URL_MALFORMAT:
            return kErrorInternetInvalidUrl;
        case CURLE_OUT_OF_MEMORY:
            return kErrorOutOfMemory;
        case CURLE_PEER_FAILED_VERIFICATION:
            return certificate_error(easy);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            return kErrorInternetSecureFailure;
        // CURLE_OK would land here too, so call this only for a failed transfer.
        default:
            return kErrorInternetInternal;
    }
}

}  // namespace qlgate::net
