// A throw-away certificate authority for the TLS tests, made with the
// OpenSSL C API: EC P-256 keys, SAN extensions, PEM files in a directory.
#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace qlgate::test {
namespace {

// Makes a small certificate authority with OpenSSL and has it sign server certificates for TLS
// tests. The deleters tie each OpenSSL object and file to a unique_ptr, so a failure thrown
// halfway through still frees what was made. A certificate is filled in by new_cert, given its
// issuer and extensions, signed last and then written as PEM. The CA key stays in memory in Impl,
// which also holds the serial counter and the list of files to delete. shared_ca builds one such
// authority per process on first use.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct X509ExtDeleter {
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Cert = std::unique_ptr<X509, X509Deleter>;
using Ext = std::unique_ptr<X509_EXTENSION, X509ExtDeleter>;
using File = std::unique_ptr<std::FILE, FileCloser>;

// Failures surface as exceptions, so a half-made certificate never gets returned to a test.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test CA: " + what);
}

Pkey make_key() {
    Pkey key(EVP_EC_gen("P-256"));
    if (!key)
        fail("key generation failed");
    return key;
}

// The context tells OpenSSL where to look values up: "hash" is computed from the public key of
// cert, and "keyid:always" copies the key identifier of issuer. Both must therefore be in place
// before the call. X509_add_ext stores a copy, so Ext still frees its own; -1 appends at the end.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        fail("extension " + value);
}

void set_name(X509* cert, const std::string& common_name) {
    // This pointer belongs to the certificate: the entries are added in place and it must not be
    // freed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("qlgate32 tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
}

// Leaves the certificate unsigned and without an issuer; the caller sets both. The two times are
// offsets in seconds from now, so -3600 means an hour ago. The certificate takes its own reference
// to the key, and the caller keeps its own.
Cert new_cert(EVP_PKEY* key, long serial, const std::string& common_name, long not_before_s,
              long not_after_s) {
    Cert cert(X509_new());
    if (!cert)
        fail("X509_new failed");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before_s);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after_s);
    X509_set_pubkey(cert.get(), key);
    set_name(cert.get(), common_name);
    return cert;
}

// Writes one object per file: the certificate when cert is given, otherwise the private key,
// unencrypted because no cipher is passed. An existing file is overwritten.
void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
    File file(std::fopen(path.c_str(), "w"));
    if (!file)
        fail("cannot write " + path);
    bool ok = cert != nullptr ? PEM_write_X509(file.get(), cert) == 1
                              : PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr,
                                                     nullptr) == 1;
    if (!ok)
        fail("PEM write failed for " + path);
}

}  // namespace

struct TestCa::Impl {
    std::string directory;
    std::string ca_file;
    Pkey key;
    Cert cert;
    // The CA's own certificate has serial 1, so issued ones start at 2 and stay distinct within
    // this CA.
    long next_serial = 2;
    std::vector<std::string> written;
    // Held for the whole of issue(), which changes next_serial and written.
    std::mutex mutex;
};

// Builds a self-signed root: subject and issuer are the same name, and it is signed with its own
// key. It is valid from an hour ago for 7 * 24 * 3600 = 604800 seconds, a week from now. The
// directory must already exist.
TestCa::TestCa(const std::string& directory) : impl_(std::make_unique<Impl>()) {
    impl_->directory = directory;
    impl_->ca_file = directory + "/ca.pem";
    impl_->key = make_key();
    impl_->cert = new_cert(impl_->key.get(), 1, "qlgate32 test CA", -3600, 7L * 24 * 3600);
    X509* ca = impl_->cert.get();
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Has to come before the authority key identifier: this certificate is its own issuer, so the
    // next call reads the identifier added here.
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    add_extension(ca, ca, NID_authority_key_identifier, "keyid:always");
    // The signature covers the names, dates and extensions, so nothing may be changed after this
    // step.
    if (X509_sign(ca, impl_->key.get(), EVP_sha256()) == 0)
        fail("CA signing failed");
    write_pem(impl_->ca_file, ca, nullptr);
    impl_->written.push_back(impl_->ca_file);
}

// Deletes just the files it wrote and leaves the directory. Errors are swallowed, since a file may
// already be gone.
TestCa::~TestCa() {
    std::error_code ignored;
    for (const std::string& path : impl_->written)
        std::filesystem::remove(path, ignored);
}

const std::string& TestCa::ca_file() const {
    return impl_->ca_file;
}

// The name becomes the file name of both PEM files, so issuing the same name again replaces the
// earlier pair.
TlsFiles TestCa::issue(const std::string& name, const std::vector<std::string>& dns_names,
                       const std::vector<std::string>& ip_addresses, long not_before_s,
                       long not_after_s) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Pkey key = make_key();
    std::string common_name = dns_names.empty() ? name : dns_names.front();
    Cert cert = new_cert(key.get(), impl_->next_serial++, common_name, not_before_s, not_after_s);
    X509* ca = impl_->cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));

    std::string san;
    for (const std::string& dns : dns_names)
        san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    for (const std::string& ip : ip_addresses)
        san += (san.empty() ? "IP:" : ",IP:") + ip;
    add_extension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), ca, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
    if (!san.empty())
        add_extension(cert.get(), ca, NID_subject_alt_name, san);
    if (X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) == 0)
        fail("signing " + name);

    TlsFiles files{impl_->directory + "/" + name + ".crt", impl_->directory + "/" + name + ".key"};
    write_pem(files.cert_file, cert.get(), nullptr);
    write_pem(files.key_file, nullptr, key.get());
    impl_->written.push_back(files.cert_file);
    impl_->written.push_back(files.key_file);
    return files;
}

TlsFiles TestCa::valid() {
    return issue("valid", {"localhost"}, {"127.0.0.1", "127.0.0.2", "127.0.0.6"}, -3600, 24 * 3600);
}

// The window runs from three days ago to one day ago, so the dates are the only difference from
// valid().
TlsFiles TestCa::expired() {
    return issue("expired", {"localhost"}, {"127.0.0.1", "127.0.0.2", "127.0.0.6"}, -3 * 24 * 3600,
                 -24 * 3600);
}

// The dates are good and the signer is the same CA, which leaves the name as the reason to refuse
// it.
TlsFiles TestCa::wrong_host() {
    return issue("wrong_host", {"elsewhere.invalid"}, {}, -3600, 24 * 3600);
}

namespace {

// The process's CA in its own temporary directory, removed at exit.
struct SharedCa {
    std::string directory;
    std::unique_ptr<TestCa> ca;

    SharedCa() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qlgate32-ca-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated
        // copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr)
            fail("mkdtemp failed");
        directory = buffer.data();
        ca = std::make_unique<TestCa>(directory);
    }
    ~SharedCa() {
        // Lets the CA delete its files while the directory still exists; remove_all then takes the
        // rest.
        ca.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

}  // namespace

// The local static is built once even when several threads call first, and is destroyed at normal
// process exit.
TestCa& shared_ca() {
    static SharedCa shared;
    return *shared.ca;
}

}  // namespace qlgate::test
