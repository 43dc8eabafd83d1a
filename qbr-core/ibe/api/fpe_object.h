// fpe_object.h - the FPE object's layout and its format contract: the
// bottom of the FPE object's headers.  The formats (ibe/fpe) see the object
// through this header alone; the pipeline steps above it are declared in
// fpe_init.h, fpe_process.h, fpemask.h and fpekeynum.h, and fpeobj.h
// gathers them all.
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
#include "qbr-core/crypto/util/direction.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_fpe_packing.h"

// ---------------------------------------------------------------------------
// Format slots.

// Distill modes.  Every format refuses a mode with neither bit 0 nor bit 1.
// Encrypt: also for masks built and random data; decrypt: also when a key
// number is read back; mask: before a mask is applied.
constexpr std::uint32_t kFPEDistillEncrypt = qbr::code(qbr::Direction::Encrypt);
constexpr std::uint32_t kFPEDistillDecrypt = qbr::code(qbr::Direction::Decrypt);
constexpr std::uint32_t kFPEDistillMask = 18;

// Returns in a new block (freed by the caller with ZkFree), or in the
// object's distill scratch (qbr::fpe::scratchBlock; the caller wipes it and
// leaves it to the object), the characters of text that are protected, in the order the ciphers see them, their count
// and the block's capacity.  The format keeps its own copy of whatever it
// needs of text: the caller's text may be gone by the time Reformat runs.
// keyNumberFlag: a cipher embeds a key number, or
// one is being read back; formats that cannot carry one answer
// ZK_ERROR_UNIMPLEMENTED.  The
// format keeps in its context what Reformat needs to rebuild this text, so
// Distill and Reformat of one value run in turn on one object.
using CorxFPEDistill = int (*)(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                               const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                               std::uint32_t *count, std::uint32_t *capacity);

// Reformat flags: the direction (its qbr::Direction code), ORed with 4 when
// cipher 1 ran and 8 when cipher 2 ran; 4 alone when a mask is built, 5 for
// random data, 18 when a mask is applied.
constexpr std::uint32_t kFPEReformatCipher1 = 4;
constexpr std::uint32_t kFPEReformatCipher2 = 8;
constexpr std::uint32_t kFPEReformatBuildMask = 4;
constexpr std::uint32_t kFPEReformatRandom = 5;
constexpr std::uint32_t kFPEReformatApplyMask = 18;

// Writes the text that holds the count characters into output (outputSize
// bytes) and its length.  fill 0 rebuilds the last distilled text around
// the characters; any other fill is written at every position that holds
// no distilled character.  ZK_ERROR_BUFFER_TOO_SMALL with *outputLength set
// when output is small.
using CorxFPEReformat = int (*)(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t flags, unsigned char fill,
                                const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                                std::uint32_t outputSize, std::uint32_t *outputLength);

// The tweak of cipher `which` (1 or 2) in a new block (ZkFree) or in the
// object's tweak scratch, or NULL and 0 for none.  digest is SHA-256 of the caller's tweak, or NULL and 0.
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
inline constexpr std::uint32_t kQlwProtectionType = 0x00001000u; // inits refuse the object (ZK_ERROR_INVALID_PROTECTION_TYPE)
inline constexpr std::uint32_t kFfxOverAlphabet = 0x00010000u;   // ZK_FPE_ALG_FFX stays FFX, not FFX over numbers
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

// The SHA-256 of the last caller tweak, kept by the object so that a run of
// values under one tweak hashes it once.  Tweaks of at most
// kFPETweakCacheLimit bytes are kept; longer ones are hashed every time.
// Neither the tweak nor its digest depends on a key.
inline constexpr std::uint32_t kFPETweakCacheLimit = 64;
inline constexpr std::uint32_t kFPETweakDigestLength = 32;

struct CorxFPETweakCache {
    unsigned char tweak[kFPETweakCacheLimit];
    std::uint32_t tweakLength; // 0: nothing kept
    unsigned char digest[kFPETweakDigestLength];
};

// A block the object owns for what its format hands out per value (the
// distilled characters, a derived tweak), so that a value takes nothing from
// the allocator once the block has grown to its size.  Wiped at the end of
// every value, wiped and freed with the object.
struct CorxFPEScratch {
    unsigned char *block; // owned; NULL until first needed
    std::uint32_t capacity;
};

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
    CorxFPETweakCache tweakCache;       // wiped with the object
    CorxFPEScratch distillScratch;      // Distill's characters
    CorxFPEScratch tweakScratch;        // DeriveTweak's tweak
    bool inPipeline;                    // a value is under way (qbr::fpe::PipelineScope)
};
static_assert(qbr::hasObjectLayout<ZkFPEObject>());

namespace qbr::fpe {

// The block a format slot hands out per value: while the object's pipeline
// runs a value, a zeroed block of at least size bytes (1 for 0) from one of
// the object's scratch blocks, grown (the old one wiped and freed) when it
// is smaller; otherwise (a slot called on its own, whose caller frees what
// it gets) a new zeroed block of the memory table.  NULL when there is no
// block.
unsigned char *scratchBlock(ZkFPEObject *object, CorxFPEScratch &scratch, std::uint32_t size, const char *function,
                            std::uint32_t line);

// Marks the object's pipeline as running a value for the scope's life, so
// that the format slots hand out the object's scratch.
class PipelineScope {
public:
    explicit PipelineScope(ZkFPEObject *object) noexcept : object_(object), before_(object->inPipeline) {
        object_->inPipeline = true;
    }
    ~PipelineScope() { object_->inPipeline = before_; }
    PipelineScope(const PipelineScope &) = delete;
    PipelineScope &operator=(const PipelineScope &) = delete;

private:
    ZkFPEObject *object_;
    bool before_;
};

// Wipes and frees both scratch blocks (the object's destruction).
void freeScratch(ZkFPEObject *object);

// The owner of a block a format slot handed out: a block of the object's
// scratch is wiped and left to the object, any other is wiped and freed.
class FormatBlock {
public:
    explicit FormatBlock(ZkFPEObject *object) noexcept : object_(object) {}
    FormatBlock(const FormatBlock &) = delete;
    FormatBlock &operator=(const FormatBlock &) = delete;
    ~FormatBlock() { reset(); }

    // Which kind the block is, is settled here: a later value of a nested
    // call may grow (and so move) the scratch before this owner lets go.
    void adopt(void *block, std::uint32_t size) noexcept;
    unsigned char *data() const noexcept { return data_; }
    // Hands the block on (to the caller of a format slot) without wiping.
    unsigned char *release() noexcept {
        scratch_ = nullptr;
        unsigned char *block = data_;
        data_ = nullptr;
        return block;
    }
    void reset() noexcept;

private:
    ZkFPEObject *object_;
    CorxFPEScratch *scratch_ = nullptr; // the scratch data_ was, or NULL
    unsigned char *data_ = nullptr;
};

}  // namespace qbr::fpe

namespace qbr {

// NULL-safe kind test of an FPE object.
inline bool isFPEObject(const void *object) { return isKind(static_cast<const ZkObject *>(object), ObjectKind::FPE); }

}  // namespace qbr

