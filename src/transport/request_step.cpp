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

bool post_for_reply(ConnectionSettings settings, int32_t default_port, const FormRequest& request,
                    ExchangeReply& reply) {
    if (settings.server_port == protocol::kUnsetPort)
        settings.server_port = default_port;
    return post_form(settings, request, reply);
}

int32_t post_for_result_code(ConnectionSettings settings, int32_t default_port,
                             const FormRequest& request, std::string& text) {
    ExchangeReply reply;
    if (post_for_reply(std::move(settings), default_port, request, reply)) {
        text = std::move(reply.text);
        return reply.http_status;
    }
    ExchangeFailure failure = report_exchange_failure(reply);
    text = std::move(failure.text);
    return failure.result_code;
}

}  // namespace qlgate
