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

// Posts `body` to `path`, on `default_port` when the settings leave the port
// unset. The body is moved into the request, never copied.
bool post_with_default_port(ConnectionSettings settings, int32_t default_port, const char* path,
                            SecretText body, ExchangeReply& reply);

// post_with_default_port, then `text` is the gateway's reply or the failure
// text. Returns 200, or the failure's result code.
int32_t post_for_code_and_text(ConnectionSettings settings, int32_t default_port, const char* path,
                               SecretText body, std::string& text);

}  // namespace qlgate

#endif
