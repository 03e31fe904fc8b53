// libcurl's failures as the platform codes of the internet seam.
#ifndef QLGATE32_PLATFORM_ERROR_MAP_CURL_H
#define QLGATE32_PLATFORM_ERROR_MAP_CURL_H

#include <curl/curl.h>

#include <cstdint>

namespace qlgate::net {

// The code of a transfer on `easy` that failed with `code`. `response_whole`:
// the final response's header block had arrived. Before that, what libcurl
// reports as an unknown protocol (no status line, HTTP/0.9, a status that is
// no number of three digits) or as out of memory without an allocation
// having failed (one header line over its limit) is, once a peer answered, a
// reply that is not HTTP. Memory that really ran out stays that.
uint32_t platform_error(CURLcode code, CURL* easy, bool response_whole);

}  // namespace qlgate::net

#endif
