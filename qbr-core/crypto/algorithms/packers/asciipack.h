// asciipack.h - the slot functions of the ranges packer (PackData /
// UnpackData over the range list of a CorxFPECtx; ranges_pack.cpp), its
// key-number reader, and the numeric-Base64 packer (numeric_base64_pack.cpp).
// Their packing-scheme functions ZkFPEPackingASCII and ZkFPEPackingNumBase64
// (fixed_table_install.cpp) are public (zk_fpe_packing.h).  Other packers
// run the ranges packer on range tables of their own through ranges_pack.h.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"

// PackData and UnpackData of the ranges packer (CorxFPEPackData /
// CorxFPEUnpackData).  Reads every character as a digit of its range and
// joins the digits into one mixed-radix integer; in key-number mode (range
// flag 0x100 or a non-zero key number) protected text carries E x q + k,
// with q = floor(protected domain / clear domain) and k the key number; the
// capacity test takes the larger of the key number and the second key
// number.
//
// UnpackData writes back as many symbols as the last PackData on the same
// context read (the symbolCount argument counts only when no PackData ran):
// a cipher that derives its count from the domain may arrive at fewer
// symbols where the ranges carry different radices.  With range kind 2 and
// no output groups it needs the classes PackData recorded per position.
int CorxASCIIPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                      std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                      unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                      unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength);
int CorxASCIIUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                        const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                        unsigned char *output, std::uint32_t *outputLength);

// The same two operations always on multiple-precision integers.  The
// operations above work on u64 words whenever the text's domain and every
// intermediate value fit 64 bits, on 64-bit limbs for longer texts, and fall
// back to this arithmetic for whatever those do not take; these forms are
// the reference their results are checked against (same statuses, bytes and
// context state).
int CorxASCIIPackDataMp(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                        std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                        unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                        unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength);
int CorxASCIIUnpackDataMp(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                          const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                          unsigned char *output, std::uint32_t *outputLength);

// The RetrieveKeyNum slot of a cipher with the ranges packer: the key number
// embedded in protected text (taken as it is, no conversion).
int CorxASCIIRetrieveKeyNum(ZkAlgorithmObject *object, const unsigned char *text, ZkU32 length,
                            ZkU32 *keyNumber);

// PackData and UnpackData of the numeric-Base64 packer.
int CorxNumBase64PackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                          std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                          unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                          unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength);
int CorxNumBase64UnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                            const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                            unsigned char *output, std::uint32_t *outputLength);

// Base64 (RFC 4648, section 4, no line breaks, strict decoding) for the
// numeric-Base64 packer.  Encoding fills output up to outputSize with '-'
// and reports outputSize; ZK_ERROR_BUFFER_TOO_SMALL when the encoding is
// longer.  Decoding drops
// trailing '-' first.
int CorxDoBase64(ZkLibCtx *ctx, std::uint32_t decode, const unsigned char *input, std::uint32_t inputLength,
                 unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength);
