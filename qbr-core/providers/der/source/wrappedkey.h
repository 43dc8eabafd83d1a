// wrappedkey.h - the wrapped-key structure: a key encrypted under a named
// wrapping key, with the name of its HMAC key, an optional card-set name and
// an optional public key.
//
//   Asn1WrappedKey ::= SEQUENCE {
//       wrappingKeyName [1] EXPLICIT UTF8String,
//       hmacKeyName     [2] EXPLICIT UTF8String,
//       cardsetName     [3] EXPLICIT UTF8String OPTIONAL,
//       encryptedKey    OCTET STRING,
//       pubKey          ANY OPTIONAL,
//       pubKeyDigest    [0] EXPLICIT ANY OPTIONAL }
//
// Written with the measuring DER builder and read with the bounded reader,
// DER only (X.690, section 10): definite lengths in the fewest octets, one
// SEQUENCE that fills the input.  pubKey and pubKeyDigest are both ANY, so
// the reader needs a rule where X.680 leaves them ambiguous: an element
// after encryptedKey with the context tag [0] is the place of pubKeyDigest
// (which must then be constructed), any other is pubKey.  The writer
// therefore refuses a pubKey tagged [0].  A name must be
// UTF-8 (RFC 3629) without NUL, since the record carries it NUL-terminated.
#ifndef QBR_PROVIDERS_DER_SOURCE_WRAPPEDKEY_H
#define QBR_PROVIDERS_DER_SOURCE_WRAPPEDKEY_H

#include <cstdint>

#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_types.h"

// The fields of a wrapped key as a caller hands them to the writer.  The
// words marked unused hold the places of a wrapping scheme that this
// library does not complete; they are never read.
struct CorxWrappedKeyFields {
    const unsigned char *pubKey;  // one DER element, or NULL
    ZkU32 pubKeyLength;
    const unsigned char *encryptedKey;  // may be NULL only with length 0
    ZkU32 encryptedKeyLength;
    void *unused1;
    const char *wrappingKeyName;  // NUL-terminated, required
    const char *hmacKeyName;      // NUL-terminated, required
    void *unused2;
    const char *cardsetName;  // NUL-terminated, or NULL for none
    void *unused3;
    void *unused4;
};

// The full record: a leading word (not read), then the fields.
struct CorxWrappedKeyRecord {
    void *leading;
    CorxWrappedKeyFields fields;
};

// A decoded wrapped key: one block of the memory table holding this record
// and a copy of the input, which every item points into.  An absent
// optional field has data NULL and len 0; names are the UTF8String contents
// (no NUL), pubKey and pubKeyDigest whole elements (the digest without its
// [0] wrapper).  Freed with Asn1WrappedKey_free, which wipes the block.
struct Asn1WrappedKey {
    ZkItem wrappingKeyName;
    ZkItem hmacKeyName;
    ZkItem cardsetName;
    ZkItem encryptedKey;
    ZkItem pubKey;
    ZkItem pubKeyDigest;
    ZkMemoryCtx *memory;  // the table that owns the block
};

// Wipes and frees a decoded wrapped key; NULL is accepted.
void Asn1WrappedKey_free(Asn1WrappedKey *value);

// The DER of the fields, measured and then written: 0 with *needed set and
// the octets in out when capacity is enough; ZK_ERROR_BUFFER_TOO_SMALL with
// *needed set and nothing written when out is NULL or short;
// ZK_ERROR_NULL_ARG for a missing name, NULL bytes with a non-zero length
// or a NULL needed; ZK_ERROR_INVALID_INPUT for a name that is not UTF-8 or
// a pubKey that is not exactly one element, or is tagged [0].
int CorxWriteWrappedKeyDer(const CorxWrappedKeyFields *fields, unsigned char *out, std::uint64_t capacity,
                           std::uint64_t *needed);

// Makes the key's stored encoding from record's fields, or from alternative
// when record is NULL (the alternative has no leading word).  Does nothing
// and answers 0 when the key already has a stored encoding.  The DER is a
// block of the key's memory table (ZK_MEM_FLAG_OWNED_COPY) that the key
// owns.  Returns 0; ZK_ERROR_NULL_ARG for no key, no fields or as
// CorxWriteWrappedKeyDer; ZK_ERROR_INVALID_KEY_OBJ for something that is
// not a key; ZK_ERROR_INVALID_INPUT as CorxWriteWrappedKeyDer or for DER
// over 4 GiB; ZK_ERROR_MEMORY.  On failure the key is unchanged.
int CorxEncodeWrappedKeyData(ZkKeyObject *key, const CorxWrappedKeyRecord *record,
                             const CorxWrappedKeyFields *alternative);

// A new Asn1WrappedKey read from exactly len bytes (*value, freed by the
// caller with Asn1WrappedKey_free).  Returns 0; ZK_ERROR_NULL_ARG for a
// NULL value; ZK_ERROR_INVALID_LIB_CTX; ZK_ERROR_MEMORY; ZK_ERROR_UNKNOWN_BER
// (not recorded, so that the next reader may try) when the bytes are not
// one wrapped key in DER.  *value is NULL after any failure.
int CorxDecodeWrappedKeyCreate(ZkLibCtx *ctx, const unsigned char *der, ZkU32 len, Asn1WrappedKey **value);

#endif
