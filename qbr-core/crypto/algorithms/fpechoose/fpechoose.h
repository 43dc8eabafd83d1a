// fpechoose.h - the FPE-choose cipher's own fields and its class-context
// operations.
//
// The class-context block is the common FPE head (class context and FPE
// context, fpectx.h) followed by CorxFPEChooseOwn, which begins with the
// CorxFPEChooseOwnHead through which the packing-scheme, range-list and
// LRFC-minimum parameters reach the members.  The choose object's own FPE
// context carries only the key numbers: every member has its own packer.
// The caller's tweak lives in the class context's vector (16 bytes).
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/util/direction.h"
#include "quiblumo/zk_fpechoose.h"

namespace qbr::fpechoose {

constexpr std::uint32_t kBlockLength = 16;  // AES: the length of a member tweak
constexpr std::uint32_t kDigestLength = 32; // SHA-256
constexpr std::uint32_t kMaxKeyLength = 32; // a member key is a prefix of one digest

// The members' places in CorxFPEChooseOwnHead::members.
constexpr int kLRFC = 0;
constexpr int kEMES = 1;
constexpr int kPrefix = 2;

// State bits: the direction of the last Init in the low nibble (its
// qbr::Direction code), and the member the last output-size call chose.
constexpr std::uint32_t kStateEncrypt = qbr::code(qbr::Direction::Encrypt);
constexpr std::uint32_t kStateDecrypt = qbr::code(qbr::Direction::Decrypt);
constexpr std::uint32_t kDirectionMask = 0x0F;

constexpr std::uint32_t stateBitsOf(qbr::Direction direction) { return qbr::code(direction); }
constexpr std::uint32_t kChoseLRFC = 0x10;
constexpr std::uint32_t kChoseEMES = 0x20;
constexpr std::uint32_t kChosePrefix = 0x40;
constexpr std::uint32_t kChoiceMask = 0xF0;

} // namespace qbr::fpechoose

struct CorxFPEChooseOwn {
    CorxFPEChooseOwnHead head;  // block length 16, state bits, members (LRFC, EME*, prefix)
    ZkAlgorithmObject *sha256;  // owned; derives member keys and tweaks
    // The creation tweak and variant.  The tweak points at the object's own
    // copy in the class context's vector, never at the caller's info.
    const unsigned char *tweak;
    std::uint32_t tweakLength;
    std::uint32_t variant;
};

// The slots of the FPE-choose class context (fpechooseimpl).
int FPEChooseEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                                 ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random);
int FPEChooseEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int FPEChooseDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int FPEChooseUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                    unsigned char *output, ZkU32 *written);
int FPEChooseRetrieveKeyNum(ZkAlgorithmObject *object, const unsigned char *text, ZkU32 length, ZkU32 *keyNumber);
int FPEChooseGenerateRandomData(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                                ZkU32 length, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength);

// The member keys of an FPE-choose object from the caller's key K (read
// through the object's key parameter): for each member, in the order
// prefix, EME*, LRFC, a new key object holding the first |K| bytes of
// SHA-256(K || the member's Subkey label) and K's key number.  On success
// the caller owns the three keys; on failure none is left.  0;
// ZK_ERROR_NULL_ARG for a NULL argument; ZK_ERROR_INVALID_ALG_OBJ for an
// object that is not an FPE-choose cipher; ZK_ERROR_INVALID_KEY_LENGTH for K
// longer than 32 bytes; the statuses of the key parameter, the key objects
// and the digest.  Recorded.
int CorxDeriveFPEChooseKeys(ZkLibCtx *ctx, ZkAlgorithmObject *object, ZkKeyObject *key, ZkKeyObject **prefixKey,
                            ZkKeyObject **emesKey, ZkKeyObject **lrfcKey);

// A value uniform in [0, N) (N = modulus, not zero, of a domain whose
// largest value has bitLength bits) into value: R = 32n, 16n, 8n or 4n
// random bytes (n = ceil(bitLength / 8), for n up to 16, up to 32, up to 128
// and above) from the random object's generate operation under its lock,
// read big-endian and reduced mod N.  0; ZK_ERROR_NULL_ARG for a NULL
// argument; ZK_ERROR_INVALID_OBJ for a random argument of another kind;
// ZK_ERROR_MEMORY; the random object's and the multiple-precision context's
// statuses.  A failure other than ZK_ERROR_NULL_ARG and
// ZK_ERROR_INSUFFICIENT_SEED disables the random object.  Recorded.
int CorxGenerateRandomVal(ZkAlgorithmObject *object, ZkRandomObject *random, ZkMpIntCtx *mpCtx,
                          const ZkMpInt *modulus, std::uint32_t bitLength, ZkMpInt *value);

// The number of random bytes CorxGenerateRandomVal draws for a domain of
// bitLength bits.
std::uint32_t CorxRandomValDrawLength(std::uint32_t bitLength);

// The class-context destroy function: destroys the three members and the
// SHA-256 object, then frees the block.  NULL arguments do nothing; 0.
int FPEChooseClassCtxDestroy(ZkObject *object, void *classCtx);
