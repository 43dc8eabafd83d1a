// algobj.h - the algorithm object's layout and the internal calls that
// implementations and other parts of the toolkit build on.
//
// An implementation function fills an empty algorithm object: it allocates
// its class context (CorxAllocCipherClassCtx or its own block), fills the
// operations, and installs it with CorxInstallClassCtx.  The default
// operations below plug into the cipher class context.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_random.h"

struct ZkAlgorithmObject {
    CorxObjectHeader header;
    std::uint8_t algClass; // ZK_ALG_CLASS_...; 0 until an implementation installs one
    std::uint8_t state;    // ZK_ALG_STATE_...
    std::uint8_t subtype;  // ZK_CIPHER_SUBTYPE_... for ciphers
    std::uint8_t variant;  // feedback and padding of block ciphers; own values of others
    ZkMpIntCtx *mpCtx;     // held reference (public-key algorithms), released with the object
    ZkKeyParam keyParam;   // turns key bytes into a key object for this algorithm
    void *classCtx;        // one of the Corx...ClassCtx of zk_algorithm.h
    CorxContextDestroy classCtxDestroy;
};

static_assert(qbr::hasObjectLayout<ZkAlgorithmObject>());

namespace qbr {

inline bool isAlgorithmObject(const ZkObject *object) { return isKind(object, ObjectKind::Algorithm); }

inline bool isCipherClass(std::uint8_t algClass) { return (algClass & ZK_ALG_CLASS_CIPHER) != 0; }

// The classes whose partial blocks the cipher drivers buffer by the class
// context's block sizes.
inline bool isBufferingClass(std::uint8_t algClass) {
    return algClass == ZK_ALG_CLASS_BLOCK_CIPHER || algClass == ZK_ALG_CLASS_STREAM_CIPHER;
}

inline bool isWrapperSubtype(std::uint8_t subtype) {
    return (subtype & ZK_CIPHER_SUBTYPE_WRAPPER_MASK) == ZK_CIPHER_SUBTYPE_WRAPPER_MASK;
}

inline ZkAlgorithmObject *asAlgorithm(ZkObject *object) { return static_cast<ZkAlgorithmObject *>(object); }

// The class contexts by class; NULL unless the object is an algorithm object
// of that class with a class context installed.
CorxCipherClassCtx *cipherCtxOf(ZkAlgorithmObject *object);
CorxDigestClassCtx *digestCtxOf(ZkAlgorithmObject *object);
CorxMACClassCtx *macCtxOf(ZkAlgorithmObject *object);
CorxEncodeClassCtx *encodeCtxOf(ZkAlgorithmObject *object);
CorxSignClassCtx *signCtxOf(ZkAlgorithmObject *object); // classes 0x10, 0x20 and 0x30

// Overwrites and frees a block of the object's memory table (NULL ignored):
// the whole usable size is wiped with OPENSSL_cleanse first.
void wipeAndFree(ZkObject *object, void *block);

} // namespace qbr

// The header's destroy function: the class context's destroy function, then
// the held multiple-precision context, then CorxDestroyObject.
int CorxDestroyAlgorithmObject(ZkObject **object);

// Installs a class context with its class byte and destroy function (which
// the object runs when it is destroyed).  ZK_ERROR_NULL_ARG for a NULL object or context;
// ZK_ERROR_INVALID_ALG_OBJ for another kind; ZK_ERROR_INVALID_SET when a class context is installed
// already.  Recorded.
int CorxInstallClassCtx(ZkAlgorithmObject *object, std::uint8_t algClass, void *classCtx,
                        CorxContextDestroy destroy);

// Marks an object whose set-up failed half-way as unusable (state 255).
void CorxMarkAlgorithmUnusable(ZkAlgorithmObject *object);

// Allocates a zeroed cipher class context of size bytes (at least
// sizeof(CorxCipherClassCtx); the cipher's own state follows it) with a
// partial-block buffer of the larger block size and a vector buffer of
// vectorLength bytes (none for 0), and fills the block sizes and the
// required vector length.  The context is freed by CorxCipherClassCtxDestroy.
// ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_ASSOCIATED_INFO for a size below the class context or a block size
// of 0, ZK_ERROR_MEMORY.
// Recorded.
int CorxAllocCipherClassCtx(ZkAlgorithmObject *object, std::uint32_t size, std::uint32_t plaintextBlockSize,
                            std::uint32_t ciphertextBlockSize, std::uint32_t vectorLength,
                            CorxCipherClassCtx **classCtx);

// Frees a cipher class context made by CorxAllocCipherClassCtx: runs the
// padding info's destroy function, then wipes and frees the vector, the
// buffer and the context.  Returns 0.
int CorxCipherClassCtxDestroy(ZkObject *object, void *classCtx);

// Wipes and frees a class context that is one plain block.  Returns 0.
int CorxPlainClassCtxDestroy(ZkObject *object, void *classCtx);

// ---------------------------------------------------------------------------
// Default operations of the cipher class context.

// Output sizes of a block cipher with generic buffering.  With b buffered
// bytes, n input bytes, t = n + b, P and C the plaintext and ciphertext block
// sizes:
//   mode 5: out = floor(t/P)*C, left = min(n, t mod P);
//   mode 6: as mode 5, plus one block with Pad; without Pad, ZK_ERROR_INVALID_INPUT_LENGTH unless t is
//           a whole number of blocks;
//   mode 9: t < C: out 0, left n; else out = floor(t/C)*P, left = t mod C,
//           and with Unpad a last whole block is held back (out - P, left
//           min(n, C));
//   mode 10: ZK_ERROR_INVALID_INPUT_LENGTH unless t is a whole number of blocks (and with Unpad not 0);
//           out = floor(t/C)*P; left = min(n, C) with Unpad, else 0;
//   other modes: ZK_ERROR_INVALID_CALL_ORDER.  ZK_ERROR_INVALID_IMPL for a block size of 0;
//   ZK_ERROR_INVALID_INPUT_LENGTH for an out beyond 32 bits.
int CorxDefaultEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                                   ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random);

