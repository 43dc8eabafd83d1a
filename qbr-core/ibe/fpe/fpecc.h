// fpecc.h - the payment-card formats: their context, their format slots, the
// Luhn sum and the two stores the card parameters of the FPE object call.
//
// A card number of n digits (12 .. 50, or down to the minimum set) is written
// with any separators.  l leading and t trailing digits stay in clear (per
// card length); with Luhn handling (card flags 2 or 4) on 12 digits or more
// the digit just before the trailing ones is the adjust digit, rewritten after
// the cipher so that the Luhn sum comes out as wanted:
//
//     [l retained][c encrypted][adjust][t retained]      c = n - l - t - 1
//
// without Luhn handling every digit between the retained ones is encrypted.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/api/fpe_object.h"
#include "qbr-core/ibe/fpe/fpeascii.h"

namespace qbr::fpe {

inline constexpr std::uint32_t kCardMaxDigits = 50;
inline constexpr std::uint32_t kCardDefaultMinimumDigits = 12;
inline constexpr std::uint32_t kCardLowestMinimumDigits = 3;
// Below this many digits a card has no check-digit handling, and the
// settings form keeps no digits in clear.
inline constexpr std::uint32_t kCardLuhnFromDigits = 12;

}  // namespace qbr::fpe

// The card context.  It begins with the letters-and-numbers fields so that
// the shared helpers that read them (count, positions, text) see a card
// value as any other.
struct CorxFPECCCtx {
    CorxFPEASCIICtx ascii;            // count = positions of the last value (adjust digit included)
    std::uint32_t cardFlags;          // ZK_FPE_CC_* of the info
    std::uint32_t leading[qbr::fpe::kCardMaxDigits + 1];  // retained leading digits per card length
    std::uint32_t trailing[qbr::fpe::kCardMaxDigits + 1]; // retained trailing digits per card length
    unsigned char digits[qbr::fpe::kCardMaxDigits];       // characters taken from the last text
    std::uint32_t digitCount;         // how many of them
    std::uint32_t minimumDigits;      // 12 at creation; 3 .. 12 by parameter
    // What the last Distill cut, for Reformat and DeriveTweak of that value.
    std::uint32_t lastLeading;
    std::uint32_t lastTrailing;
    std::uint32_t positionsCapacity;  // entries of ascii.positions
};

// The Luhn sum (ISO/IEC 7812-1) of count digit characters modulo 10: 0 for a
// valid number.  Weights alternate 1 and 2 with weight 1 on the last digit; a
// character counts by its low four bits and a weighted value of 10 or more
// by the value less 9 (so letters have a fixed value too).  NULL or 0 gives 0.
std::uint32_t computeChecksum(const unsigned char *digits, std::uint32_t count);

// Format slots (see fpe_object.h).
int CorxFPECCDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                          const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                          std::uint32_t *count, std::uint32_t *capacity);
int CorxFPECCReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t flags, unsigned char fill,
                      const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                      std::uint32_t outputSize, std::uint32_t *outputLength);

// The settings form's tweak: with card flag 8 the first bytes of the digest
// (none without one); otherwise the first bytes of SHA-256 over the retained
// leading digits, the retained trailing digits and the digest.  8 bytes for
// a BRCW cipher, 16 for the others.  ZK_ERROR_NULL_ARG for NULL tweak
// pointers, ZK_ERROR_INVALID_INPUT_LENGTH for a digest shorter than the tweak
// under flag 8, ZK_ERROR_MEMORY.
int CorxCreditCardsDeriveTweakAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t which,
                                    const unsigned char *digest, std::uint32_t digestLength,
                                    const unsigned char *distilled, std::uint32_t distilledLength,
                                    unsigned char **tweak, std::uint32_t *tweakLength);

// Wipes and frees the context with its positions (the digit copy holds clear
// card digits).
int CorxFPECCCtxDestroy(ZkFPEObject *object, void *formatCtx);

// Whether the object is a card with settings whose format keeps or breaks
// the Luhn check (one digit must then stay free for the adjust digit).
bool CorxFPECCHandlesLuhn(const ZkFPEObject *object);

// The stores of ZkFPEParamCreditCardMinimumDigits and
// ZkFPEParamCreditCardLengthSpecificSettings, which check the object kind and
// the bounds and record the failure themselves.  Each answers
// ZK_ERROR_INVALID_FPE_OBJ for an
// object that is not a card with settings (or lacks its context) and leaves
// the context unchanged on any failure: minimum digits 3 .. 12 (else
// ZK_ERROR_INVALID_ASSOCIATED_INFO); length 12 .. 50 and retainLeading +
// retainTrailing at most the length, below it with Luhn handling (else
// ZK_ERROR_INVALID_INPUT).
int CorxFPECCSetMinimumDigits(ZkFPEObject *object, std::uint32_t minimumDigits);
int CorxFPECCSetLengthSettings(ZkFPEObject *object, std::uint32_t length, std::uint32_t retainLeading,
                               std::uint32_t retainTrailing);
