// libcurl's allocations, wiped when released (a block that must grow moves,
// and its old place is wiped too). They also tell a real allocation failure
// from what libcurl reports as one (a header line over its limit).
#ifndef QLGATE32_PLATFORM_WIPING_MEMORY_CURL_H
#define QLGATE32_PLATFORM_WIPING_MEMORY_CURL_H

namespace qlgate::net::curl_memory {

// Sets libcurl up with these allocators, once per process, before the first
// handle is made. A host program that set libcurl up first keeps its own.
void install();

// Whether libcurl allocates through these at all: its copies of a body and
// of the proxy credentials are then wiped before they are freed.
bool in_use();

// A transfer starts on this thread: no allocation of it has failed yet.
void start_transfer();

// An allocation failed on this thread since its transfer started.
bool failed();

// libcurl ran out of memory in this transfer, as far as can be told: with
// our allocator a failed allocation was seen; without it there is no telling.
bool ran_out();

}  // namespace qlgate::net::curl_memory

#endif
