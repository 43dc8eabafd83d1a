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
// when afterwards the store holds this certificate and no other of its
// subject.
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

bool isSame(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    return a->cbCertEncoded == b->cbCertEncoded && std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// The store's certificates of cert's subject (all of them, or those that
// differ from cert), each a context of its own the caller frees or
// deletes.
std::vector<PCCERT_CONTEXT> namesakes(HCERTSTORE store, PCCERT_CONTEXT cert, bool all) {
    std::vector<PCCERT_CONTEXT> found;
    PCCERT_CONTEXT at = nullptr;
    while ((at = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                            &cert->pCertInfo->Subject, at)) != nullptr)
        if (all || !isSame(at, cert))
            found.push_back(CertDuplicateCertificateContext(at));
    return found;
}

HCERTSTORE openRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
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
    HCERTSTORE store = openRoot();
    if (store == nullptr)
        return fail("CertOpenStore");

    // Namesakes that are not this certificate go, once the search is over:
    // deleting during it makes wine's search hand the deleted certificate
    // out again, for ever.
    for (PCCERT_CONTEXT old : namesakes(store, cert, false))
        CertDeleteCertificateFromStore(old); // frees old
    int status = 0;
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), length,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        status = fail("CertAddEncodedCertificateToStore");
    // Written to the registry now: wine writes a system store's changes
    // when the store is freed, which a deletion can keep from happening.
    else if (!CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr))
        status = fail("CertControlStore");
    CertCloseStore(store, 0);

    // Read again, as the next program reads it: the subject names this
    // certificate alone.
    if (status == 0) {
        store = openRoot();
        if (store == nullptr)
            return fail("CertOpenStore");
        const std::vector<PCCERT_CONTEXT> all = namesakes(store, cert, true);
        bool same = all.size() == 1;
        for (PCCERT_CONTEXT found : all) {
            same = same && isSame(found, cert);
            CertFreeCertificateContext(found);
        }
        if (!same) {
            std::fprintf(stderr, "trust_test_ca: the store holds %u certificates of the subject, not this one alone\n",
                         static_cast<unsigned>(all.size()));
            status = 1;
        }
        CertCloseStore(store, 0);
    }
    CertFreeCertificateContext(cert);
    return status;
}
