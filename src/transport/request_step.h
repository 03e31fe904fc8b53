// What every request step does once its body is built: the default port,
// the one exchange, and the reply or failure text.
#ifndef QLGATE32_TRANSPORT_REQUEST_STEP_H
#define QLGATE32_TRANSPORT_REQUEST_STEP_H

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/exchange.h"

namespace qlgate {

// "username=%s&password=%s": the account as the gateway's forms take it,
// inserted as it stands (callers own these fields).
SecretText account_form(std::string_view username, std::string_view password);

// Posts `request`, on `default_port` when the settings leave the port unset.
// True exactly when the status was 200 and the whole body is in reply.text.
bool post_for_reply(ConnectionSettings settings, int32_t default_port, const FormRequest& request,
                    ExchangeReply& reply);

// post_for_reply, then `text` is the gateway's reply or the failure text.
// Returns the result code: 200, or the failure's.
int32_t post_for_result_code(ConnectionSettings settings, int32_t default_port,
                             const FormRequest& request, std::string& text);

}  // namespace qlgate

#endif
