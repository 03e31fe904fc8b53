/*
 * Sends one finished form and returns a single outcome either way: the reply's status and text
 * when post_form succeeds, else the code and text that report_exchange_failure draws from the same
 * reply.
 */
#include "request_step.h"

#include <utility>

#include "protocol.h"

namespace qlgate {

RequestOutcome run_request_step(ConnectionSettings settings, int32_t default_port, const char* path,
                                std::string body) {
    // Changes only this function's own copy of the settings.
    if (settings.server_port == protocol::kUnsetPort)
        settings.server_port = default_port;
    FormRequest request{std::move(body), path};
    ExchangeReply reply;
    RequestOutcome outcome;
    if (post_form(settings, request, reply)) {
        outcome.status = reply.http_status;
        outcome.text = std::move(reply.text);
        return outcome;
    }
    ExchangeFailure failure = report_exchange_failure(reply);
    outcome.status = failure.result_code;
    outcome.text = std::move(failure.text);
    return outcome;
}

}  // namespace qlgate
