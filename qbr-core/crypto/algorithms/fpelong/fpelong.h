// fpelong.h - the EME* wide-block transform and the cipher objects built on
// it: FPE long (a packed value of 128 to 131072 bits) and AES-EMES (a byte
// string of 16 bytes or more).
//
// Both objects' class-context blocks are the common FPE head (class context
// and FPE context, fpectx.h) followed by CorxEMEOwn; both are destroyed by
// FPELongClassCtxDestroy.
//
// EME* (Halevi, "EME*: extending EME to handle arbitrary-length messages
// with associated data", the construction IEEE Std 1619.2 names EME2) runs
// here with AES in ECB over OpenSSL's EVP ciphers, doubling in GF(2^128) of
// a big-endian block (shift left, 0x87 into the last byte on carry), a tweak
// of 0 or 16 bytes and a bit length that need not be a multiple of 8.
#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/util/direction.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"

namespace qbr::eme {

inline constexpr std::uint32_t kBlock = 16;
inline constexpr std::uint32_t kDigestLength = 32;
inline constexpr std::uint32_t kMinBits = 128;
inline constexpr std::uint32_t kMaxBits = 131072;

// The derived keys of one transform: AES (both directions) and the masks L
// (first layer) and R (tweak).  The EVP contexts are owned by whoever made
// them; `decrypt` is used only when decrypting.
struct Keys {
    EVP_CIPHER_CTX *encrypt = nullptr;
    EVP_CIPHER_CTX *decrypt = nullptr;
    unsigned char l[kBlock] = {};
    unsigned char r[kBlock] = {};
};

// y = 2 * x in GF(2^128), big-endian (y may be x).
void doubleBlock(const unsigned char *x, unsigned char *y);

// Derives the keys from key (16, 24 or 32 bytes) and the domain data D
// (may be empty): SHA-256(key || label || D) with the labels "AESKey",
// "ParameterL" and "ParameterR"; keys the EVP contexts (encrypt always,
// decrypt when wantDecrypt).  0; ZK_ERROR_INVALID_KEY_LENGTH for another key
// length; ZK_ERROR_GENERAL when OpenSSL fails.  Not recorded.
int deriveKeys(Keys &keys, const unsigned char *key, std::uint32_t keyLength, const unsigned char *domainData,
               std::uint32_t domainDataLength, bool wantDecrypt);

// One EME* pass in place over w, which holds the value top-aligned in
// n = ceil(bits / 8) bytes (the low 8n - bits bits of the last byte are 0
// on entry and on return).  tweak is NULL or 16 bytes.  bits at least
// kMinBits (callers set their own upper bounds).  0;
// ZK_ERROR_INVALID_INPUT_LENGTH for fewer bits; ZK_ERROR_GENERAL when an EVP
// call fails.  Not recorded.
int transform(const Keys &keys, bool encrypting, const unsigned char *tweak, unsigned char *w, std::uint32_t bits);

// The same pass reading the n bytes from in and writing them to w (in may
// be w; otherwise the two do not overlap).
int transform(const Keys &keys, bool encrypting, const unsigned char *tweak, const unsigned char *in,
              unsigned char *w, std::uint32_t bits);

} // namespace qbr::eme

// The fields behind the FPE head, shared by FPE long and AES-EMES.
struct CorxEMEOwn {
    std::uint32_t blockLength;   // 16
    std::uint32_t digestLength;  // 32, also the longest key accepted
    qbr::Direction direction;    // of the last Init (0 before the first)
    std::uint32_t bitLength;     // the domain's bit length k (FPE long)
    unsigned char *keyCopy;      // owned: the caller's AES key, kept from Init
    std::uint32_t keyLength;
    unsigned char *value;        // owned: X (FPE long), then the working bytes
    std::uint32_t valueLength;
    unsigned char *domain;       // owned: the largest value of the domain
    std::uint32_t domainLength;
    std::uint32_t capacity;      // bytes of value and of domain each
    qbr::eme::Keys keys;         // keys.encrypt / keys.decrypt owned
    ZkMpIntCtx *mpCtx;           // a held reference
    std::uint32_t tweakLength;   // of the value in flight: 0 or 16
    std::uint32_t variant;       // FPE long: bit 0 binds the keys to the domain; AES-EMES: 1 pads
    bool sized;                  // FPE long: an output-size call packed a value for Update
    bool keyed;                  // AES-EMES: the keys are derived (at Init)
    bool keysCurrent;            // the keys are derived from the key of the last Init (and, with variant
                                 // bit 0, from the domain of the last FPELongKeySetup)
    std::uint32_t messageLength; // AES-EMES: bytes of the message of the Final in flight
    std::uint32_t bufferCapacity; // AES-EMES: bytes of the class context's buffer
};

inline CorxEMEOwn *emeOwnOf(void *classCtx) {
    return qbr::fpeCipherOwnOf<CorxEMEOwn>(static_cast<CorxCipherClassCtx *>(classCtx));
}

// Class-context operations of FPE long.
int FPELongEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                               ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random);
int FPELongEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int FPELongDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int FPELongUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                  unsigned char *output, ZkU32 *written);

// Reads the key's AES bytes into the key copy and stores the direction and
// the key numbers.  0; ZK_ERROR_INVALID_KEY_LENGTH for a key that is not 16,
// 24 or 32 bytes; ZK_ERROR_MEMORY; the key calls' statuses.  Recorded.
int FPELongInit(ZkAlgorithmObject *object, ZkKeyObject *key, qbr::Direction direction);

// Derives the keys from the key copy (with the domain's octets when variant
// bit 0 is set).  0; ZK_ERROR_INVALID_CALL_ORDER without a key copy;
// ZK_ERROR_MEMORY; ZK_ERROR_INVALID_KEY_LENGTH; ZK_ERROR_GENERAL.
// Recorded.
int FPELongKeySetup(ZkAlgorithmObject *object);

// Frees everything the block holds and the block.  Shared by both objects.
// NULL arguments do nothing; returns 0.
int FPELongClassCtxDestroy(ZkObject *object, void *classCtx);
