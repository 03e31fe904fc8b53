// The trust anchors of the libcurl backend's TLS handshakes, read once per
// process and shared read-only by every handle.
#ifndef QLGATE32_PLATFORM_TRUST_STORE_CURL_H
#define QLGATE32_PLATFORM_TRUST_STORE_CURL_H

#include <curl/curl.h>

#include <string>

namespace qlgate::net {

// Gives a fresh easy handle its trust anchors: the ones libcurl would load
// itself (SSL_CERT_FILE or libcurl's bundle, SSL_CERT_DIR or libcurl's
// directory), from a store read once and read again when one of those
// changes on disk. When the shared store cannot be had, the handle loads
// them itself, as every handle did before. Only trust anchors are shared
// here; connections and TLS sessions are kept by the connection pool.
void set_trust_anchors(CURL* easy);

// What identifies the anchors that set_trust_anchors() gives a handle now
// (the sources and their state on disk): connections checked against other
// anchors are not to be reused. May throw std::bad_alloc.
std::string trust_anchor_identity();

}  // namespace qlgate::net

#endif
