// The delivery report query.
#ifndef QLGATE32_REQUESTS_REPORT_H
#define QLGATE32_REQUESTS_REPORT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/exchange.h"

namespace qlgate {

// Asks for the report of submission `batch_id`; returns 200 with the
// gateway's reply in `text`, or a failed exchange's result code with its
// failure text.
int32_t request_delivery_report(ConnectionSettings settings, std::string_view username,
                                std::string_view password, int32_t batch_id, std::string& text);

}  // namespace qlgate

#endif
