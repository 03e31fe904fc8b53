// The shared trust store on bare libcurl handles: a CA in the hashed
// directory that SSL_CERT_DIR names is found when a chain needs it, and one
// added there later is found by the next call.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/trust_store_curl.h"
#include "support/test_ca.h"

namespace qlgate::net {
namespace {

// Puts a CA certificate into a hashed directory under the name OpenSSL looks
// for ("1a2b3c4d.0", or .1 and on for another CA of the same subject, as
// every test CA has).
void add_to_directory(const std::string& directory, const std::string& ca_file) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(ca_file.c_str(), "r"), std::fclose);
    ASSERT_TRUE(in);
    std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(in.get(), nullptr, nullptr, nullptr),
                                                X509_free);
    ASSERT_TRUE(cert);
    for (int suffix = 0;; ++suffix) {
        char name[32];
        std::snprintf(name, sizeof name, "/%08lx.%d", X509_subject_name_hash(cert.get()), suffix);
        if (!std::filesystem::exists(directory + name)) {
            std::filesystem::copy_file(ca_file, directory + name);
            return;
        }
    }
}

class TempDirectory {
  public:
    TempDirectory() {
        char pattern[] = "/tmp/qlgate32-trust-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

class TlsServer {
  public:
    explicit TlsServer(const test::TlsFiles& files)
        : server_(files.cert_file.c_str(), files.key_file.c_str()) {
        server_.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secure", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TlsServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

CURLcode fetch(const std::string& url) {
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        easy.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    set_trust_anchors(easy.get(), TrustAnchors::current());
    return curl_easy_perform(easy.get());
}

TEST(TrustStore, FindsCertificatesOfTheHashedDirectoryWhenNeeded) {
    const std::string saved_file = std::getenv("SSL_CERT_FILE");
    TempDirectory other_place;
    TempDirectory directory;
    test::TestCa other(other_place.path());
    test::TestCa& ca = test::shared_ca();
    TlsServer server(ca.valid());
    TlsServer other_server(other.valid());
    // The file holds neither CA (the system's bundle); the directory only the
    // shared one.
    setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
    add_to_directory(directory.path(), ca.ca_file());
    setenv("SSL_CERT_DIR", directory.path().c_str(), 1);

    EXPECT_EQ(fetch(server.url()), CURLE_OK);
    EXPECT_EQ(fetch(other_server.url()), CURLE_PEER_FAILED_VERIFICATION);
    // Added to the directory: the next call finds it.
    add_to_directory(directory.path(), other.ca_file());
    EXPECT_EQ(fetch(other_server.url()), CURLE_OK);
    EXPECT_EQ(fetch(server.url()), CURLE_OK);

    unsetenv("SSL_CERT_DIR");
    setenv("SSL_CERT_FILE", saved_file.c_str(), 1);
    EXPECT_EQ(fetch(server.url()), CURLE_OK);
    EXPECT_EQ(fetch(other_server.url()), CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace
}  // namespace qlgate::net
