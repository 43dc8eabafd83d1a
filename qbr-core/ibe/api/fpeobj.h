// fpeobj.h - the FPE object's layout, its format contract and the internal
// steps of its pipeline.
//
// A format implementation (ZkFPEImpl) fills three slots when the object is
// made: Distill cuts the protected characters out of a text, Reformat puts
// them back, DeriveTweak turns the SHA-256 of the caller's tweak into each
// cipher's tweak.  It may also give the ciphers an alphabet (the range
// block), a packer and its info, set format-word bits and a maximum length,
// and keep a context of its own (destroyed with the object).
#pragma once

#include <cstdint>
#include <type_traits>

#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_fpe_packing.h"

// ---------------------------------------------------------------------------
// Format slots.

// Distill modes.  Every format refuses a mode with neither bit 0 nor bit 1.
constexpr std::uint32_t kFPEDistillEncrypt = 1; // also for masks built and random data
constexpr std::uint32_t kFPEDistillDecrypt = 2; // also when a key number is read back
constexpr std::uint32_t kFPEDistillMask = 18;   // before a mask is applied

// Returns in a new block (freed by the caller with ZkFree) the characters of
// text that are protected, in the order the ciphers see them, their count
// and the block's capacity.  keyNumberFlag: a cipher embeds a key number, or
// one is being read back; formats that cannot carry one answer 2.  The
// format keeps in its context what Reformat needs to rebuild this text, so
// Distill and Reformat of one value run in turn on one object.
using CorxFPEDistill = int (*)(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                               const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                               std::uint32_t *count, std::uint32_t *capacity);

// Reformat flags: the direction (1 or 2), ORed with 4 when cipher 1 ran and 8
// when cipher 2 ran; 4 alone when a mask is built, 5 for random data, 18
// when a mask is applied.
constexpr std::uint32_t kFPEReformatCipher1 = 4;
constexpr std::uint32_t kFPEReformatCipher2 = 8;
constexpr std::uint32_t kFPEReformatBuildMask = 4;
constexpr std::uint32_t kFPEReformatRandom = 5;
constexpr std::uint32_t kFPEReformatApplyMask = 18;

// Writes the text that holds the count characters into output (outputSize
// bytes) and its length.  fill 0 rebuilds the last distilled text around
// the characters; any other fill is written at every position that holds
// no distilled character.  22 with *outputLength set when output is small.
using CorxFPEReformat = int (*)(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t flags, unsigned char fill,
                                const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                                std::uint32_t outputSize, std::uint32_t *outputLength);

// The tweak of cipher `which` (1 or 2) in a new block (ZkFree), or NULL and 0
// for none.  digest is SHA-256 of the caller's tweak, or NULL and 0.
using CorxFPEDeriveTweak = int (*)(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t which,
                                   const unsigned char *digest, std::uint32_t digestLength,
                                   const unsigned char *distilled, std::uint32_t distilledLength,
                                   unsigned char **tweak, std::uint32_t *tweakLength);

// Frees the format's context; called once by the object's destruction.
using CorxFPEFormatCtxDestroy = int (*)(ZkFPEObject *object, void *formatCtx);

// ---------------------------------------------------------------------------
// The format word: one table.

namespace qbr::fpe {

inline constexpr std::uint32_t kSsnModeMask = 0x0000000Fu;      // social-security mode 4, 5 or 9
inline constexpr std::uint32_t kQlwProtectionType = 0x00001000u; // inits refuse the object (707)
inline constexpr std::uint32_t kFfxOverAlphabet = 0x00010000u;   // FFX (30) stays FFX, not FFX over numbers
inline constexpr std::uint32_t kKeyNumbersAccepted = 0x00100000u;
inline constexpr std::uint32_t kVariableLength = 0x01000000u;    // processing runs on the inner object
inline constexpr std::uint32_t kCreditCardEx = 0x08000000u;
inline constexpr std::uint32_t kAlphabetFormat = 0x10000000u;
inline constexpr std::uint32_t kNumbersFormat = 0x20000000u;
inline constexpr std::uint32_t kDateFormat = 0x40000000u;
inline constexpr std::uint32_t kSocialSecurity = 0x80000000u;
// Formats whose ciphers' identifiers carry the one-bit variant parameter.
inline constexpr std::uint32_t kVariantOneFormats = kAlphabetFormat | kNumbersFormat | kDateFormat;

}  // namespace qbr::fpe

// What a decryption init with key-number identities keeps to switch key
// numbers; defined with the key-number handling.
struct CorxKeyNumSaveInfo;

// ---------------------------------------------------------------------------
// The object.

