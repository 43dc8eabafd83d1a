// fpeascii.h - the letters-and-numbers format and the pieces other formats
// share with it: its context (the first fields of the specified-alphabet,
// social-security and card contexts), its Distill and Reformat, and the
// simple tweak derivation most formats use.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/api/fpeobj.h"

// The letters-and-numbers context.  Formats whose contexts begin with these
// four fields share CorxFPEASCIIReformat.
struct CorxFPEASCIICtx {
    std::uint32_t count;          // characters kept by the last Distill
    std::uint16_t *positions;     // owned: text position of each kept character
    const unsigned char *text;    // borrowed: the text of the last Distill
    std::uint32_t textLength;
};

// Most kept characters per value (positions are 16-bit: texts are at most
// 65535 bytes).
constexpr std::uint32_t kFPEASCIIMaxKept = 39456;
constexpr std::uint32_t kFPEMaxTextLength = 65535;

// Frees the positions and the context.
int CorxFPEASCIICtxDestroy(ZkFPEObject *object, void *formatCtx);

// Keeps every '0'-'9', 'A'-'Z', 'a'-'z' (format slot, see fpeobj.h).
int CorxFPEASCIIDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                             const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                             std::uint32_t *count, std::uint32_t *capacity);

// Puts character i at the i-th recorded position of the last distilled text
// (format slot).  Works for every context that begins with CorxFPEASCIICtx.
int CorxFPEASCIIReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t flags, unsigned char fill,
                         const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                         std::uint32_t outputSize, std::uint32_t *outputLength);

// No digest: no tweak.  Otherwise the first 8 bytes of the digest for a BRCW
// cipher (subtype 21) in the slot named by `which`, else the first 16.
int CorxSimpleDeriveTweakAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t which, const unsigned char *digest,
                               std::uint32_t digestLength, const unsigned char *distilled,
                               std::uint32_t distilledLength, unsigned char **tweak, std::uint32_t *tweakLength);
