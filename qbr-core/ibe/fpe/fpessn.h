// fpessn.h - the format slots of the social-security-number format
// (ZkFPEImplSocialSecurityNumbers, zk_fpe.h).  Its context is a
// CorxFPEASCIICtx holding the nine positions of the last distilled number,
// destroyed by CorxFPEASCIICtxDestroy.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/api/fpe_object.h"

// Keeps the nine digits of a number (and, where protected text may hold
// them, the letters A-Z), skipping every separator (format slot, see
// fpe_object.h).  Letters in a clear number: ZK_ERROR_INVALID_INPUT; not
// exactly nine kept characters, or an empty text:
// ZK_ERROR_INVALID_INPUT_LENGTH.
int CorxFPESSNDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                           const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                           std::uint32_t *count, std::uint32_t *capacity);

// Puts the nine characters (or, in mode 5, the first five) back where the
// digits stood; after a decryption by cipher 2 alone the first five digits
// are written as 'x' (format slot).  Another count:
// ZK_ERROR_INVALID_INPUT_LENGTH.
int CorxFPESSNReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t flags, unsigned char fill,
                       const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                       std::uint32_t outputSize, std::uint32_t *outputLength);

// 16-byte tweaks (format slot).  Cipher 2: the first 16 bytes of the digest,
// none without one.  Cipher 1: the first 16 bytes of SHA-256 over the last
// tail-length distilled characters followed by the first 16 bytes of the
// digest (when given).  A digest shorter than 16 bytes:
// ZK_ERROR_INVALID_INPUT_LENGTH.
int CorxSSNDeriveTweakAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t which, const unsigned char *digest,
                            std::uint32_t digestLength, const unsigned char *distilled, std::uint32_t distilledLength,
                            unsigned char **tweak, std::uint32_t *tweakLength);
