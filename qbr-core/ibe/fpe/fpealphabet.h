// fpealphabet.h - the specified-alphabet formats: their context, the index
// conversions of the variable-length mode, and what the two formats share
// (their format slots, the expansion of an alphabet text into a sorted set of
// bytes, the ranges of such a set, and the Distill walk over a text).
#pragma once

#include <cstdint>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/fpe/fpeascii.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_mpint.h"

// The context of both specified-alphabet formats.  Begins with the
// letters-and-numbers fields so that CorxFPEASCIIReformat serves it.
struct CorxFPESpecASCIICtx {
    CorxFPEASCIICtx ascii;
    std::uint32_t mode;             // ZK_FPE_SPEC_FIXED_LENGTH or ZK_FPE_SPEC_VARIABLE_LENGTH
    std::uint32_t minimumLength;
    std::uint32_t maximumLength;
    ZkMpIntCtx *mpCtx;              // held reference (variable mode)
    ZkFPEObject *inner;             // owned simple-numbers object (variable mode)
    ZkMpInt **offsets;              // owned: maximum - minimum values (variable mode)
    std::uint32_t offsetCount;
    unsigned char inputIndex[256];  // index of each byte in the (input) alphabet; 255 = absent
    unsigned char outputIndex[256]; // the same for the output alphabet (input/output format)
    unsigned char inputAlphabet[256];
    std::uint32_t inputSize;
    unsigned char outputAlphabet[256];
    std::uint32_t outputSize;
};

// String of the variable-length mode to the decimal text of its index (a new
// NUL-terminated block, ZkFree).  value, when not NULL, is written instead.
// length 0 means the string's own length.  ZK_ERROR_INVALID_INPUT_LENGTH for
// a length outside the bounds, ZK_ERROR_INVALID_INPUT for a character
// outside the alphabet.
int CorxGetNumberStringAlloc(ZkLibCtx *ctx, ZkFPEObject *object, CorxFPESpecASCIICtx *spec, ZkMpIntCtx *mpCtx,
                             const ZkMpInt *value, const unsigned char *string, std::uint32_t length,
                             char **decimal);

// Decimal text of an index back to its string (a new NUL-terminated block,
// ZkFree).  length 0 means the text's own length.  ZK_ERROR_INVALID_INPUT for
// an index that has
// no string.
int CorxGetCharStringAlloc(ZkLibCtx *ctx, ZkFPEObject *object, CorxFPESpecASCIICtx *spec, ZkMpIntCtx *mpCtx,
                           const char *decimal, std::uint32_t length, char **string);

// Most kept characters per value of the specified-alphabet formats: one
// fewer than letters and numbers (the 39456th is refused with
// ZK_ERROR_INVALID_INPUT_LENGTH).
constexpr std::uint32_t kFPESpecMaxKept = 39455;

// Largest maximum length of the variable-length mode.  The index table of
// every length (maximum - minimum integers of up to maximum x log2(L) bits)
// is built when the object is made; beyond this the table alone would take
// hundreds of megabytes, and the domain (2^4096 and more) is far above what
// any format-preserving cipher of the library accepts.
constexpr std::uint32_t kFPESpecMaxVariableLength = 4096;

// Format slots.
int CorxFPESpecASCIICtxDestroy(ZkFPEObject *object, void *formatCtx);
int CorxFPESpecASCIIDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode,
                                 std::uint32_t keyNumberFlag, const unsigned char *text, std::uint32_t textLength,
                                 unsigned char **distilled, std::uint32_t *count, std::uint32_t *capacity);
int CorxFPESpecInputOutputDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode,
                                       std::uint32_t keyNumberFlag, const unsigned char *text,
                                       std::uint32_t textLength, unsigned char **distilled, std::uint32_t *count,
                                       std::uint32_t *capacity);

namespace qbr::fpe {

// An expanded alphabet: its distinct bytes in ascending order and, for
// every byte, its rank (255 = not in the alphabet).
struct SpecAlphabet {
    unsigned char sorted[256];
    unsigned char index[256];
    std::uint32_t size;
};

// Expands an alphabet in range notation (CorxAdjustRangeAlloc) and checks it:
// 2 .. 255 characters, none twice (ZK_ERROR_INVALID_ASSOCIATED_INFO
// otherwise); the expansion's own statuses (ZK_ERROR_INVALID_ASSOCIATED_INFO,
// ZK_ERROR_INVALID_INPUT, ZK_ERROR_MEMORY) are handed on.  Recorded through
// err.
int expandSpecAlphabet(ZkLibCtx *ctx, const char *specification, SpecAlphabet *alphabet, const ErrorSite &err);

// The number of runs of consecutive byte values in sorted[0 .. count).
std::uint32_t countRuns(const unsigned char *sorted, std::uint32_t count);

// Writes one ZkFPERange per run of sorted[0 .. count) into out: indices are
// ranks among these characters, the zero character is sorted[0] and the
// radix is count.  Returns the number of ranges written.
std::uint32_t writeRuns(const unsigned char *sorted, std::uint32_t count, ZkFPERange *out);

// What the Distill walk does with a byte: keep it (protected), leave it in
// place, or refuse the text (ZK_ERROR_INVALID_INPUT).
enum class ByteRule : unsigned char { Keep, Stay, Refuse };

// The Distill walk shared by both formats: rules[b] decides for every byte.
// Frees the previous value's record, then hands out the kept bytes in a new
// block (capacity = text length, at least 1) and records their positions and
// a copy of the text in the context for CorxFPEASCIIReformat.
// ZK_ERROR_INVALID_INPUT for a refused byte, ZK_ERROR_INVALID_INPUT_LENGTH
// for a text above 65535 bytes or more than kFPESpecMaxKept kept characters,
// ZK_ERROR_MEMORY.  Nothing is handed out on failure.
int specDistill(ZkLibCtx *ctx, CorxFPESpecASCIICtx *spec, const ByteRule *rules, const unsigned char *text,
                std::uint32_t textLength, unsigned char **distilled, std::uint32_t *count,
                std::uint32_t *capacity, const ErrorSite &err);

} // namespace qbr::fpe

// Converts both alphabets of info to UTF-8 (the info's character set as the
// conversion's character-set argument) and runs body with a copy of info
// that holds the converted texts.  The conversion's status, or body's.
int CorxFPESpecConvertAlphabets(ZkFPEObject *object, const ZkFPESpecifiedInputOutputInfo *info,
                                int (*body)(ZkFPEObject *, const ZkFPESpecifiedInputOutputInfo *),
                                const qbr::ErrorSite &err);
