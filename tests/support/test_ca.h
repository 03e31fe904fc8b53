// A certificate authority made at test time, with the server certificates
// the TLS tests need. Its CA file is what SSL_CERT_FILE names for the library.
#ifndef QLGATE32_TESTS_TEST_CA_H
#define QLGATE32_TESTS_TEST_CA_H

#include <memory>
#include <string>
#include <vector>

namespace qlgate::test {

struct TlsFiles {
    std::string cert_file;
    std::string key_file;
};

class TestCa {
  public:
    explicit TestCa(const std::string& directory);  // writes ca.pem there
    ~TestCa();

    const std::string& ca_file() const;
    // A server certificate signed by the CA, valid from now + not_before_s to
    // now + not_after_s (seconds; negative is in the past).
    TlsFiles issue(const std::string& name, const std::vector<std::string>& dns_names,
                   const std::vector<std::string>& ip_addresses, long not_before_s,
                   long not_after_s);
    TlsFiles valid();       // localhost and 127.0.0.1, valid for a day
    TlsFiles expired();     // localhost and 127.0.0.1, expired yesterday
    TlsFiles wrong_host();  // valid, but for another name only

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The CA shared by every test in a process (made on first use in a fresh
// temporary directory; SSL_CERT_FILE is pointed at it by the test main).
TestCa& shared_ca();

}  // namespace qlgate::test

#endif
