# The library's sources, relative to src/ (read by src/CMakeLists.txt and by
# the fuzz build, which brings its own internet backend).
set(QLGATE32_SOURCES
    common/local_time.cpp
    common/secret.cpp
    interface/defaults.cpp
    interface/stop_dup_id.cpp
    internal/account_requests.cpp
    internal/call_progress.cpp
    internal/connectivity.cpp
    internal/reply_lines.cpp
    internal/status_texts.cpp
    internal/trace.cpp
    internal/xml_tree.cpp
    internal/xmlrpc.cpp
    platform/tick_count.cpp
    requests/credits.cpp
    requests/frame.cpp
    requests/inbox.cpp
    requests/report.cpp
    requests/send_batch.cpp
    requests/send_rules.cpp
    requests/send_sms.cpp
    transport/exchange.cpp
    transport/request_step.cpp
    transport/url_encode.cpp
    transport/url_fetch.cpp)

# What differs between platforms lives in platform/, one file per platform
# behind one header per concern; only one platform's files are compiled.
set(QLGATE32_WINDOWS_SOURCES
    platform/connected_state_windows.cpp
    platform/internet_wininet.cpp
    platform/local_time_windows.cpp
    platform/progress_sink_windows.cpp
    platform/tick_count_windows.cpp
    platform/trace_output_windows.cpp)
set(QLGATE32_POSIX_SOURCES
    platform/connected_state_posix.cpp
    platform/local_time_posix.cpp
    platform/progress_sink_posix.cpp
    platform/tick_count_posix.cpp
    platform/trace_output_posix.cpp)
# The internet backend on Linux: libcurl, one concern a file (the wiping
# allocator, the error map, the transfer, the request body's re-send guard,
# the process's pool of idle connections and its shared trust store, the URL
# fetch).
set(QLGATE32_POSIX_INTERNET_SOURCES
    platform/connection_pool_curl.cpp
    platform/error_map_curl.cpp
    platform/internet_curl.cpp
    platform/request_body_curl.cpp
    platform/transfer_curl.cpp
    platform/trust_store_curl.cpp
    platform/url_fetch_curl.cpp
    platform/wiping_memory_curl.cpp)
