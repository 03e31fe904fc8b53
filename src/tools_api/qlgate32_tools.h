// What the project's own tools (qlgate and qlgate-sim) use of the core, in
// one place: the library's own operations beside the exports, and the
// unexported requests. The tools link the static libraries; the shipped
// libraries export none of this beyond the public header. The tools' build
// sees only this header, the public one and the headers these reach.
#ifndef QLGATE32_TOOLS_API_QLGATE32_TOOLS_H
#define QLGATE32_TOOLS_API_QLGATE32_TOOLS_H

#include "common/secret.h"  // SecretText, the string that wipes what it held
#include "common/text.h"    // record-field lengths
#include "interface/qlgate32.h"
#include "platform/internet.h"      // the platform's error codes and access types
#include "platform/trace_output.h"  // the trace's setting (--trace)
#include "requests/frame.h"         // the settings every export makes
#include "requests/gateway_time.h"  // the gateway's local date and time texts
#include "requests/result_messages.h"
#include "requests/send_batch.h"  // --dry-run: the bodies the exports would post
#include "requests/send_rules.h"
#include "requests/send_sms.h"
#include "transport/exchange.h"  // ConnectionSettings; the time-out setting (--timeout)
#include "transport/gateway_hosts.h"
#include "transport/protocol.h"       // paths, ports, statuses
#include "unexported/connectivity.h"  // qlgate check
#include "unexported/reply_lines.h"   // the status form and the report and inbox lines
#include "unexported/status_texts.h"  // the texts of the gateway's status codes
#include "unexported/xml_tree.h"      // the simulator reads XML-RPC calls with it
#include "unexported/xmlrpc.h"        // qlgate senders

#endif
