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

namespace qlgate::net {
namespace {

// What identifies the store's contents on disk.
struct Stamp {
    bool present = false;
    long long seconds = 0;
    long nanoseconds = 0;
    long long size = 0;
    unsigned long long inode = 0;

    bool operator==(const Stamp& other) const {
        return present == other.present && seconds == other.seconds &&
               nanoseconds == other.nanoseconds && size == other.size && inode == other.inode;
    }
};

Stamp stamp_of(const std::string& path) {
    Stamp stamp;
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0)
        return stamp;
    stamp.present = true;
    stamp.seconds = static_cast<long long>(info.st_mtim.tv_sec);
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    stamp.size = static_cast<long long>(info.st_size);
    stamp.inode = static_cast<unsigned long long>(info.st_ino);
    return stamp;
}

struct Key {
    std::string file;
    Stamp file_stamp;
    std::string directory;
    Stamp directory_stamp;

    bool operator==(const Key& other) const {
        return file == other.file && file_stamp == other.file_stamp &&
               directory == other.directory && directory_stamp == other.directory_stamp;
    }
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The sources libcurl itself would use for this handle.
Key current_key(CURL* easy) {
    Key key;
    key.file = environment("SSL_CERT_FILE");
    key.directory = environment("SSL_CERT_DIR");
    char* built_in = nullptr;
    if (key.file.empty() && curl_easy_getinfo(easy, CURLINFO_CAINFO, &built_in) == CURLE_OK &&
        built_in != nullptr) {
        key.file = built_in;
    }
    built_in = nullptr;
    if (key.directory.empty() && curl_easy_getinfo(easy, CURLINFO_CAPATH, &built_in) == CURLE_OK &&
        built_in != nullptr) {
        key.directory = built_in;
    }
    key.file_stamp = stamp_of(key.file);
    key.directory_stamp = stamp_of(key.directory);
    return key;
}

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// The store as a handle would load it for itself: the file parsed whole (a
// bad or missing file fails, as it fails a handle), the hashed directory
// looked up by subject when a chain needs an issuer (a missing directory
// holds none). Reading every certificate of the directory up front would
// cost as much again as the file, on the first call of every process.
X509_STORE* build_store(const Key& key) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store)
        return nullptr;
    if (!key.file.empty() && X509_STORE_load_file(store.get(), key.file.c_str()) != 1)
        return nullptr;
    if (!key.directory.empty() && X509_STORE_load_path(store.get(), key.directory.c_str()) != 1)
        return nullptr;
    // The flags libcurl sets on the store of a handle that loads its own.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store.release();
}

// One published store. Replaced entries are kept, never freed, since a
// handle on another thread may still be about to use one; the trust store
// changes rarely, so they stay few.
struct Entry {
    Key key;
    X509_STORE* store = nullptr;  // null: the sources could not be read
    const Entry* replaced = nullptr;
};

std::atomic<const Entry*> g_current{nullptr};
std::atomic<bool> g_building{false};

X509_STORE* shared_store(CURL* easy) {
    const Key key = current_key(easy);
    const Entry* entry = g_current.load(std::memory_order_acquire);
    if (entry != nullptr && entry->key == key)
        return entry->store;
    bool idle = false;
    if (!g_building.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return nullptr;  // being built on another thread: load this handle's own
    entry = g_current.load(std::memory_order_acquire);
    if (entry == nullptr || !(entry->key == key)) {
        auto* next = new (std::nothrow) Entry;
        if (next != nullptr) {
            next->key = key;
            next->store = build_store(key);
            next->replaced = entry;
            g_current.store(next, std::memory_order_release);
            entry = next;
        }
    }
    g_building.store(false, std::memory_order_release);
    return entry != nullptr && entry->key == key ? entry->store : nullptr;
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

void set_trust_anchors(CURL* easy) {
    X509_STORE* store = curl_uses_openssl() ? shared_store(easy) : nullptr;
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
