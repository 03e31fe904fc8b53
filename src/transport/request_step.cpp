/*
 * Builds the account part of a form and posts a finished body, filling in a request's own port
 * when the settings name none. A post runs from post_for_code_and_text through
 * post_with_default_port into post_form, and a failed exchange comes back up as a result code with
 * its text.
 */
#include "transport/request_step.h"

#include <utility>

#include "transport/protocol.h"

namespace qlgate {

SecretText account_form(std::string_view username, std::string_view password) {
    SecretText form;
    form.reserve(sizeof "username=&password=" + username.size() + password.size());
    form += "username=";
    form += username;
    form += "&password=";
    form += password;
    return form;
}

bool post_with_default_port(ConnectionSettings settings, int32_t default_port, const char* path,
                            SecretText body, ExchangeReply& reply) {
    // The settings are a private copy, so the port filled in here does not stick in the caller's
    // settings.
    if (settings.server_port == protocol::kUnsetPort)
        settings.server_port = default_port;
    return post_form(settings, FormRequest{std::move(body), path}, reply);
}

int32_t post_for_code_and_text(ConnectionSettings settings, int32_t default_port, const char* path,
                               SecretText body, std::string& text) {
    ExchangeReply reply;
    if (post_with_default_port(std::move(settings), default_port, path, std::move(body), reply)) {
        text = std::move(reply.text);
        return reply.http_status;
    }
    ExchangeFailure failure = report_exchange_failure(reply);
    text = std::move(failure.text);
    return failure.result_code;
}

}  // namespace qlgate
