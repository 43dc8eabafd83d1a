// aes_fetch.cpp - the one fetch of the AES-ECB ciphers.
#include "qbr-core/crypto/algorithms/aes/aes_fetch.h"

#include <mutex>

namespace qbr::aes {

// Fetched once; never freed, since OpenSSL's global clean-up is not ours to
// run and every object and key of every thread may still use them.
const EcbCiphers &ecbCiphers() {
    static EcbCiphers ciphers;
    static std::once_flag once;
    std::call_once(once, [] {
        ciphers.aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
        ciphers.aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr);
        ciphers.aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    });
    return ciphers;
}

} // namespace qbr::aes
