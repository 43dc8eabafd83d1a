// aes_fetch.h - the AES-ECB ciphers of OpenSSL, fetched once per process.
//
// Every AES user of the library (the AES algorithm object, FF1) runs the
// rounds through these three ciphers; they are shared read-only.
#pragma once

#include <openssl/evp.h>

namespace qbr::aes {

struct EcbCiphers {
    EVP_CIPHER *aes128 = nullptr;
    EVP_CIPHER *aes192 = nullptr;
    EVP_CIPHER *aes256 = nullptr;
};

// The ciphers, fetched on the first call (thread-safe).  A member is nullptr
// when OpenSSL could not supply that cipher; callers report that themselves.
const EcbCiphers &ecbCiphers();

} // namespace qbr::aes
