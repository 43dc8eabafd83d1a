// fpenums.h - the numbers and simple-numbers formats: a decimal number
// between two bounds is protected into another number of the same range,
// written in the style of the input (sign, grouping separator, decimal
// separator, fraction digits).
//
// Both formats share one context, CorxFPENumbersCtx (numberspack.h), which
// the numbers packer borrows: Distill turns the text into the digits of
// |value| x 10^fraction digits and the sign, the packer maps them into
// [0, maximum - minimum] and back, Reformat writes the result.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/numberspack.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/fpeobj.h"
#include "quiblumo/zk_mpint.h"

// Parses a bound (NUL-terminated): leading spaces, an optional sign, digits
// with ',' grouping after the first integer digit, at most one '.', and
// trailing spaces.  With allowFraction: *length is the room the bound's
// style needs (1 for the sign + integer digits + grouping separators +
// (fraction digits + 1 when there are any)), so "-1,000,000.00" gives 13, and
// *fractionDigits the digits after '.'.  Without: '-' and '.' are refused,
// *length is the integer digit count and *fractionDigits 0.  value receives
// the number scaled by 10^fraction digits.  8 for NULL arguments; 17 for
// text that is not such a number; the arithmetic's status.
int CorxConvertStringToMpInt(ZkLibCtx *ctx, const char *string, ZkMpIntCtx *mpCtx, std::uint32_t allowFraction,
                             ZkMpInt *value, std::uint32_t *length, std::uint32_t *fractionDigits);

// The format installs behind ZkFPEImplNumbers and ZkFPEImplSimpleNumbers, on
// bounds already in UTF-8 (NUL-terminated).  mpCtx NULL: the library
// context's.  34 for a selector other than ZK_SEL_FPE_PARAM_SET; 8 for a NULL
// object; 27 for another kind; 12 for an object that already has a format;
// 13 for NULL bounds, no or a bad multiple-precision context, bounds not
// increasing, or fraction digits that differ; 17 for bound text that is not
// a number; 3.  On failure the object is left without a format.
int CorxFPEImplNumbers(ZkFPEObject **object, const char *minimum, const char *maximum, ZkMpIntCtx *mpCtx,
                       std::uint32_t selector);
int CorxFPEImplSimpleNumbers(ZkFPEObject **object, const char *minimum, const char *maximum, ZkMpIntCtx *mpCtx,
                             std::uint32_t selector);

// Format slots (fpeobj.h).  Distill answers the digits of |value| x
// 10^fraction digits without leading zeros ("0" for zero), NUL-terminated,
// in a block of maximum length + 1 bytes, and records the sign and the
// separators in the context: 27 for an object without maximum length, 17 for
// text that is not a number of the format.  Reformat writes the digits in the
// recorded style; it works out the length first and answers 22 with
// *outputLength set when output cannot hold it, writing nothing; 17 (not
// recorded) for no digits.
int CorxFPENumbersDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                               const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                               std::uint32_t *count, std::uint32_t *capacity);
int CorxFPENumbersReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t flags, unsigned char fill,
                           const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                           std::uint32_t outputSize, std::uint32_t *outputLength);

// Destroys the three integers, releases the multiple-precision context and
// frees the context.  NULL is fine.
int CorxFPENumbersCtxDestroy(ZkFPEObject *object, void *formatCtx);

namespace qbr::fpe {

// The body shared by both format installs; allowFraction 1 for numbers, 0
// for simple numbers.  Failures are recorded at err.
int installNumbersFormat(const qbr::ErrorSite &err, ZkFPEObject **object, const char *minimum,
                         const char *maximum, ZkMpIntCtx *mpCtx, std::uint32_t selector,
                         std::uint32_t allowFraction);

// The public entry shared by both formats: checks the selector and info,
// converts the bounds to UTF-8 and runs install.
int installNumbersFromInfo(const qbr::ErrorSite &err, ZkFPEObject **object, void *info, std::uint32_t selector,
                           std::uint32_t allowFraction);

} // namespace qbr::fpe
