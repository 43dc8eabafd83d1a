// fpealphabet.h - the specified-alphabet formats' context and the index
// conversions of the variable-length mode.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/fpe/fpeascii.h"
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
