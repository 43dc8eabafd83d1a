// lrfc.h - the LRFC cipher's own fields and its class-context operations.
//
// An LRFC object's class-context block is the common FPE head (class context
// and FPE context, fpectx.h) followed by CorxLRFCOwn, which carries the two
// half buffers, the work and digest buffers in place: the per-value work
// allocates nothing for domains whose packed texts fit the stack buffers.
// The tweak lives in the class context's vector (16 bytes).
#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/util/direction.h"
#include "quiblumo/zk_lrfc.h"

namespace qbr::lrfc {

constexpr std::uint32_t kBlockLength = 16;  // AES
constexpr std::uint32_t kDigestLength = 32; // SHA-256
constexpr std::uint32_t kDefaultRounds = 128;

// The rounds for a domain of bits bits.
constexpr std::uint32_t roundsFor(std::uint32_t bits) { return bits <= 35 ? 128 : bits <= 39 ? 32 : 8; }

} // namespace qbr::lrfc

struct CorxLRFCOwn {
    std::uint32_t blockLength;  // 16, first as in every FPE cipher
    std::uint32_t rounds;       // 128 at creation, then per value
    std::uint32_t digestLength; // 32
    unsigned char left[qbr::lrfc::kBlockLength];   // half buffer L
    unsigned char right[qbr::lrfc::kBlockLength];  // half buffer R
    unsigned char work[2 * qbr::lrfc::kBlockLength];
    unsigned char digest[qbr::lrfc::kDigestLength];
    unsigned char *key;         // owned copy of the caller's key bytes
    std::uint32_t keyLength;    // 16, 24 or 32 once set
    ZkAlgorithmObject *aes;     // the inner AES object (its key parameter is the object's)
    ZkAlgorithmObject *sha256;  // the digest object deriving K1
    EVP_CIPHER_CTX *rounds128;  // AES-ECB under K1; runs the rounds
    bool keyed;                 // rounds128 holds K1 for the current key (and Mx with variant 1)
    // The value of the last output-size call: V and N = Mx + 1 as 128-bit
    // halves (Mx < 2^127), and Mx's octets as the packer gave them.
    std::uint64_t valueHigh, valueLow;
    std::uint64_t sizeHigh, sizeLow;
    unsigned char *largest;     // owned, grows only
    std::uint32_t largestCapacity;
    std::uint32_t largestLength;
    std::uint32_t outputSize;   // what the output-size call promised
    bool sized;                 // an output-size call left a value for Update
    qbr::Direction direction;   // of the last output-size call
    std::uint32_t bits;
    std::uint32_t halfBits;     // Q = ceil(bits / 2)
    std::uint32_t halfBytes;    // ceil(Q / 8)
    std::uint32_t topMask;      // mask of the half's first byte
    std::uint32_t offset;       // 16 - halfBytes
    std::uint32_t minBits;      // 21, or 8 .. 20 when lowered
    ZkMpIntCtx *mpCtx;          // a held reference
    std::uint32_t variant;      // 0 or 1
};

// The slots of the LRFC class context (lrfcimpl).
int LRFCEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input, ZkU32 inputLength,
                            ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random);
int LRFCInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int LRFCUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
               unsigned char *output, ZkU32 *written);

// Derives K1 from the key copy (and with variant 1 the kept Mx) and keys the
// round cipher with it.  0; ZK_ERROR_NO_KEY without a key; the digest's
// statuses; ZK_ERROR_GENERAL when OpenSSL fails.  Recorded.
int LRFCKeySetup(ZkAlgorithmObject *object);

// The round function: work = AES_K1(source), one block.  0, or
// ZK_ERROR_GENERAL when OpenSSL fails (not recorded here).
int LrfcRand2(CorxLRFCOwn *own, const unsigned char *source, unsigned char *work);

// The class-context destroy function: frees the key copy, the kept Mx, the
// round cipher, the AES and digest objects, the packer state and the block,
// then drops the multiple-precision reference.  NULL arguments do nothing;
// returns 0.
int LRFCClassCtxDestroy(ZkObject *object, void *classCtx);
