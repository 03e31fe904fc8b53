// The trust anchors of the libcurl backend's TLS handshakes, read once per
// process and shared read-only by every handle.
#ifndef QLGATE32_PLATFORM_TRUST_STORE_CURL_H
#define QLGATE32_PLATFORM_TRUST_STORE_CURL_H

#include <curl/curl.h>

#include <string>

namespace qlgate::net {

// The trust anchors in effect now: the places libcurl itself would read
// (SSL_CERT_FILE or libcurl's bundle, SSL_CERT_DIR or libcurl's directory)
// and their state on disk, looked at once per call.
class TrustAnchors {
  public:
    // May throw std::bad_alloc.
    static TrustAnchors current();

    // What identifies these anchors: connections checked against other
    // anchors are not to be reused.
    const std::string& identity() const { return identity_; }

  private:
    friend void set_trust_anchors(CURL* easy, const TrustAnchors& anchors);
    std::string file_;
    std::string directory_;
    std::string identity_;
};

// Gives an easy handle the anchors, from a store read once and read
// again when one of their places changes on disk. When the shared store
// cannot be had, the handle loads them itself, as every handle did before.
// Only trust anchors are shared here; connections and TLS sessions are kept
// by the connection pool.
void set_trust_anchors(CURL* easy, const TrustAnchors& anchors);

}  // namespace qlgate::net

#endif
