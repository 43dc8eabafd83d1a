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
// is set, minus the minimum; 17 for a non-digit or a number outside
// [minimum, maximum]; the domain (span) always as width octets, right-aligned;
// 22 with *domainLength = *valueLength = width for a buffer below width.
// UnpackData: value + minimum as decimal digits without leading zeros (one
// '0' for zero) and the sign in the context's negative field; 18 when it
// needs more than width digits.  A result may have more digits than the
// text that was packed: a cipher using this packer gives UnpackData an
// output of at least width bytes, whatever the symbol count.  Both answer 27 without a numbers context or
// with width 0.
int CorxNumbersPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                        std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                        unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                        unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength);
int CorxNumbersUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                          const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                          unsigned char *output, std::uint32_t *outputLength);

// 32-bit string packer.  PackData: k big-endian 32-bit units, the first the
// most significant, read as the base-R number x (R the radix of the first
// range) with the domain R^k - 1; 17 for an empty text, a length that is not
// a multiple of 4, a packed unit other than 4, a unit of R or more, or R
// below 2; 22 with both lengths set when the domain's octets exceed the
// buffer.  *outputSymbolCount is left as it is.  UnpackData: k units of x
// (the excess of a value of R^k or more goes into the first unit; 51 when
// that unit passes 32 bits); 17 for k = 0 or k >= 2^30.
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
// install allocates, so packing allocates nothing).  18 for a record shorter
// than 56 bytes, a value above the largest value or a largest value of 0;
// 22 when the largest value's octets exceed the buffer.  A failed PackData
// gives up the earlier record.  UnpackData: the saved record with the value
// replaced (56 bytes, the value in the machine's byte order); 17 for a value
// of more than 8 octets, 10 when no record is held.
int CorxDateTimePackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                         std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                         unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                         unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength);
int CorxDateTimeUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                           const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                           unsigned char *output, std::uint32_t *outputLength);

// The multiple-precision context a packer is installed with: given when not
// NULL, else the default of the object's library context (info key 7).  On
// success *held carries a new reference that the caller stores in its FPE
// context or releases.  13 when there is none or given is not a
// multiple-precision context; the reference's status.  Recorded at err.
int CorxFPEPackerTakeMpIntCtx(const qbr::ErrorSite &err, ZkAlgorithmObject *object, ZkMpIntCtx *given,
                              ZkMpIntCtx **held);

namespace qbr {

// One integer of a multiple-precision context, destroyed with the scope.
class PackerMpInt {
public:
    explicit PackerMpInt(const ZkMpIntOps *ops) : ops_(ops) {}
    ~PackerMpInt() {
        if (value_ != nullptr)
            ops_->DestroyMpInt(&value_);
    }
    PackerMpInt(const PackerMpInt &) = delete;
    PackerMpInt &operator=(const PackerMpInt &) = delete;

    int create(ZkMpIntCtx *ctx) { return ops_->CreateMpInt(ctx, &value_); }
    ZkMpInt *get() const { return value_; }

private:
    const ZkMpIntOps *ops_;
    ZkMpInt *value_ = nullptr;
};

} // namespace qbr
