// What the project's own tools (qlgate and qlgate-sim) use of the library's
// core, in one place: they link the static core, and the shared library
// exports none of this beyond the public header.
#ifndef QLGATE32_INTERNAL_TOOLS_API_H
#define QLGATE32_INTERNAL_TOOLS_API_H

#include "common/local_time.h"      // the gateway's local date and time texts
#include "common/text.h"            // record-field lengths
#include "interface/qlgate32.h"     // the records and the exports
#include "internal/connectivity.h"  // qlgate check
#include "internal/reply_lines.h"   // the status form and the report and inbox lines
#include "internal/status_texts.h"
#include "internal/xml_tree.h"  // the simulator reads XML-RPC calls with it
#include "internal/xmlrpc.h"    // qlgate senders
#include "platform/internet.h"  // the platform's error codes and access types
#include "requests/frame.h"     // the settings every export makes
#include "requests/result_messages.h"
#include "requests/send_batch.h"  // --dry-run: the bodies the exports would post
#include "requests/send_rules.h"
#include "requests/send_sms.h"
#include "transport/exchange.h"  // ConnectionSettings; the time-out setting (--timeout)
#include "transport/gateway_hosts.h"
#include "transport/protocol.h"  // paths, ports, statuses

#endif
