// numberspack.h - packers whose values are numbers rather than characters of
// an alphabet: the numbers packer (a decimal number of a range [minimum,
// maximum]), the 32-bit string packer (strings of 32-bit numerals of one
// radix) and the date-time packer (the date format's distilled record).
//
// Their packing-scheme functions are the public ZkFPEPackingNumbers,
// ZkFPEPacking32BitString and ZkFPEPackingDateTime (zk_fpe_packing.h); the
// PackData / UnpackData operations they install are declared here so that
// ciphers and tests can name them.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/algorithms/packers/packer_support.h" // qbr::PackerMpInt
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_mpint.h"

// The numbers format's context.  The numbers packer borrows it as its packer
// context and uses the first six fields; the format owns it and all of it.
struct CorxFPENumbersCtx {
    ZkMpIntCtx *mpCtx;              // held by the format; all arithmetic of the packer
    ZkMpInt *minimum;               // subtracted by PackData, added back by UnpackData
    ZkMpInt *maximum;               // not used by the packer
    ZkMpInt *span;                  // maximum - minimum: the largest packed value
    std::uint32_t negative;         // in: the digits are the magnitude of a negative number;
                                    // out: UnpackData's result is negative
    std::uint32_t width;            // digit count of the format: domain octets, least buffer,
                                    // most digits written
    std::uint32_t fractionDigits;   // the format's own fields from here on
    std::uint32_t decimalSeparator;
    std::uint32_t groupingSeparator;
};

// Numbers packer.  PackData: the decimal digits of text (no sign, no
// separators; an empty text is 0), negated when the context's negative field
// is set, minus the minimum; ZK_ERROR_INVALID_INPUT for a non-digit or a
// number outside [minimum, maximum]; the domain (span) always as width
// octets, right-aligned; ZK_ERROR_BUFFER_TOO_SMALL with *domainLength =
// *valueLength = width for a buffer below width.  UnpackData: value +
// minimum as decimal digits without leading zeros (one '0' for zero) and the
// sign in the context's negative field; ZK_ERROR_INVALID_INPUT_LENGTH when it
// needs more than width digits.  A result may have more digits than the
// text that was packed: a cipher using this packer gives UnpackData an
// output of at least width bytes, whatever the symbol count.  Both answer
// ZK_ERROR_INVALID_FPE_OBJ without a numbers context or with width 0.
int CorxNumbersPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                        std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                        unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                        unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength);
int CorxNumbersUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                          const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                          unsigned char *output, std::uint32_t *outputLength);

// 32-bit string packer.  PackData: k big-endian 32-bit units, the first the
// most significant, read as the base-R number x (R the radix of the first
// range) with the domain R^k - 1; ZK_ERROR_INVALID_INPUT for an empty text,
// a length that is not a multiple of 4, a packed unit other than 4, a unit
// of R or more, or R below 2; ZK_ERROR_BUFFER_TOO_SMALL with both lengths
// set when the domain's octets exceed the buffer.  *outputSymbolCount is
// left as it is.  UnpackData: k units of x (the excess of a value of R^k or
// more goes into the first unit; ZK_ERROR_MP_INT_RANGE when that unit passes
// 32 bits); ZK_ERROR_INVALID_INPUT for k = 0 or k >= 2^30.
int Corx32BitStringPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                            std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                            unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                            unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength);
int Corx32BitStringUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                              const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                              unsigned char *output, std::uint32_t *outputLength);

// The date format's distilled record: 40 bytes of the format, then the
// largest value and the value as unsigned 64-bit numbers in the machine's
// byte order.
constexpr std::uint32_t kFPEDateRecordLength = 56;
constexpr std::uint32_t kFPEDateRecordLargestOffset = 40;
constexpr std::uint32_t kFPEDateRecordValueOffset = 48;

// Date-time packer.  PackData: the record's value and largest value as
// big-endian octets (at least one byte each), the bit length of the largest
// value; keeps a copy of the record in the packer context (a block the
// install allocates, so packing allocates nothing).
// ZK_ERROR_INVALID_INPUT_LENGTH for a record shorter than 56 bytes, a value
// above the largest value or a largest value of 0; ZK_ERROR_BUFFER_TOO_SMALL
// when the largest value's octets exceed the buffer.  A failed PackData
// gives up the earlier record.  UnpackData: the saved record with the value
// replaced (56 bytes, the value in the machine's byte order);
// ZK_ERROR_INVALID_INPUT for a value of more than 8 octets,
// ZK_ERROR_INVALID_CALL_ORDER when no record is held.
int CorxDateTimePackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                         std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                         unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                         unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength);
int CorxDateTimeUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                           const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                           unsigned char *output, std::uint32_t *outputLength);
