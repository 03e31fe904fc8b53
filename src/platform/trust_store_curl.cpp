// The shared trust store. Parsing a system-sized CA bundle costs far more
// than the rest of a TLS call, so it is done once: the store is built from
// the places libcurl would read, keyed by their paths and modification
// times, and published through an atomic pointer. A call finds it without a
// lock; a call that finds it stale (first use, or the files changed) builds
// the next one, unless another thread is doing that already, in which case
// its handle loads its own anchors as before. Certificates that a look-up
// reads from the hashed directory are added to the store by OpenSSL under
// the store's own lock, as they are when handles share a store in libcurl.
#include "platform/trust_store_curl.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace qlgate::net {
namespace {

// The state of a place on disk, as it enters the anchors' identity: a file
// or directory changed in place or replaced shows as another identity. The
// fields go in as they are, not as text: this runs on every HTTPS call.
void append_stamp(std::string& identity, const std::string& path) {
    struct Stamp {
        long long seconds;
        long long nanoseconds;
        long long size;
        unsigned long long inode;
    } stamp{};
    struct stat info;
    const bool present = !path.empty() && stat(path.c_str(), &info) == 0;
    if (present) {
        stamp.seconds = static_cast<long long>(info.st_mtim.tv_sec);
        stamp.nanoseconds = static_cast<long long>(info.st_mtim.tv_nsec);
        stamp.size = static_cast<long long>(info.st_size);
        stamp.inode = static_cast<unsigned long long>(info.st_ino);
    }
    const std::size_t length = path.size();
    identity.append(reinterpret_cast<const char*>(&length), sizeof length);
    identity += path;
    identity += present ? '+' : '-';
    identity.append(reinterpret_cast<const char*>(&stamp), sizeof stamp);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

struct Sources {
    std::string file;
    std::string directory;
};

// The bundle and directory built into libcurl, read once from a handle of
// its own: a handle that was given its anchors reports those instead.
const Sources& built_in_sources() {
    // A probe that found no memory throws, and the next call tries again.
    static const Sources sources = [] {
        std::unique_ptr<CURL, void (*)(CURL*)> probe(curl_easy_init(), curl_easy_cleanup);
        if (!probe)
            throw std::bad_alloc();
        Sources found;
        char* path = nullptr;
        if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
            found.file = path;
        path = nullptr;
        if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &path) == CURLE_OK && path != nullptr)
            found.directory = path;
        return found;
    }();
    return sources;
}

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// The store as a handle would load it for itself: the file parsed whole (a
// bad or missing file fails, as it fails a handle), the hashed directory
// looked up by subject when a chain needs an issuer (a missing directory
// holds none). Reading every certificate of the directory up front would
// cost as much again as the file, on the first call of every process.
X509_STORE* build_store(const std::string& file, const std::string& directory) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store)
        return nullptr;
    if (!file.empty() && X509_STORE_load_file(store.get(), file.c_str()) != 1)
        return nullptr;
    if (!directory.empty() && X509_STORE_load_path(store.get(), directory.c_str()) != 1)
        return nullptr;
    // The flags libcurl sets on the store of a handle that loads its own.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store.release();
}

// One published store. Replaced entries are kept, never freed, since a
// handle on another thread may still be about to use one; the trust store
// changes rarely, so they stay few.
struct Entry {
    std::string identity;
    X509_STORE* store = nullptr;  // null: the sources could not be read
    const Entry* replaced = nullptr;
};

std::atomic<const Entry*> g_current{nullptr};
std::atomic<bool> g_building{false};

X509_STORE* shared_store(const std::string& file, const std::string& directory,
                         const std::string& identity) {
    const Entry* entry = g_current.load(std::memory_order_acquire);
    if (entry != nullptr && entry->identity == identity)
        return entry->store;
    bool idle = false;
    if (!g_building.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return nullptr;  // being built on another thread: load this handle's own
    entry = g_current.load(std::memory_order_acquire);
    if (entry == nullptr || entry->identity != identity) {
        auto* next = new (std::nothrow) Entry;
        if (next != nullptr) {
            try {
                next->identity = identity;
            } catch (const std::bad_alloc&) {
                delete next;
                g_building.store(false, std::memory_order_release);
                return nullptr;
            }
            next->store = build_store(file, directory);
            next->replaced = entry;
            g_current.store(next, std::memory_order_release);
            entry = next;
        }
    }
    g_building.store(false, std::memory_order_release);
    return entry != nullptr && entry->identity == identity ? entry->store : nullptr;
}

// The handle's context takes a reference to the shared store. libcurl then
// sets the two verify flags on it that build_store() gave it already, and
// reads nothing into it, since the handle names no file or directory.
CURLcode hand_over_store(CURL* /*easy*/, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// The store is an OpenSSL object, so only a libcurl built on OpenSSL can take it.
bool curl_uses_openssl() {
    static const bool openssl = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info != nullptr && info->ssl_version != nullptr &&
               std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
    }();
    return openssl;
}

void load_per_handle(CURL* easy) {
    // SSL_CERT_FILE and SSL_CERT_DIR name another trust store, as OpenSSL
    // programs allow.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
        curl_easy_setopt(easy, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
        curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
}

}  // namespace

TrustAnchors TrustAnchors::current() {
    TrustAnchors anchors;
    anchors.file_ = environment("SSL_CERT_FILE");
    anchors.directory_ = environment("SSL_CERT_DIR");
    if (anchors.file_.empty())
        anchors.file_ = built_in_sources().file;
    if (anchors.directory_.empty())
        anchors.directory_ = built_in_sources().directory;
    anchors.identity_.reserve(anchors.file_.size() + anchors.directory_.size() + 96);
    append_stamp(anchors.identity_, anchors.file_);
    append_stamp(anchors.identity_, anchors.directory_);
    return anchors;
}

void set_trust_anchors(CURL* easy, const TrustAnchors& anchors) {
    X509_STORE* store = curl_uses_openssl()
                            ? shared_store(anchors.file_, anchors.directory_, anchors.identity_)
                            : nullptr;
    if (store != nullptr &&
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, hand_over_store) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store) == CURLE_OK) {
        // Nothing for the handle to read itself.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        return;
    }
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    load_per_handle(easy);
}

}  // namespace qlgate::net
