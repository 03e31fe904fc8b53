// Checks that every request export must pass in the same way: where it
// sends, what it hands back, how a failed exchange reads. Each export's own
// test program runs them with a call of that export.
#ifndef QLGATE32_TESTS_REQUEST_CHECKS_H
#define QLGATE32_TESTS_REQUEST_CHECKS_H

#include <functional>
#include <string>

#include "interface/qlgate32.h"
#include "support/records.h"
#include "support/test_ca.h"

namespace qlgate::test {

// The loopback address on which these programs bind the gateway's fixed
// ports (5567, 443): kRequestsAddress, or the one QLGATE32_TEST_ADDRESS names, so
// that ctest can run programs on different addresses at once (those on one
// address take turns).
const char* requests_address();

// A certificate of the shared test CA for requests_address().
const TlsFiles& requests_tls();

// A port on kRequestsAddress on which nothing listens.
int closed_port();

// The two forms of a failed exchange's text.
std::string failure_text(int code);
std::string failure_text(int code, int status);

// Calls one export with the given records (its own record captured).
using ExportCall = std::function<SMSAPI_BOOL(Records&)>;

// How the export puts its text into the caller's buffer.
enum class BufferRule {
    kFrame,  // buffer_size kept on success; untouched buffer when too small
    kInbox,  // buffer_size = length + 1 always; a note when too small
};

// Port -1 goes to 5567, a given port is used, HTTPS goes to 443 whatever the
// port; always a POST of the form type to `path`, and the reply (whatever
// bytes it holds) comes back unchanged with 200 and true.
void expect_routes_and_passes_reply(const ExportCall& call, const std::string& path,
                                    BufferRule rule);

// A reply of buffer_size - 1 bytes fits, one of buffer_size does not.
void expect_buffer_boundary(const ExportCall& call, BufferRule rule);

// Unreachable gateway, HTTP 500, a body cut off after 200, and a failure
// text too long for the buffer.
void expect_failed_exchanges(const ExportCall& call, BufferRule rule);

}  // namespace qlgate::test

#endif
