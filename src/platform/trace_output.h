// What the exchange trace needs from the platform (one source file per
// platform): where the trace goes, appending a line, the ids that a line
// carries, and where a word about the trace itself goes.
#ifndef QLGATE32_PLATFORM_TRACE_OUTPUT_H
#define QLGATE32_PLATFORM_TRACE_OUTPUT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace qlgate::platform {

// The environment variable that names the trace file, and the one that lets
// message texts and recipient numbers into it.
constexpr char kTraceVariable[] = "QLGATE32_TRACE";
constexpr char kTraceContentVariable[] = "QLGATE32_TRACE_CONTENT";
// On Windows the user's setting beside the environment: HKEY_CURRENT_USER\<key>, value <name>.
constexpr char kTraceRegistryKey[] = "Software\\qlgate32";
constexpr char kTraceRegistryValue[] = "Trace";

// The trace file for this process: the environment variable, else (Windows)
// the user's registry value; empty for no trace.
std::string trace_file_setting();
// The content variable's value, empty when it is not set.
std::string trace_content_setting();

// Appends `line` to `file` (created when missing) with one write, so that
// lines of concurrent calls never interleave; false when the file could not
// be opened or written.
bool append_to_file(const std::string& file, std::string_view line) noexcept;

uint32_t current_process_id() noexcept;
uint32_t current_thread_id() noexcept;

// One line about the trace itself: standard error, or the debugger's output.
void report_trace_problem(const std::string& text) noexcept;

}  // namespace qlgate::platform

#endif
