// fpeascii.h - the letters-and-numbers format and the pieces other formats
// share with it: its context (the first fields of the specified-alphabet,
// social-security and card contexts), its Distill and Reformat, and the
// simple tweak derivation most formats use.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/fpe_object.h"

// The letters-and-numbers context.  Formats whose contexts begin with these
// four fields share CorxFPEASCIIReformat.
//
// The record of the last value is the context's own: one wiped block of the
// object's memory table holds the positions and, behind them, a copy of the
// text Distill was handed, so that Reformat never reaches back into a
// caller's buffer (which may be gone by then).
struct CorxFPEASCIICtx {
    std::uint32_t count;          // characters kept by the last Distill
    std::uint16_t *positions;     // owned: the value record, position of each kept character first;
                                  // kept wiped between values (text NULL)
    const unsigned char *text;    // inside the value record: the copy of the last distilled text
    std::uint32_t textLength;
};

// Most kept characters per value (positions are 16-bit: texts are at most
// 65535 bytes).
constexpr std::uint32_t kFPEASCIIMaxKept = 39456;
constexpr std::uint32_t kFPEMaxTextLength = 65535;

// Frees the value record and the context.
int CorxFPEASCIICtxDestroy(ZkFPEObject *object, void *formatCtx);

namespace qbr::fpe {

// A value record under construction: room for `slots` positions followed by
// a copy of a text of textLength bytes, zeroed.  False when the table has no
// block.  The second form takes the block the context kept of the last value
// when it is large enough, so that values of one format take no block each.
bool allocateValueRecord(SecureBuffer &record, std::uint32_t slots, std::uint32_t textLength, const char *function,
                         std::uint32_t line);
bool allocateValueRecord(CorxFPEASCIICtx *ascii, SecureBuffer &record, std::uint32_t slots,
                         std::uint32_t textLength, const char *function, std::uint32_t line);

// The positions of a record under construction.
inline std::uint16_t *recordPositions(const SecureBuffer &record) {
    return reinterpret_cast<std::uint16_t *>(record.data());
}

// Hands a filled record (allocated for `slots` positions) to the context,
// after copying the text behind the positions; the previous record must be
// forgotten first.
void keepValue(CorxFPEASCIICtx *ascii, SecureBuffer &record, std::uint32_t slots, std::uint32_t count,
               const unsigned char *text, std::uint32_t textLength);

// Wipes the record of the last value and clears the fields; the wiped
// block stays with the context for the next record.
void forgetValue(ZkMemoryCtx *memory, CorxFPEASCIICtx *ascii);

// forgetValue, and the block freed too (the context's destruction).
void dropValue(ZkMemoryCtx *memory, CorxFPEASCIICtx *ascii);

}  // namespace qbr::fpe

// Keeps every '0'-'9', 'A'-'Z', 'a'-'z' (format slot, see fpe_object.h).
int CorxFPEASCIIDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                             const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                             std::uint32_t *count, std::uint32_t *capacity);

// Puts character i at the i-th recorded position of the last distilled text
// (format slot).  Works for every context that begins with CorxFPEASCIICtx.
int CorxFPEASCIIReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t flags, unsigned char fill,
                         const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                         std::uint32_t outputSize, std::uint32_t *outputLength);

// No digest: no tweak.  Otherwise the first 8 bytes of the digest for a BRCW
// cipher (ZK_CIPHER_SUBTYPE_BRCW) in the slot named by `which`, else the
// first 16.
int CorxSimpleDeriveTweakAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t which, const unsigned char *digest,
                               std::uint32_t digestLength, const unsigned char *distilled,
                               std::uint32_t distilledLength, unsigned char **tweak, std::uint32_t *tweakLength);
