// trust_test_ca.cpp - puts the loopback test CA into the Root store of the
// local machine of the wine prefix it runs in, so that WinHTTP under wine
// trusts the loopback key server's certificates (and nothing outside the
// prefix does).
//
// Usage: trust_test_ca CA.pem
//
// A CA of the same subject that is already there and differs is deleted
// first: the test CA is made again with each new key-server directory, and
// a chain built to an older namesake would fail.  Adding goes through
// CertAddEncodedCertificateToStore, which shows no dialog.  Exit status 0
// when the store holds the certificate afterwards.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int fail(const char *what) {
    std::fprintf(stderr, "trust_test_ca: %s failed (%lu)\n", what, GetLastError());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_test_ca CA.pem\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "trust_test_ca: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string pem = text.str();
    DWORD length = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &length, nullptr, nullptr))
        return fail("CryptStringToBinaryA");
    std::vector<BYTE> der(length);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &length, nullptr, nullptr))
        return fail("CryptStringToBinaryA");

    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), length);
    if (cert == nullptr)
        return fail("CertCreateCertificateContext");
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (store == nullptr)
        return fail("CertOpenStore");

    // Namesakes that are not this certificate go.
    PCCERT_CONTEXT found = nullptr;
    for (;;) {
        found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                           &cert->pCertInfo->Subject, found);
        if (found == nullptr)
            break;
        if (found->cbCertEncoded == cert->cbCertEncoded &&
            std::memcmp(found->pbCertEncoded, cert->pbCertEncoded, cert->cbCertEncoded) == 0)
            continue;
        PCCERT_CONTEXT doomed = CertDuplicateCertificateContext(found);
        CertDeleteCertificateFromStore(doomed); // frees doomed; found stays valid for the search
    }

    int status = 0;
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), length,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        status = fail("CertAddEncodedCertificateToStore");
    CertCloseStore(store, 0);
    CertFreeCertificateContext(cert);
    return status;
}
