// The HTTP statuses that the exchange and the platform's backends act on.
#ifndef QLGATE32_COMMON_HTTP_STATUS_H
#define QLGATE32_COMMON_HTTP_STATUS_H

#include <cstdint>

namespace qlgate::http {

constexpr int32_t kStatusOk = 200;
constexpr int32_t kStatusProxyAuthRequired = 407;

}  // namespace qlgate::http

#endif
