// The trace of every exchange, off unless a file is named for it: one line
// per exchange with where it went, its form fields (passwords masked; message
// texts and recipient numbers reduced unless content is asked for), what came
// back, how long it took and its result. A trace problem never fails a call.
#ifndef QLGATE32_INTERNAL_TRACE_H
#define QLGATE32_INTERNAL_TRACE_H

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "transport/exchange_reply.h"

namespace qlgate::trace {

// Watches one exchange from its start to its end. `sending()` marks the
// moment the request is handed to the network (from then on the gateway may
// have it); the destructor writes the line when tracing is on.
class ExchangeTrace {
  public:
    // `route` is the exchange's own decision, which the line records as it is.
    ExchangeTrace(const net::Route& route, const FormRequest& request,
                  const ExchangeReply& reply) noexcept;
    ~ExchangeTrace();
    ExchangeTrace(const ExchangeTrace&) = delete;
    ExchangeTrace& operator=(const ExchangeTrace&) = delete;

    void sending() noexcept;

  private:
    const net::Route& route_;
    const FormRequest& request_;
    const ExchangeReply& reply_;
    const bool on_;
    std::chrono::steady_clock::time_point start_;
};

// What one line says (the pieces that do not come from the platform).
struct ExchangeRecord {
    int64_t unix_ms = 0;  // wall-clock time of the exchange's start
    uint32_t process_id = 0;
    uint32_t thread_id = 0;
    std::string_view export_name;  // the export that made the exchange; empty for none
    const net::Route* route = nullptr;
    const FormRequest* request = nullptr;
    const ExchangeReply* reply = nullptr;
    bool succeeded = false;
    int64_t elapsed_ms = 0;
    std::string_view account_password;  // the "password" field's value as the request put it in
    std::string_view login_password;    // the same for "login_password"
    bool content = false;               // message texts and numbers as they are
};

// The line of one exchange, ended by a line feed.
std::string format_line(const ExchangeRecord& record);

namespace testing {
// Reads the trace settings again (they are read once per process otherwise).
void reload_settings();
}  // namespace testing

}  // namespace qlgate::trace

#endif
