// keyobj.h - the key object's layout and the internal key calls that key
// parameters, ciphers, coders and the key-server client build on.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_random.h"

// Frees a context an object owns; (object, context) -> status.
using CorxCtxDestroy = int (*)(ZkObject *object, void *context);
// Fetches the bytes of a key held elsewhere: *item receives a pointer to an
// item the holder keeps valid while the key lives.  kind is the symmetric
// type asked for (type word bits 20-25, in place).
using CorxKeyGetCallback = int (*)(ZkKeyObject *key, ZkItem **item, std::uint32_t kind);
// Installed by a key generator; makes the key (and for a pair the public
// key too).  publicKey is NULL for a symmetric key.
using CorxKeyGenerateCallback = int (*)(ZkKeyObject *key, ZkKeyObject *publicKey, ZkRandomObject *random,
                                        std::uint32_t typeWord);
// Checks a symmetric key length for its algorithm: (context, length,
// selector) -> status.
using CorxKeyLengthCheck = int (*)(ZkLibCtx *ctx, std::uint32_t length, std::uint32_t selector);
// The DER coder that made or read a key's encoding; its real type belongs to
// the coders, which cast on storing and reading.
using CorxKeyCoder = void (*)();

struct ZkKeyObject {
    CorxObjectHeader header;
    std::uint32_t typeWord;  // ZK_KEY_... bits; 0 = empty
    std::uint32_t keyNumber; // FPE key number; 0 = none
    ZkKeyDetails details;    // computed on the first get after a load
    ZkMpIntCtx *mpCtx;       // held reference, public-key keys
    CorxKeyGenerateCallback generate;
    void *typeCtx;
    CorxCtxDestroy typeCtxDestroy;
    // The key data.  A symmetric key held in the object is one block: a
    // ZkItem whose data points at the key bytes right behind it.
    void *data;
    CorxKeyGetCallback getData;
    CorxCtxDestroy dataDestroy;
    // Released on clear from here on.
    CorxKeyCoder coder;
    ZkItem encoding; // the key's inner DER, made by the first encode
    void *further;
    CorxCtxDestroy furtherDestroy;
    const unsigned char *borrowed; // not owned
    std::uint32_t borrowedLength;
    ZkItem attached[3];            // owned buffers of the key-server client
    // Kept on clear.
    std::uint32_t secondKeyNumber;
};

static_assert(qbr::hasObjectLayout<ZkKeyObject>());

namespace qbr {

inline bool isKeyObject(const ZkObject *object) { return isKind(object, ObjectKind::Key); }

inline bool isSymmetricWord(std::uint32_t word) { return (word & ZK_KEY_SYMMETRIC_MASK) != 0; }

// Held in the object: bit 31 without bit 30.
inline bool isHeldInObject(std::uint32_t word) {
    return (word & (ZK_KEY_HELD_IN_OBJECT | ZK_KEY_HELD_ELSEWHERE)) == ZK_KEY_HELD_IN_OBJECT;
}

} // namespace qbr

// The destroy function of every context that is one plain block of the
// object's memory table: wipes the whole block with OPENSSL_cleanse, then
// frees it.  Does nothing unless both are given; returns 0.
int CorxSimpleCtxDestroy(ZkObject *object, void *block);

// The header's destroy function: clears the key, releases its
// multiple-precision context, then CorxDestroyObject.
int CorxDestroyKeyObject(ZkObject **object);

// Empties a key so that it can be loaded again: runs the destroy functions of
// the type context, the key data and the further data, wipes and frees the
// stored encoding and the attached buffers, and clears every field of the
// loaded key, the computed details included.  The key numbers, the
// multiple-precision context and the surrender record stay.
void CorxClearKeyObject(ZkKeyObject *key);

// The body of every symmetric key parameter: loads bytes as a key held in the
// object with type word (typeWord | ZK_KEY_HELD_IN_OBJECT).  ZK_ERROR_INVALID_TYPE for a
// selector other than 576; ZK_ERROR_INVALID_SET for a loaded key; ZK_ERROR_INVALID_ASSOCIATED_INFO for a
// NULL item or data; the length check's status; ZK_ERROR_INVALID_INPUT_LENGTH for a length whose block
// would not fit 32 bits; ZK_ERROR_MEMORY.  Nothing changes on failure.
int CorxSetSymmetricKey(ZkKeyObject *key, const ZkItem *bytes, std::uint32_t selector, CorxKeyLengthCheck check,
                        std::uint32_t typeWord);

// The bytes of a symmetric key of the given type (kind: one of the
// ZK_SYM_KEY_ values).  *item receives the key's own item (never a copy).  15
// for an empty key; ZK_ERROR_INVALID_GET for a key of another type or one held elsewhere
// without a fetch callback; the callback's status.
int CorxGetSymmetricKey(ZkKeyObject *key, ZkItem **item, std::uint32_t kind);

// Runs the derivation implementation of a complete, checked request with
// selector 929 and returns its status.  The implementation must fill
// request->output with exactly request->outputLength bytes.  On failure the
// output is wiped, so that no half-derived key is left behind.
int CorxRunPasswordDerivation(ZkLibCtx *ctx, ZkPBEImpl impl, ZkPBERequest *request);
