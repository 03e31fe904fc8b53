// The library's internal operations, for the project's own tools (they link
// the static core; the shared library exports none of this).
#ifndef QLGATE32_INTERNAL_QLGATE_INTERNAL_H
#define QLGATE32_INTERNAL_QLGATE_INTERNAL_H

#include "account_requests.h"
#include "connectivity.h"
#include "exchange.h"
#include "reply_lines.h"
#include "status_texts.h"
#include "url_fetch.h"
#include "xmlrpc.h"

#endif
