// brcw.h - the BRCW cipher's own fields and its class-context operations.
//
// A BRCW object's class-context block is the common FPE head (class context
// and FPE context, fpectx.h) followed by CorxBRCWOwn.  The output-size call
// packs the text and leaves the value and the domain here; Update walks the
// value and unpacks it.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "quiblumo/zk_brcw.h"

// The BRCW cipher's fields behind the FPE head.
struct CorxBRCWOwn {
    std::uint32_t blockLength;    // 8, the triple-DES block
    ZkAlgorithmObject *tripleDES; // the inner triple-DES object (ECB), owned
    std::uint64_t value;          // the packed input of the last output-size call
    std::uint64_t largest;        // M, the domain's largest value from that call
    unsigned char *keyCopy;       // variant 1: the caller's key bytes, owned
    std::uint32_t keyLength;
    const unsigned char *tweak;   // the class context's vector
    std::uint32_t tweakLength;    // the tweak length given at creation
    std::uint32_t variant;        // 0 or 1
    std::uint32_t outputSize;     // the length the output-size call promised
    std::uint32_t sizedMode;      // ZK_CIPHER_SIZE_*_FINAL of an output-size call, 0 once Update used it
};

// The BRCW block length and the only tweak length it takes.
inline constexpr std::uint32_t kBRCWBlockLength = 8;
// The domains BRCW takes, in bits of M.
inline constexpr std::uint32_t kBRCWMinBits = 47;
inline constexpr std::uint32_t kBRCWMaxBits = 64;

// The slots of the BRCW class context (brcwimpl.cpp).
int BRCWEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input, ZkU32 inputLength,
                            ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random);
int BRCWEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int BRCWDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int BRCWUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
               unsigned char *output, ZkU32 *written);

// The class-context destroy function: destroys the triple-DES object, wipes
// and frees the key copy, releases the packer state and frees the block.
// NULL arguments do nothing; returns 0.
int BRCWClassCtxDestroy(ZkObject *object, void *classCtx);

namespace qbr::brcw {

// The arithmetic of the tweak step on the domain [0, M], for any M up to
// 2^64 - 1 (then modulo 2^64).  x and t are at most M.
std::uint64_t addMod(std::uint64_t x, std::uint64_t t, std::uint64_t largest);
std::uint64_t subtractMod(std::uint64_t x, std::uint64_t t, std::uint64_t largest);
// t = the tweak's first 8 bytes (big-endian) mod (M + 1).
std::uint64_t reduceTweak(const unsigned char *tweak8, std::uint64_t largest);

// The variant-1 prefix of the key derivation: 0x00, c, then the c bytes of
// M big-endian without leading zero bytes.  Writes 2 + c bytes (at most 10)
// into out and returns that count.
std::uint32_t derivationPrefix(std::uint64_t largest, unsigned char out[10]);

} // namespace qbr::brcw