// Output sizes of stream use (and OFB): out = n, left = 0 for every mode.
int CorxStreamEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                                  ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random);

// Fillers of unused slots: ZK_ERROR_UNSUPPORTED and ZK_ERROR_INVALID_CALL_ORDER, recorded as new errors.
int UnsupportedEncDecInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int UnsupportedEncDecUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                            ZkU32 length, unsigned char *output, ZkU32 *written);
int CorxEncDecInitError(ZkAlgorithmObject *object, ZkKeyObject *key);
int CorxEncDecUpdateError(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                          ZkU32 length, unsigned char *output, ZkU32 *written);

// Key wrapping: the symmetric key's bytes go through one ZkEncryptFinal of
// the object, which must be initialised for encryption; its ZK_ERROR_BUFFER_TOO_SMALL reports the
// needed length.  ZK_ERROR_INVALID_INPUT for a key that is not symmetric or is held elsewhere
// without a fetch callback; ZK_ERROR_INVALID_KEY_OBJ for a key without bytes.
int CorxDefaultWrapSymKey(ZkAlgorithmObject *object, ZkRandomObject *random, ZkKeyObject *key,
                          unsigned char *output, ZkU32 bufferSize, ZkU32 *length);

// Key unwrapping: ZkDecryptFinal of the wrapped bytes (the object must be
// initialised for decryption) into a wiped temporary buffer, loaded into
// key through keyParam.  ZK_ERROR_INVALID_INPUT when there is nothing to unwrap; ZK_ERROR_MEMORY.
int CorxDefaultUnwrapSymKey(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *wrapped,
                            ZkU32 length, ZkKeyParam keyParam, ZkKeyObject *key);

// Slots of ciphers that wrap no keys: ZK_ERROR_UNSUPPORTED, recorded.
int CorxWrapKeyError(ZkAlgorithmObject *object, ZkRandomObject *random, ZkKeyObject *key, unsigned char *output,
                     ZkU32 bufferSize, ZkU32 *length);
int CorxUnwrapKeyError(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *wrapped,
                       ZkU32 length, ZkKeyParam keyParam, ZkKeyObject *key);

// Runs the cipher's WrapSymKey / UnwrapSymKey.  ZK_ERROR_NULL_ARG for a NULL object, key or
// length pointer (or NULL wrapped bytes with a non-zero length, or no key
// parameter function); ZK_ERROR_INVALID_CIPHER_OBJ for an object that is not a cipher;
// ZK_ERROR_INVALID_KEY_OBJ for a key of another kind; ZK_ERROR_UNSUPPORTED for a cipher without the
// operation; or its status.
int CorxWrapSymKey(ZkAlgorithmObject *object, ZkRandomObject *random, ZkKeyObject *key, unsigned char *output,
                   ZkU32 bufferSize, ZkU32 *length);
int CorxUnwrapSymKey(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *wrapped,
                     ZkU32 length, ZkKeyParam keyParam, ZkKeyObject *key);

// ---------------------------------------------------------------------------
// Format-preserving ciphers and block-size queries.

// The tweak of a format-preserving cipher between values (set only): info
// is a ZkItem *, NULL or empty to clear.  ZK_ERROR_INVALID_GET to a get; ZK_ERROR_INVALID_TYPE to another
// selector; ZK_ERROR_INVALID_ALG_OBJ for an object that is not a cipher; ZK_ERROR_INVALID_SET without a
// vector buffer or before the set-up is complete; ZK_ERROR_INVALID_ASSOCIATED_INFO for a wrong length or NULL
// data.  Recorded.
int CorxAlgorithmParamNewTweakVector(ZkAlgorithmObject *object, void *info, ZkU32 selector);

// Prepares a format-preserving cipher for its next value without a new
// Init: '1' and '3' become '1', '9' and ';' become '9'.  ZK_ERROR_NULL_ARG; ZK_ERROR_INVALID_ALG_OBJ for
// another kind; ZK_ERROR_INVALID_CALL_ORDER for another class or subtype or another state.  Recorded.
int CorxCipherReInit(ZkAlgorithmObject *object);

// 1 for a stream cipher, the plaintext block size for a block cipher, 0
// otherwise (and for anything that is not an algorithm object).
std::uint32_t CorxGetSymBlockSize(const ZkObject *object);

// The buffered byte count of a block cipher, else 0.
std::uint32_t CorxGetSymUnprocessedDataLen(const ZkObject *object);

// ---------------------------------------------------------------------------
// Digests and encoders.

// Builds a temporary object with a digest implementation and reads its
// digest id (0 when the implementation makes no digest).  The
// implementation's failure is recorded and returned.
int CorxCheckDigestImpl(ZkLibCtx *ctx, ZkAlgorithmImpl impl, void *info, std::uint32_t *digestId);

// Encoder Init for the toolkit's own use (flag 2: plain ASCII alphabet), and
// with an explicit flag.
int CorxEncodeInit(ZkAlgorithmObject *object);
int CorxDecodeInit(ZkAlgorithmObject *object);
int CorxEncodeInitFlag(ZkAlgorithmObject *object, ZkU32 flag);
int CorxDecodeInitFlag(ZkAlgorithmObject *object, ZkU32 flag);
