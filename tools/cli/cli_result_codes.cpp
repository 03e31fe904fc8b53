// The result codes of failed calls, in words for the messages.
#include "cli/cli_run.h"

namespace qlcli {

// Puts the number a failed call leaves behind into words for error messages. Run::exchange_failed
// first asks is_http_status whether the code is an answer over HTTP. If so, http_reason gives its
// phrase, otherwise describe_code explains why no answer came. A status without a phrase here
// yields a null pointer, so a caller has to test for it before building a string. The functions
// share no state.
const char* http_reason(int32_t status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return nullptr;
    }
}

// The one code taken out lies inside the range; without the exclusion a local proxy setting error
// would be shown as an HTTP answer from the gateway.
bool is_http_status(int32_t code) {
    return code >= 100 && code < 600 && code != SMSAPI_ERR_PROXY_TOO_LONG;
}

std::string describe_code(int32_t code) {
    namespace net = qlgate::net;
    // The cast brings signed library codes and the platform's constants to one type. A negative
    // code wraps alike here and in its case label, so -1 becomes 4294967295 on both sides and
    // still matches.
    switch (static_cast<uint32_t>(code)) {
        case static_cast<uint32_t>(SMSAPI_ERR_PROXY_TOO_LONG):
            return "the proxy host or its credentials are too long";
        case static_cast<uint32_t>(qlgate::protocol::kErrorNoExchange):
            return "the exchange failed";
        case net::kErrorInternetTimeout:
            return "no answer in time (time-out)";
        case net::kErrorInternetNameNotResolved:
            return "the host name could not be resolved";
        case net::kErrorInternetCannotConnect:
            return "cannot connect (nothing listens there, or a firewall refuses)";
        case net::kErrorInternetConnectionAborted:
        case net::kErrorInternetConnectionReset:
            return "the connection broke off";
        case net::kErrorInternetCertDateInvalid:
            return "the server's certificate is expired or not yet valid";
        case net::kErrorInternetCertNameInvalid:
            return "the server's certificate is for another host name";
        case net::kErrorInternetInvalidCa:
            return "the server's certificate is not signed by a trusted authority";
        case net::kErrorHttpInvalidServerResponse:
            return "the answer is not HTTP";
        case net::kErrorInternetSecureFailure:
            return "TLS failed";
        default:
            // Prints the signed code, not the cast one, so it agrees with the result code the
            // caller appends.
            return "platform error " + std::to_string(code);
    }
}

}  // namespace qlcli
