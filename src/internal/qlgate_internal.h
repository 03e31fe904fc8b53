// The library's internal operations, for the project's own tools (they link
// the static core; the shared library exports none of this).
#ifndef QLGATE32_INTERNAL_QLGATE_INTERNAL_H
#define QLGATE32_INTERNAL_QLGATE_INTERNAL_H

#include "internal/account_requests.h"
#include "internal/connectivity.h"
#include "internal/reply_lines.h"
#include "internal/status_texts.h"
#include "internal/xmlrpc.h"
#include "transport/exchange.h"
#include "transport/url_fetch.h"

#endif
