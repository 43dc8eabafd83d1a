// ibse.h - what the identity-bound cipher shows of itself to its DER coders,
// and the parameters of its algorithm identifiers.
#ifndef QBR_IBE_API_IBSE_H
#define QBR_IBE_API_IBSE_H

#include <cstdint>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_types.h"

// The parts of an identity-bound cipher made by ZkAlgorithmImplIBSE: its
// identity clone, its IV (NULL with length 0 when it has none) and its key
// size in bits.  False (nothing written) for anything else, a NULL object
// and look-alikes of the same class and subtype included.
struct CorxIBSEParts {
    ZkIdentityObject *identity;
    const std::uint8_t *vector;
    ZkU32 vectorLength;
    ZkU32 keyBits;
};
bool CorxIBSEPartsOf(const void *object, CorxIBSEParts *parts);

// Gives an identity-bound cipher its key (length must be the key size in
// bytes: ZK_ERROR_INVALID_KEY_LENGTH otherwise): the Id calls then start
// the cipher with it and never ask the key server.  The object returns to
// its created state.  ZK_ERROR_INVALID_CIPHER_OBJ for another object; the
// key object's statuses.
int CorxIBSEGiveKey(ZkAlgorithmObject *object, const std::uint8_t *key, ZkU32 length);

// Replaces the IV an identity-bound cipher keeps for its identifier and,
// once the cipher is started, the IV of its inner cipher.  Length 0 drops
// it.  ZK_ERROR_INVALID_CIPHER_OBJ, ZK_ERROR_INVALID_ASSOCIATED_INFO, the
// inner cipher's status.
int CorxIBSESetVector(ZkAlgorithmObject *object, const std::uint8_t *iv, ZkU32 length);

// The parameters of the identity-bound identifiers:
//   SEQUENCE { vector OCTET STRING OPTIONAL, id UTF8String OPTIONAL }
// The vector element is written whenever vector is not NULL (an empty
// OCTET STRING for length 0); the id is the identity's application-identity
// text, written when the identity is given and its text is not empty.  With
// neither part nothing is written: *out NULL and *outLen 0, so that the
// identifier carries NULL parameters.  *out comes from the library
// context's memory table; the caller frees it.  ZK_ERROR_NULL_ARG (8) for a
// NULL ctx, out or outLen, or a vector pointer NULL with a length;
// ZK_ERROR_MEMORY (3); the identity's status for its text.  owner, when an
// object, names where failures are recorded.
int CorxEncodeFromIdParamsAlloc(ZkLibCtx *ctx, const void *owner, ZkIdentityObject *identity,
                                const std::uint8_t *vector, ZkU32 vectorLen, std::uint8_t **out, ZkU32 *outLen);

// Reads the parameters.  No input, and the two-octet forms 05 00, 30 00,
// 04 00 and 0C 00, mean no parameters.  Otherwise the first element is a
// SEQUENCE spanning the whole input, which is entered, or directly the
// OCTET STRING or the UTF8String; then up to two elements in all, each an
// OCTET STRING or a UTF8String, in either order, each at most once, ending
// exactly at the end of the input (SEQUENCE or not).  Lengths take up to
// four octets in the long form.  A non-empty vector goes to a new block of
// the memory table (*vector, *vectorLen); a non-empty text becomes a new
// basic identity set from it as an application-identity text (*identity).
// The caller destroys the identity and frees the vector.
// ZK_ERROR_NULL_ARG (8) for a NULL ctx or output; ZK_ERROR_INVALID_ENCODING
// (20) for any other form (a text holding a zero octet included);
// ZK_ERROR_INVALID_INPUT_LENGTH (18) for a header cut short; ZK_ERROR_MEMORY
// (3); the identity's status when the text is no application identity.
// Outputs are empty after a failure.
int CorxDecodeFromIdParamsAlloc(ZkLibCtx *ctx, const std::uint8_t *params, ZkU32 len, ZkIdentityObject **identity,
                                std::uint8_t **vector, ZkU32 *vectorLen);

#endif
