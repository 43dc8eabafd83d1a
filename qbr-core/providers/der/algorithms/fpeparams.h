// fpeparams.h - the parameters of the format-preserving cipher identifiers:
// the cipher's variant and its initial tweak in one small DER structure.
//
//   FPEParameters ::= SEQUENCE {
//       variant BIT STRING OPTIONAL,   -- present only for variant 1:
//                                      -- always 03 02 07 80 (one bit, set)
//       tweak   OCTET STRING OPTIONAL  -- present only when not empty
//   }
//
// Variant 0 without a tweak has no structure at all: the identifier then
// carries NULL parameters (05 00).  Every length inside the structure is a
// single octet (X.690, section 8.1.3.4, short form), so its content stays
// below 128 octets: a tweak of at most 121 octets with the variant bit and
// 125 without.  Variant 1 with an empty tweak is written as the BIT STRING
// alone (30 04 03 02 07 80); an empty OCTET STRING after it
// (30 06 03 02 07 80 04 00) is read as the same thing.
#ifndef QBR_PROVIDERS_DER_ALGORITHMS_FPEPARAMS_H
#define QBR_PROVIDERS_DER_ALGORITHMS_FPEPARAMS_H

#include <cstdint>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_types.h"

namespace qbr::der {

// The longest tweak the structure carries, by variant.
inline constexpr ZkU32 kFPEParamsMaxTweakWithVariant = 121;
inline constexpr ZkU32 kFPEParamsMaxTweakWithoutVariant = 125;

} // namespace qbr::der

// Builds the parameters of cipher: variant (0, or non-zero for variant 1)
// as given, the tweak from the cipher's class context (its vector, the
// tweak the cipher holds now).  *out and *outLen start as NULL and 0.
// Variant 0 with no tweak: 0 with nothing (the caller writes NULL
// parameters).  Otherwise *out is a block of *outLen octets from ctx's
// memory table, which the caller frees through that table (ZkFree).
// Returns 0; ZK_ERROR_NULL_ARG for a NULL ctx, out or outLen;
// ZK_ERROR_INVALID_LIB_CTX for something that is not a library context;
// ZK_ERROR_INVALID_ASSOCIATED_INFO for a cipher
// that is not a format-preserving cipher with its class context installed,
// and for a tweak too long for one-octet lengths (above 121 octets with
// the variant bit, 125 without): such a tweak cannot be written without a
// broken length, so nothing is written; ZK_ERROR_MEMORY when the block
// cannot be allocated.  Failures are recorded under
// CorxEncodeFPEParamsAlloc.
int CorxEncodeFPEParamsAlloc(ZkLibCtx *ctx, ZkAlgorithmObject *cipher, ZkU32 variant, std::uint8_t **out,
                             ZkU32 *outLen);

// Reads the parameters of an identifier (params, len octets; the whole of
// what follows the OBJECT IDENTIFIER, never read past len).  *variant,
// *tweak and *tweakLen start as 0, NULL and 0.  No parameters (params NULL
// or len 0), NULL (05 00) and an empty SEQUENCE (30 00) give variant 0 and
// no tweak.  A structure of the form above gives its variant and, when the
// OCTET STRING is present and not empty, a copy of the tweak in a block from
// ctx's memory table, which the caller frees through that table.  Elements
// after the tweak are not examined.
// Returns 0; ZK_ERROR_NULL_ARG for a NULL ctx or output;
// ZK_ERROR_INVALID_LIB_CTX for something that is not a library context;
// ZK_ERROR_INVALID_ENCODING for anything else: a
// single octet, two octets other than 05 00 and 30 00, a first octet other
// than 30, a length octet other than len - 2 (the long form included), a
// BIT STRING other than 03 02 07 80, an element that is neither the BIT
// STRING first nor the OCTET STRING, and an OCTET STRING whose length is in
// the long form or runs past the end (its octets are not read);
// ZK_ERROR_MEMORY when the
// tweak's block cannot be allocated.  Nothing is allocated on failure.
// Failures are recorded under CorxDecodeFPEParamsAlloc.
int CorxDecodeFPEParamsAlloc(ZkLibCtx *ctx, const std::uint8_t *params, ZkU32 len, ZkU32 *variant,
                             std::uint8_t **tweak, ZkU32 *tweakLen);

#endif
