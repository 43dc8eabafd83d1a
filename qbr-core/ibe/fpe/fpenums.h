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
#include "qbr-core/ibe/api/fpe_object.h"
#include "quiblumo/zk_mpint.h"

// Parses a bound (NUL-terminated): leading spaces, an optional sign, digits
// with ',' grouping after the first integer digit, at most one '.', and
// trailing spaces.  With allowFraction: *length is the room the bound's
// style needs (1 for the sign + integer digits + grouping separators +
// (fraction digits + 1 when there are any)), so "-1,000,000.00" gives 13, and
// *fractionDigits the digits after '.'.  Without: '-' and '.' are refused,
// *length is the integer digit count and *fractionDigits 0.  value receives
// the number scaled by 10^fraction digits.  ZK_ERROR_NULL_ARG for NULL
// arguments; ZK_ERROR_INVALID_INPUT for
// text that is not such a number; the arithmetic's status.
int CorxConvertStringToMpInt(ZkLibCtx *ctx, const char *string, ZkMpIntCtx *mpCtx, std::uint32_t allowFraction,
                             ZkMpInt *value, std::uint32_t *length, std::uint32_t *fractionDigits);

// The format installs behind ZkFPEImplNumbers and ZkFPEImplSimpleNumbers, on
// bounds already in UTF-8 (NUL-terminated).  mpCtx NULL: the library
// context's.  ZK_ERROR_INVALID_TYPE for a selector other than
// ZK_SEL_FPE_PARAM_SET; ZK_ERROR_NULL_ARG for a NULL object;
// ZK_ERROR_INVALID_FPE_OBJ for another kind; ZK_ERROR_INVALID_SET for an
// object that already has a format; ZK_ERROR_INVALID_ASSOCIATED_INFO for NULL
// bounds, no or a bad multiple-precision context, bounds not increasing, or
// fraction digits that differ; ZK_ERROR_INVALID_INPUT for bound text that is
// not a number; ZK_ERROR_MEMORY.  On failure the object is left without a
// format.
int CorxFPEImplNumbers(ZkFPEObject **object, const char *minimum, const char *maximum, ZkMpIntCtx *mpCtx,
                       std::uint32_t selector);
int CorxFPEImplSimpleNumbers(ZkFPEObject **object, const char *minimum, const char *maximum, ZkMpIntCtx *mpCtx,
                             std::uint32_t selector);

// Format slots (fpe_object.h).  Distill answers the digits of |value| x
// 10^fraction digits without leading zeros ("0" for zero), NUL-terminated,
// in a block of maximum length + 1 bytes, and records the sign and the
// separators in the context: ZK_ERROR_INVALID_FPE_OBJ for an object without
// maximum length, ZK_ERROR_INVALID_INPUT for
// text that is not a number of the format.  Reformat writes the digits in the
// recorded style; it works out the length first and answers
// ZK_ERROR_BUFFER_TOO_SMALL with *outputLength set when output cannot hold
// it, writing nothing; ZK_ERROR_INVALID_INPUT (not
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

// The bodies shared by both format installs, after the install's entry
// checks (the selector, the object: installEntry); allowFraction 1 for
// numbers, 0 for simple numbers.  Failures are recorded at err.
//
// installNumbersFormat: bounds already in UTF-8 (NULL bounds:
// ZK_ERROR_INVALID_ASSOCIATED_INFO).  installNumbersFromInfo: the info of
// the public install, whose bounds are converted to UTF-8 first.
int installNumbersFormat(const qbr::ErrorSite &err, ZkFPEObject *object, const char *minimum, const char *maximum,
                         ZkMpIntCtx *mpCtx, std::uint32_t allowFraction);
int installNumbersFromInfo(const qbr::ErrorSite &err, ZkFPEObject *object, void *info,
                           std::uint32_t allowFraction);

} // namespace qbr::fpe