struct ZkFPEObject {
    CorxObjectHeader header;
    CorxFPEDistill Distill;
    CorxFPEReformat Reformat;
    void *characterSet;             // borrowed; the reserved argument of CorxUTF8ConvertAlloc
    ZkFPERangeList rangeBlock;      // the ciphers' alphabet; entries owned; no list when inputRangeCount is 0
    ZkFPEPacking packingScheme;     // NULL: the ciphers keep their own packer
    void *packingInfo;              // borrowed
    CorxFPEDeriveTweak DeriveTweak;
    ZkAlgorithmObject *cipher1;     // owned: the value without its tail
    ZkAlgorithmObject *cipher2;     // owned: the whole value
    std::uint32_t tailLength;       // 0 or 4
    std::uint32_t formatWord;       // qbr::fpe bits
    std::uint32_t maximumLength;    // length of protected text; 0 = the input's
    ZkAlgorithmObject *tweakDigest; // owned SHA-256 object
    void *formatCtx;                // owned through formatCtxDestroy
    CorxFPEFormatCtxDestroy formatCtxDestroy;
    char *tableName;                // owned; key-number table of a policy format
    CorxKeyNumSaveInfo *keyNumSaveInfo; // owned
    ZkFPEMaskFormat *maskFormat;        // owned copy
    ZkFPEMaskFormat *policyMaskFormat;  // owned copy
};
static_assert(qbr::hasObjectLayout<ZkFPEObject>());

namespace qbr {

// NULL-safe kind test of an FPE object.
bool isFPEObject(const void *object);

}  // namespace qbr

// ---------------------------------------------------------------------------
// Pipeline steps (fpe_init.cpp, fpe_process.cpp).

// Builds the cipher of algorithmId into *slot (destroying what was there):
// an algorithm object from the identifier {arc}.4.1.n with variant-1
// parameters when withParameters, else NULL parameters, through the coder
// list; then the packing scheme (when given) and the range block (when its
// input range count is not 0).  557 for an unknown algorithm id.
int CorxFPEBuildAlgObj(ZkLibCtx *ctx, std::uint32_t algorithmId, ZkDerCoder *coders, std::uint32_t coderCount,
                       std::uint32_t withParameters, ZkFPEPacking packing, void *packingInfo,
                       const ZkFPERangeList *rangeBlock, ZkAlgorithmObject **slot);

// The key init of both directions (1 encrypt, 2 decrypt).
int CorxFPEInitKey(ZkFPEObject *object, std::uint32_t algorithmId1, ZkKeyObject *key1, std::uint32_t algorithmId2,
                   ZkKeyObject *key2, ZkRandomObject *random, ZkDerCoder *coders, std::uint32_t coderCount,
                   std::uint32_t direction);

// One value through the pipeline, without character-set conversion: the
// body shared by the processing calls.  direction 1 or 2.
int CorxFPProcess(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                  std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                  unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength,
                  std::uint32_t direction);

// CorxFPProcess between two character-set conversions; 77 for an input of
// zero bytes.  The body of ZkFPEncrypt and of ZkFPDecrypt's last step.
int CorxFPEncryptDecrypt(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                         std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                         unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength,
                         std::uint32_t direction);

// ZkEncryptFinal / ZkDecryptFinal after marking the cipher (and an FPE
// choose cipher's members) as handed text already in the working set.
int CorxFPEncryptFinal(ZkAlgorithmObject *cipher, ZkRandomObject *random, const unsigned char *input,
                       std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                       std::uint32_t *outputLength);
int CorxFPDecryptFinal(ZkAlgorithmObject *cipher, ZkRandomObject *random, const unsigned char *input,
                       std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                       std::uint32_t *outputLength);

// ---------------------------------------------------------------------------
// Masks (fpemask.cpp) and key numbers (fpekeynum.cpp).

// Masks a decrypted, reformatted text into output (length bytes) by the
// object's mask format.  8 for NULL arguments; 708 for the policy kind
// without a policy mask format; Distill's and Reformat's statuses.
int CorxApplyMaskFormat(ZkLibCtx *ctx, ZkFPEObject *object, const unsigned char *text, std::uint32_t length,
                        unsigned char *output);

// Frees a held mask record with its position list; NULL is fine.
void CorxFreeMaskFormat(ZkLibCtx *ctx, ZkFPEMaskFormat *mask);

// Clears (releases references, frees copies) and frees a save info; NULL is
// fine.
void CorxFreeKeyNumSaveInfo(ZkLibCtx *ctx, CorxKeyNumSaveInfo *info);

// The key number embedded by the outermost cipher (the body of
// ZkFPDetermineKeyNum).
int CorxFPRetrieveKeyNum(ZkFPEObject *object, std::uint32_t algorithmId, ZkDerCoder *coders, std::uint32_t coderCount,
                         const unsigned char *input, std::uint32_t inputLength, std::uint32_t *keyNumber);

// Random text in the object's format, without character-set conversion.
int CorxFPGenerateRandomData(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *input,
                             std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                             std::uint32_t *outputLength);
