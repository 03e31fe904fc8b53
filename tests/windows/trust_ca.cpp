// Adds the fixture's test CA to the Wine prefix's trusted roots, as an
// administrator would add a corporate CA on Windows: the suite's HTTPS
// server certificates then validate like any other.
#include <windows.h>
// windows.h first
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The subject the fixture's test CA carries.
constexpr const char kSubject[] = "qlgate32 test CA";

// Each run makes a CA of its own: the ones of earlier runs go, so the
// prefix's roots do not grow with every run.
void forget_earlier_test_cas() {
    // The store CertAddEncodedCertificateToSystemStoreA adds to.
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
    if (store == nullptr)
        return;
    PCCERT_CONTEXT found = nullptr;
    while ((found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                               kSubject, found)) != nullptr) {
        // Deleting frees the context it is given, so the search starts over.
        const bool deleted =
            CertDeleteCertificateFromStore(CertDuplicateCertificateContext(found)) != FALSE;
        CertFreeCertificateContext(found);
        if (!deleted)
            break;
        found = nullptr;
    }
    CertCloseStore(store, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_ca CA.pem\n");
        return 2;
    }
    std::string path = argv[1];
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;  // Wine maps drive Z: to the Unix root
    std::ifstream in(path, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (pem.empty() ||
        !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        std::fprintf(stderr, "trust_ca: no certificate in %s\n", path.c_str());
        return 1;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
        std::fprintf(stderr, "trust_ca: %s is no certificate\n", path.c_str());
        return 1;
    }
    forget_earlier_test_cas();
    if (!CertAddEncodedCertificateToSystemStoreA("Root", der.data(), size)) {
        std::fprintf(stderr, "trust_ca: cannot add %s (error %lu)\n", path.c_str(), GetLastError());
        return 1;
    }
    return 0;
}
