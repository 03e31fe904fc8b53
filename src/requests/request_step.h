// What every request step does once its body is built: the default port,
// the one exchange, and the reply or failure text.
#ifndef QLGATE32_REQUESTS_REQUEST_STEP_H
#define QLGATE32_REQUESTS_REQUEST_STEP_H

#include <cstdint>
#include <string>

#include "exchange.h"

namespace qlgate {

struct RequestOutcome {
    int32_t status = 0;  // 200, or the failure's result code
    std::string text;    // the gateway's reply, or the failure text
};

// Posts `body` to `path`, on `default_port` when the settings leave the port
// unset. The body is moved into the request, never copied.
RequestOutcome run_request_step(ConnectionSettings settings, int32_t default_port, const char* path,
                                std::string body);

}  // namespace qlgate

#endif
