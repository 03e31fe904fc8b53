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
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) ||
        !CertAddEncodedCertificateToSystemStoreA("Root", der.data(), size)) {
        std::fprintf(stderr, "trust_ca: cannot add %s (error %lu)\n", path.c_str(), GetLastError());
        return 1;
    }
    return 0;
}
