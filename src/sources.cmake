# The library's sources, relative to src/ (read by src/CMakeLists.txt and by
# the fuzz build, which brings its own internet backend): what the exports
# reach, and nothing else.
set(QLGATE32_SOURCES
    common/secret.cpp
    interface/defaults.cpp
    interface/stop_dup_id.cpp
    platform/tick_count.cpp
    requests/credits.cpp
    requests/frame.cpp
    requests/gateway_time.cpp
    requests/inbox.cpp
    requests/report.cpp
    requests/send_batch.cpp
    requests/send_rules.cpp
    requests/send_sms.cpp
    transport/call_progress.cpp
    transport/exchange.cpp
    transport/exchange_reply.cpp
    transport/request_step.cpp
    transport/trace.cpp
    transport/url_encode.cpp)

# The requests and diagnostics that no export reaches, in a static library of
# their own for the tools, the tests and the fuzz targets; the shipped
# libraries do not carry them.
set(QLGATE32_UNEXPORTED_SOURCES
    unexported/account_requests.cpp
    unexported/connectivity.cpp
    unexported/reply_lines.cpp
    unexported/status_texts.cpp
    unexported/url_fetch.cpp
    unexported/xml_tree.cpp
    unexported/xmlrpc.cpp)

# What differs between platforms lives in platform/, one file per platform
# behind one header per concern; only one platform's files are compiled.
set(QLGATE32_WINDOWS_SOURCES
    platform/connected_state_windows.cpp
    platform/internet_wininet.cpp
    platform/local_time_windows.cpp
    platform/request_wininet.cpp
    platform/tick_count_windows.cpp
    platform/trace_output_windows.cpp)
set(QLGATE32_POSIX_SOURCES
    platform/connected_state_posix.cpp
    platform/local_time_posix.cpp
    platform/tick_count_posix.cpp
    platform/trace_output_posix.cpp)
# The internet backend on Linux: libcurl, one concern a file (the wiping
# allocator, the error map, the transfer, the request body's re-send guard,
# the process's pool of idle connections and its shared trust store).
set(QLGATE32_POSIX_INTERNET_SOURCES
    platform/connection_pool_curl.cpp
    platform/error_map_curl.cpp
    platform/internet_curl.cpp
    platform/request_body_curl.cpp
    platform/transfer_curl.cpp
    platform/trust_store_curl.cpp
    platform/wiping_memory_curl.cpp)
# The platform files that only the unexported library uses, per platform.
set(QLGATE32_UNEXPORTED_WINDOWS_SOURCES
    platform/progress_sink_windows.cpp
    platform/url_fetch_wininet.cpp)
set(QLGATE32_UNEXPORTED_POSIX_SOURCES
    platform/progress_sink_posix.cpp)
# The URL fetch over libcurl, apart like the rest of the libcurl backend (the
# fuzz build brings its own).
set(QLGATE32_UNEXPORTED_POSIX_INTERNET_SOURCES
    platform/url_fetch_curl.cpp)
