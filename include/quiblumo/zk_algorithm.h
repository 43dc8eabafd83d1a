/*
 * zk_algorithm.h - algorithm objects, their class contexts and the drivers
 * that run them.
 *
 * Every cipher, digest, MAC, encoder and signature scheme runs inside an
 * algorithm object (ZkAlgorithmObject).  The object itself is generic: an
 * implementation function (ZkAlgorithmImpl) installs on it a class byte and a
 * class context, a table of operations followed by the algorithm's own
 * state.  The drivers below then run the algorithm in Init, Update and Final
 * steps: they check the object, its class and its state, negotiate output
 * sizes, and for ciphers and encoders buffer partial blocks, so that a class
 * context only ever transforms whole blocks.
 *
 * The output-buffer rule of every driver: the driver first works out the
 * length its call will write.  When the caller's buffer (0 bytes when the
 * output pointer is NULL) is smaller, the call answers
 * ZK_ERROR_BUFFER_TOO_SMALL (22) with that length in the caller's length
 * variable, writes nothing, consumes none of the input and leaves the object
 * as it was: the same call with a buffer of that length then succeeds.  A
 * decryption Final that strips padding asks for the length before the
 * padding is removed; the length it writes may be smaller.
 *
 * Input and output buffers of one call must not overlap.
 *
 * An algorithm object is used by one thread at a time; the drivers take no
 * lock.  Separate objects may run in parallel in one library context.
 *
 * Failures are recorded in the calling thread's error record (zk_error.h)
 * against the algorithm object; a missing object, or an object of another
 * kind, names no library context and is not recorded.
 */
#ifndef QUIBLUMO_ZK_ALGORITHM_H
#define QUIBLUMO_ZK_ALGORITHM_H

#include "zk_key.h"
#include "zk_random.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkAlgorithmObject ZkAlgorithmObject;

/* An implementation: runs on the new object with (&object, info,
 * ZK_SEL_ALGORITHM_PARAM_SET (560)) and installs its class context. */
typedef int (*ZkAlgorithmImpl)(ZkAlgorithmObject **object, void *info, ZkU32 selector);

/* An algorithm parameter: (object, info, 560) to set, (object, &out, 564) to
 * get.  A parameter that only gets answers ZK_ERROR_INVALID_SET (12) to a
 * set, one that only sets ZK_ERROR_INVALID_GET (14) to a get, and every
 * parameter ZK_ERROR_INVALID_TYPE (34) to another selector. */
typedef int (*ZkAlgorithmParam)(ZkAlgorithmObject *object, void *info, ZkU32 selector);

/* Frees a context that an object owns: (object, context) -> status. */
typedef int (*CorxContextDestroy)(ZkObject *object, void *context);

/* ------------------------------------------------------------------------
 * Classes, states, subtypes and variants.
 */

/* The class byte.  Every value with bit 0x80 is a cipher. */
#define ZK_ALG_CLASS_DIGEST          0x01u
#define ZK_ALG_CLASS_MAC             0x03u
#define ZK_ALG_CLASS_ENCODE          0x04u /* Base64, copy */
#define ZK_ALG_CLASS_SIGN            0x10u
#define ZK_ALG_CLASS_VERIFY          0x20u
#define ZK_ALG_CLASS_SIGN_VERIFY     0x30u
#define ZK_ALG_CLASS_CIPHER          0x80u /* no generic buffering: FPE ciphers, IBE */
#define ZK_ALG_CLASS_BLOCK_CIPHER    0xC5u /* buffered by the block sizes of the class context */
#define ZK_ALG_CLASS_STREAM_CIPHER   0xC6u /* block size 1 */

/* The state byte. */
#define ZK_ALG_STATE_CREATED         1u
#define ZK_ALG_STATE_DIGEST_LOADED   2u  /* initial digest state set; Init next */
#define ZK_ALG_STATE_DIGEST_INIT     17u
#define ZK_ALG_STATE_DIGEST_UPDATED  18u
#define ZK_ALG_STATE_DIGEST_FINISHED 19u
#define ZK_ALG_STATE_MAC_INIT        22u
#define ZK_ALG_STATE_MAC_UPDATED     23u
#define ZK_ALG_STATE_MAC_FINISHED    24u
#define ZK_ALG_STATE_ENCODE_INIT     33u
#define ZK_ALG_STATE_ENCODE_UPDATED  34u
#define ZK_ALG_STATE_ENCODE_FINISHED 35u
#define ZK_ALG_STATE_DECODE_INIT     41u
#define ZK_ALG_STATE_DECODE_UPDATED  42u
#define ZK_ALG_STATE_DECODE_FINISHED 43u
#define ZK_ALG_STATE_ENCRYPT_INIT    0x31u /* '1' */
#define ZK_ALG_STATE_ENCRYPT_UPDATED 0x32u /* '2' */
#define ZK_ALG_STATE_ENCRYPT_FINISHED 0x33u /* '3' */
#define ZK_ALG_STATE_DECRYPT_INIT    0x39u /* '9' */
#define ZK_ALG_STATE_DECRYPT_UPDATED 0x3Au /* ':' */
#define ZK_ALG_STATE_DECRYPT_FINISHED 0x3Bu /* ';' */
#define ZK_ALG_STATE_UNUSABLE        255u  /* set-up failed: no driver accepts it */

/* The cipher subtype byte. */
#define ZK_CIPHER_SUBTYPE_AES         17u /* also AES-EMES */
#define ZK_CIPHER_SUBTYPE_DES         18u
#define ZK_CIPHER_SUBTYPE_TRIPLE_DES  19u /* EDE */
#define ZK_CIPHER_SUBTYPE_FPE_FIRST   20u /* 20..27: format-preserving ciphers */
#define ZK_CIPHER_SUBTYPE_BRCW        21u
#define ZK_CIPHER_SUBTYPE_LRFC        22u
#define ZK_CIPHER_SUBTYPE_PREFIX      23u
#define ZK_CIPHER_SUBTYPE_FPE_LONG    24u /* long-string (EME*) */
#define ZK_CIPHER_SUBTYPE_FPE_CHOOSE  25u
#define ZK_CIPHER_SUBTYPE_FFX         26u
#define ZK_CIPHER_SUBTYPE_FFX_NUMBERS 27u
#define ZK_CIPHER_SUBTYPE_FPE_LAST    27u
/* A subtype with both top bits set marks a wrapper, whose class context
 * forwards Update and Final to an inner algorithm object held in the first
 * word of its inner record. */
#define ZK_CIPHER_SUBTYPE_WRAPPER_MASK 0xC0u
#define ZK_CIPHER_SUBTYPE_IBSE        209u /* identity-bound symmetric cipher */

/* The variant byte of block ciphers: the feedback mode in bits 0-4 (the
 * modes of NIST SP 800-38A) and the padding flags (PKCS#5 padding as in RFC
 * 8018, section 6.1.1).  Other ciphers keep their own values here (FFX 0x11,
 * BRCW 0x13, the others 0x92), whose bits 0-4 are never 1. */
#define ZK_VARIANT_FEEDBACK_MASK     0x1Fu
#define ZK_FEEDBACK_NONE             1u /* electronic code book: no IV */
#define ZK_FEEDBACK_CBC              2u
#define ZK_FEEDBACK_CFB              3u
#define ZK_FEEDBACK_OFB              4u
#define ZK_VARIANT_NO_PADDING        0x20u
#define ZK_VARIANT_PKCS5_PADDING     0x80u

/* The set-up stage word of a cipher class context. */
#define ZK_CIPHER_SETUP_COMPLETE     0x8000u

/* Modes of a cipher class context's GetOutputSize. */
#define ZK_CIPHER_SIZE_ENCRYPT_UPDATE 5u
#define ZK_CIPHER_SIZE_ENCRYPT_FINAL  6u
#define ZK_CIPHER_SIZE_DECRYPT_UPDATE 9u
#define ZK_CIPHER_SIZE_DECRYPT_FINAL  10u

/* Events of a cipher class context's Finalize. */
#define ZK_CIPHER_EVENT_BEFORE_INIT  49u /* before every Init */
#define ZK_CIPHER_EVENT_AFTER_FINAL  51u /* after every successful Final */

/* Modes of an encoder class context's GetOutputSize. */
#define ZK_ENCODE_SIZE_ENCODE_UPDATE 1u
#define ZK_ENCODE_SIZE_ENCODE_FINAL  2u
#define ZK_ENCODE_SIZE_DECODE_UPDATE 3u
#define ZK_ENCODE_SIZE_DECODE_FINAL  4u

/* The flag of an encoder's Init operations: 1 for an application (the
 * alphabet goes through the library context's character set), 2 for the
 * toolkit's own use (plain ASCII). */
#define ZK_ENCODE_FLAG_APPLICATION   1u
#define ZK_ENCODE_FLAG_TOOLKIT       2u

/* Digest identifiers: SHA-1 and SHA-2 of FIPS 180-4, MD5 of RFC 1321. */
#define ZK_DIGEST_ID_SHA1            1u
#define ZK_DIGEST_ID_MD5             5u
#define ZK_DIGEST_ID_SHA224          224u
#define ZK_DIGEST_ID_SHA256          256u
#define ZK_DIGEST_ID_SHA384          384u
#define ZK_DIGEST_ID_SHA512          512u

/* ------------------------------------------------------------------------
 * Class contexts.
 *
 * An implementation allocates its class context through the object's
 * library context, the algorithm's own state following it in the same
 * block, and installs it with the class byte and a destroy function.  Every
 * operation receives the algorithm object first.  Operations that fail
 * record their failure themselves (zk_error.h); the drivers pass it on.
 */

/*
 * Ciphers (classes with bit 0x80).  The drivers keep the partial-block
 * buffer; EncryptUpdate and DecryptUpdate see whole blocks only (any length
 * for class 0x80 and for a cipher whose GetOutputSize leaves nothing over).
 */
typedef struct CorxCipherClassCtx {
    /* For mode 5 (encrypt update), 6 (encrypt final), 9 (decrypt update) or
     * 10 (decrypt final) and the caller's input of this call: the number of
     * bytes the call writes (*outputSize) and how many of the caller's last
     * input bytes stay unprocessed in the partial-block buffer (*leftover).
     * Mode 9 of a cipher with Unpad holds the last whole block back, so that
     * Final can strip its padding. */
    int (*GetOutputSize)(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input, ZkU32 inputLength,
                         ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random);
    /* Prepares encryption under key. */
    int (*EncryptInit)(ZkAlgorithmObject *object, ZkKeyObject *key);
    /* Encrypts length bytes (whole blocks) into output; *written receives
     * the count. */
    int (*EncryptUpdate)(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                         ZkU32 length, unsigned char *output, ZkU32 *written);
    /* Encrypts the bytes of a symmetric key object into output (bufferSize
     * bytes); ZK_ERROR_BUFFER_TOO_SMALL (22) with the needed *length when too small. */
    int (*WrapSymKey)(ZkAlgorithmObject *object, ZkRandomObject *random, ZkKeyObject *key, unsigned char *output,
                      ZkU32 bufferSize, ZkU32 *length);
    int (*DecryptInit)(ZkAlgorithmObject *object, ZkKeyObject *key);
    /* As EncryptUpdate; must also work in place (input == output). */
    int (*DecryptUpdate)(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                         ZkU32 length, unsigned char *output, ZkU32 *written);
    /* Format-preserving ciphers: the key number a ciphertext carries. */
    int (*RetrieveKeyNum)(ZkAlgorithmObject *object, const unsigned char *ciphertext, ZkU32 length,
                          ZkU32 *keyNumber);
    /* Format-preserving ciphers: random data in the format of input (length
     * bytes) into output; may be called in place. */
    int (*GenerateRandomData)(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                              ZkU32 length, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength);
    /* Decrypts wrapped bytes and loads them into key through keyParam. */
    int (*UnwrapSymKey)(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *wrapped,
                        ZkU32 length, ZkKeyParam keyParam, ZkKeyObject *key);
    /* Optional.  Called with 49 before every Init and with 51 after every
     * successful Final; its result is not examined. */
    int (*Finalize)(ZkAlgorithmObject *object, ZkU32 event);
    /* Optional; present means padding on.  Completes bufferedLength bytes
     * (fewer than blockSize) in buffer to exactly one block. */
    int (*Pad)(ZkAlgorithmObject *object, ZkRandomObject *random, void *paddingInfo, unsigned char *buffer,
               ZkU32 bufferedLength, ZkU32 blockSize);
    /* Optional.  Checks and strips the padding of the last decrypted block
     * in place; *unpaddedLength receives what is left (at most length). */
    int (*Unpad)(ZkAlgorithmObject *object, void *paddingInfo, unsigned char *block, ZkU32 length,
                 ZkU32 *unpaddedLength);
    void *paddingInfo;
    CorxContextDestroy PaddingInfoDestroy; /* run when the class context is destroyed */
    ZkU32 plaintextBlockSize;  /* 1 for stream use */
    ZkU32 ciphertextBlockSize; /* 1 for stream use */
    unsigned char *buffer;     /* partial-block buffer: one block, the larger size */
    ZkU32 bufferedLength;
    unsigned char *vector;     /* IV of a block cipher, tweak of an FPE cipher */
    ZkU32 vectorLength;        /* set now; 0 = none */
    ZkU32 requiredVectorLength; /* the only length accepted */
    void *inner;               /* the cipher's record; a wrapper's first word is its inner object */
    ZkU32 setupStage;          /* stages 1, 2, 4, 8; ZK_CIPHER_SETUP_COMPLETE when done */
} CorxCipherClassCtx;

/* Digests (class 1). */
typedef struct CorxDigestClassCtx {
    ZkAlgorithmImpl implementation; /* the implementation that built it */
    /* Optional: loads a caller's intermediate state, used by the next Init. */
    int (*SetInitialState)(ZkAlgorithmObject *object, void *info);
    int (*Init)(ZkAlgorithmObject *object);
    int (*Update)(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length);
    /* Writes digestLength bytes. */
    int (*Final)(ZkAlgorithmObject *object, unsigned char *output);
    ZkU32 digestId;     /* ZK_DIGEST_ID_... */
    ZkU32 digestLength; /* bytes */
    ZkU32 blockLength;  /* bytes */
} CorxDigestClassCtx;

/* MACs (class 3). */
typedef struct CorxMACClassCtx {
    int (*Init)(ZkAlgorithmObject *object, ZkKeyObject *key);
    int (*Update)(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length);
    /* Writes macLength bytes. */
    int (*Final)(ZkAlgorithmObject *object, unsigned char *output);
    ZkU32 macLength;
    void *own;
    CorxContextDestroy OwnDestroy;
} CorxMACClassCtx;

/* Encoders (class 4), such as Base64 of RFC 4648.  The drivers keep the
 * partial-input buffer. */
typedef struct CorxEncodeClassCtx {
    /* For mode 1 (encode update), 2 (encode final), 3 (decode update) or 4
     * (decode final): the number of bytes the call writes, counting the
     * buffered input. */
    int (*GetOutputSize)(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input, ZkU32 length,
                         ZkU32 *outputLength, ZkRandomObject *random);
    int (*EncodeInit)(ZkAlgorithmObject *object, ZkU32 flag);
    /* Encodes whole input blocks. */
    int (*EncodeUpdate)(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                        ZkU32 length, unsigned char *output, ZkU32 *written);
    /* Encodes the bytes left in the buffer, with the tail of the encoding. */
    int (*EncodeFinal)(ZkAlgorithmObject *object, ZkRandomObject *random, unsigned char *output, ZkU32 *written);
    int (*DecodeInit)(ZkAlgorithmObject *object, ZkU32 flag);
    int (*DecodeUpdate)(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                        ZkU32 length, unsigned char *output, ZkU32 *written);
    int (*DecodeFinal)(ZkAlgorithmObject *object, ZkRandomObject *random, unsigned char *output, ZkU32 *written);
    unsigned char *buffer; /* holds the larger of the two input blocks */
    ZkU32 bufferedLength;
    ZkU32 encodeInputBlock;
    ZkU32 decodeInputBlock;
} CorxEncodeClassCtx;

/* Signature schemes (classes 0x10 sign, 0x20 verify, 0x30 both). */
typedef struct CorxSignClassCtx {
    /* Hands out the digest algorithm object the scheme uses (the scheme
     * keeps it). */
    int (*GetDigestObject)(ZkAlgorithmObject *object, ZkAlgorithmObject **digest, ZkU32 selector);
    /* Reports the signature length; may supply a random object. */
    int (*CheckSignatureInput)(ZkAlgorithmObject *object, ZkKeyObject *privateKey, ZkRandomObject **random,
                               const unsigned char *digest, ZkU32 digestLength, ZkU32 *signatureLength);
    /* Signs length bytes; *signatureLength receives the count written. */
    int (*SignData)(ZkAlgorithmObject *object, ZkKeyObject *privateKey, ZkRandomObject *random,
                    const unsigned char *digest, ZkU32 length, unsigned char *signature, ZkU32 *signatureLength);
    /* *verified receives 1 for a good signature, 0 for a wrong one. */
    int (*VerifyData)(ZkAlgorithmObject *object, ZkKeyObject *publicKey, ZkRandomObject *random,
                      const unsigned char *digest, ZkU32 digestLength, const unsigned char *signature,
                      ZkU32 signatureLength, int *verified);
    int16_t digestCheck;      /* non-negative: the caller's digest algorithm is recorded */
    ZkU32 digestAlgorithm;    /* the caller's digest algorithm */
    ZkU32 signedDigestLength; /* the number of digest bytes the scheme signs */
    /* Optional: lays digestLength bytes at the start of buffer out as the
     * signedLength bytes the scheme signs (buffer holds the larger). */
    int (*FormatDigest)(ZkAlgorithmObject *object, ZkRandomObject *random, void *formatInfo,
                        unsigned char *buffer, ZkU32 digestLength, ZkU32 signedLength);
    void *formatInfo;
    CorxContextDestroy FormatInfoDestroy;
    void *scheme;
    CorxContextDestroy SchemeDestroy;
} CorxSignClassCtx;

/* ------------------------------------------------------------------------
 * Algorithm objects.
 */

/*
 * Creates an algorithm object in ctx into *object (which must be NULL), in
 * the created state.  With an implementation, impl runs with (&object, info,
 * 560); a NULL implementation gives an empty object of no class.  Returns 0;
 * ZK_ERROR_NULL_ARG (8) for a NULL out pointer or context; ZK_ERROR_NON_NULL_ARG (9) when *object is set;
 * ZK_ERROR_INVALID_LIB_CTX (23) for something that is not a library context; ZK_ERROR_MEMORY (3); or the
 * implementation's status.  After a failure *object stays NULL and nothing is left allocated.
 * The caller owns the object and releases it with ZkDestroyAlgorithmObject.
 */
ZK_EXPORT int ZkCreateAlgorithmObject(ZkLibCtx *ctx, ZkAlgorithmImpl impl, void *info, ZkAlgorithmObject **object);

/* Releases the caller's reference and clears *object; the last release
 * destroys the class context (its secrets are wiped) and frees the object.
 * NULL or a NULL *object answers 0; ZK_ERROR_INVALID_ALG_OBJ (26) for another
 * kind (the pointer is kept). */
ZK_EXPORT int ZkDestroyAlgorithmObject(ZkAlgorithmObject **object);

/* Runs param with (object, info, 560).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object or
 * function; ZK_ERROR_INVALID_ALG_OBJ (26) for another kind; or the parameter's status. */
ZK_EXPORT int ZkSetAlgorithmParam(ZkAlgorithmObject *object, ZkAlgorithmParam param, void *info);

/* Runs param with (object, out, 564).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object,
 * function or out pointer; ZK_ERROR_INVALID_ALG_OBJ (26) for another kind; or the parameter's status.
 * What *out receives belongs to the object. */
ZK_EXPORT int ZkGetAlgorithmParam(ZkAlgorithmObject *object, ZkAlgorithmParam param, void **out);

/* ------------------------------------------------------------------------
 * Cipher drivers (classes with bit 0x80).
 *
 * States: EncryptInit -> '1' -> Update* -> '2' -> Final -> '3'; DecryptInit
 * -> '9' -> Update* -> ':' -> Final -> ';'.  Init is accepted in every state
 * but the unusable one and restarts the object, dropping buffered bytes.
 * Update and Final answer ZK_ERROR_INVALID_CALL_ORDER (10) in any other
 * state.  A call that fails before it consumed anything (a check, ZK_ERROR_BUFFER_TOO_SMALL (22), a
 * length error) leaves the object as it was.  When the class context fails
 * after the call has consumed input, what the call wrote is wiped, the
 * output length is 0, and the object goes back to the created state: Update
 * and Final then answer ZK_ERROR_INVALID_CALL_ORDER (10) until the next Init, so that a stream with a gap
 * is never continued.
 */

/* Prepares encryption under key.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object or key;
 * ZK_ERROR_INVALID_CIPHER_OBJ (63) for an object that is not a cipher; ZK_ERROR_INVALID_ALG_OBJ (26) for
 * a wrapper (it is set up through its own calls); ZK_ERROR_INVALID_KEY_OBJ (28) for a key of another
 * kind; ZK_ERROR_INVALID_CALL_ORDER (10) for an unusable object; or the class context's status. */
ZK_EXPORT int ZkEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key);
ZK_EXPORT int ZkDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key);

/*
 * Encrypts inputLength bytes of input (none when input is NULL) into output
 * (bufferSize bytes; none when output is NULL).  *outputLength receives the
 * count written; whole blocks are written and the rest of the input is kept
 * for the next call.  random may be NULL.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object or
 * outputLength; ZK_ERROR_INVALID_CIPHER_OBJ (63); ZK_ERROR_INVALID_CALL_ORDER (10) in a wrong state;
 * ZK_ERROR_BUFFER_TOO_SMALL (22) with the needed length (see the output-buffer rule above);
 * ZK_ERROR_INVALID_IMPL (11) when the class context's sizes contradict themselves; or the class context's
 * status.
 * A wrapper forwards the call to its inner object.
 */
ZK_EXPORT int ZkEncryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                              ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize, ZkU32 *outputLength);

/*
 * Encrypts the last input and the buffered bytes, padded when the cipher
 * pads, and finishes the encryption.  Returns as ZkEncryptUpdate, and
 * ZK_ERROR_INVALID_INPUT_LENGTH (18) when the cipher does not pad and the
 * buffered bytes and input do not end on a block boundary (nothing is
 * consumed then; no byte is ever dropped silently).
 */
ZK_EXPORT int ZkEncryptFinal(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                             ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize, ZkU32 *outputLength);

/*
 * As ZkEncryptUpdate for decryption.  A cipher that strips padding holds
 * the last whole block back until Final.
 */
ZK_EXPORT int ZkDecryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                              ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize, ZkU32 *outputLength);

/*
 * Decrypts the last input and the held-back bytes, strips the padding when
 * the cipher pads, and finishes the decryption.  Returns as
 * ZkDecryptUpdate, and ZK_ERROR_INVALID_INPUT_LENGTH (18) when the data does not end on a block boundary or,
 * for a padding cipher, when there is no data at all; a padding check that
 * fails returns the class context's status (e.g. ZK_ERROR_INVALID_PAD (21))
 * with nothing written.
 */
ZK_EXPORT int ZkDecryptFinal(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                             ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize, ZkU32 *outputLength);

/* The key number carried by a ciphertext of a format-preserving cipher.
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object, ciphertext or out pointer or a length of
 * 0; ZK_ERROR_INVALID_CIPHER_OBJ (63) for an object that is not a cipher or a cipher without the
 * operation; or the class context's status. */
ZK_EXPORT int ZkRetrieveKeyNum(ZkAlgorithmObject *object, const unsigned char *ciphertext, ZkU32 length,
                               ZkU32 *keyNumber);

/*
 * The IV of a block cipher (or the vector of another cipher), set only:
 * info is a ZkItem of exactly the cipher's vector length, copied.  A NULL
 * info clears the vector of a cipher that has no feedback needing one.
 * Accepted after an Init or a Final (states '1', '9', '3', ';'); a wrapper
 * sets the same vector on its inner object first.  Returns 0; ZK_ERROR_INVALID_GET (14) to a get;
 * ZK_ERROR_INVALID_TYPE (34) to another selector; ZK_ERROR_INVALID_ALG_OBJ (26) for an object that is not
 * a cipher, in another state, or in electronic-code-book mode; ZK_ERROR_INVALID_ASSOCIATED_INFO
 * (13) for a missing vector of CBC, CFB or OFB, NULL data or a wrong length.
 */
ZK_EXPORT int ZkAlgorithmParamVector(ZkAlgorithmObject *object, void *info, ZkU32 selector);

/* ------------------------------------------------------------------------
 * Digest drivers (class 1; ZK_ERROR_INVALID_DIGEST_OBJ (64) for another).
 *
 * States: created (1) or initial state loaded (2) -> Init -> 17 -> Update*
 * -> 18 -> Final -> 19.  Init restarts from any state but the unusable one.
 */

/* Starts a digest.  Returns 0; ZK_ERROR_NULL_ARG (8); ZK_ERROR_INVALID_DIGEST_OBJ (64);
 * ZK_ERROR_INVALID_CALL_ORDER (10) for an unusable object; or the class context's status. */
ZK_EXPORT int ZkDigestInit(ZkAlgorithmObject *object);

/* Digests length bytes.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object, or NULL data with a
 * non-zero length; ZK_ERROR_INVALID_DIGEST_OBJ (64); ZK_ERROR_INVALID_CALL_ORDER (10) unless initialised
 * or updated; or the class context's status. */
ZK_EXPORT int ZkDigestUpdate(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length);

/*
 * Digests data when length is not 0, then writes the digest into output.
 * *digestLength always receives the digest length.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL
 * object or digestLength, or NULL data with a non-zero length; ZK_ERROR_INVALID_DIGEST_OBJ (64);
 * ZK_ERROR_INVALID_CALL_ORDER (10) unless initialised or updated; ZK_ERROR_BUFFER_TOO_SMALL (22) when
 * bufferSize (0 for a NULL output) is below the digest length, with nothing digested and the state
 * unchanged; or the class context's status.
 */
ZK_EXPORT int ZkDigestFinal(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length,
                            unsigned char *output, ZkU32 bufferSize, ZkU32 *digestLength);

/* Get only: *(ZkU32 **)out receives a pointer to the object's digest length.
 * Returns 0; ZK_ERROR_INVALID_SET (12) to a set; ZK_ERROR_INVALID_TYPE (34) to another selector;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL out; ZK_ERROR_INVALID_ALG_OBJ (26) for an object that
 * is not a digest. */
ZK_EXPORT int ZkAlgorithmParamDigestLength(ZkAlgorithmObject *object, void *info, ZkU32 selector);

/* Set only: loads a caller's intermediate digest state (its form belongs to
 * the digest), after which ZkDigestInit must come next (Update and Final
 * answer ZK_ERROR_INVALID_CALL_ORDER (10)).  Returns 0; ZK_ERROR_INVALID_GET (14) to a get;
 * ZK_ERROR_INVALID_TYPE (34) to another selector; ZK_ERROR_INVALID_SET (12) for an object that is not a
 * digest, a digest in progress (states 17 and 18) or a digest without the operation;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info; or the operation's status. */
ZK_EXPORT int ZkAlgorithmParamDigestInitialState(ZkAlgorithmObject *object, void *info, ZkU32 selector);

/* ------------------------------------------------------------------------
 * MAC drivers (class 3; ZK_ERROR_INVALID_MAC_OBJ (65) for another).
 * States: Init -> 22 -> Update* -> 23 -> Final -> 24.
 */

/* Starts a MAC under key.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object or key;
 * ZK_ERROR_INVALID_KEY_OBJ (28) for a key of another kind; ZK_ERROR_INVALID_MAC_OBJ (65);
 * ZK_ERROR_INVALID_CALL_ORDER (10) for an unusable object; or the class context's status. */
ZK_EXPORT int ZkMACInit(ZkAlgorithmObject *object, ZkKeyObject *key);

/* As ZkDigestUpdate, in states 22 and 23. */
ZK_EXPORT int ZkMACUpdate(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length);

/* As ZkDigestFinal with the MAC length, in states 22 and 23. */
ZK_EXPORT int ZkMACFinal(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length,
                         unsigned char *output, ZkU32 bufferSize, ZkU32 *macLength);

/* ------------------------------------------------------------------------
 * Encoding drivers (class 4; ZK_ERROR_INVALID_ENCODE_OBJ (62) for another).
 * States: encoding 33 -> 34 -> 35; decoding 41 -> 42 -> 43.  Init restarts
 * and drops buffered input.
 */

/* Starts encoding (decoding) for the application: the encoder's alphabet is
 * converted through the library context's character set.  Returns 0; ZK_ERROR_NULL_ARG (8);
 * ZK_ERROR_INVALID_ENCODE_OBJ (62); ZK_ERROR_INVALID_CALL_ORDER (10) for an unusable object; or the class
 * context's status. */
ZK_EXPORT int ZkEncodeInit(ZkAlgorithmObject *object);
ZK_EXPORT int ZkDecodeInit(ZkAlgorithmObject *object);

/*
 * Encodes inputLength bytes of input (none when input is NULL) into output:
 * whole input blocks are encoded, the rest is kept for the next call.
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object or outputLength; ZK_ERROR_INVALID_ENCODE_OBJ (62);
 * ZK_ERROR_INVALID_CALL_ORDER (10) in a wrong state; ZK_ERROR_BUFFER_TOO_SMALL (22) with the needed
 * length; ZK_ERROR_INVALID_IMPL (11) when the class context's block sizes are unusable; or the class
 * context's status.
 */
ZK_EXPORT int ZkEncodeUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                             ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize, ZkU32 *outputLength);

/* Encodes the last input and the kept bytes with the tail of the encoding
 * and finishes.  Returns as ZkEncodeUpdate. */
ZK_EXPORT int ZkEncodeFinal(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                            ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize, ZkU32 *outputLength);

/* The decoding counterparts, in states 41 and 42. */
ZK_EXPORT int ZkDecodeUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                             ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize, ZkU32 *outputLength);
ZK_EXPORT int ZkDecodeFinal(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                            ZkU32 inputLength, unsigned char *output, ZkU32 bufferSize, ZkU32 *outputLength);

/* ------------------------------------------------------------------------
 * Signature drivers (sign class 0x10, ZK_ERROR_INVALID_SIGN_OBJ, 66; verify
 * class 0x20, ZK_ERROR_INVALID_VERIFY_OBJ, 67; 0x30 does both).  Each call
 * is complete: signature objects have no states.
 */

/*
 * Signs a digest of digestLength bytes made with digestAlgorithm (a
 * ZK_DIGEST_ID_ value) into signature (bufferSize bytes).  *signatureLength
 * receives the length written.  A digest shorter than the length the scheme
 * signs is copied into a zero-filled buffer of that length first (or laid
 * out by the scheme's digest format); a longer one is signed in its first
 * signed-length bytes.  Returns 0; 8 for a NULL object, key or
 * signatureLength, or a NULL digest with a non-zero length; ZK_ERROR_INVALID_SIGN_OBJ (66);
 * ZK_ERROR_INVALID_PRI_KEY_OBJ (60) for a key of another kind; ZK_ERROR_BUFFER_TOO_SMALL (22) with the
 * signature length; ZK_ERROR_MEMORY (3); or the scheme's status.
 */
ZK_EXPORT int ZkSign(ZkAlgorithmObject *object, ZkKeyObject *privateKey, ZkRandomObject *random,
                     ZkU32 digestAlgorithm, const unsigned char *digest, ZkU32 digestLength,
                     unsigned char *signature, ZkU32 bufferSize, ZkU32 *signatureLength);

/*
 * Checks a signature over a digest.  *verified receives 1 for a good
 * signature and 0 otherwise: a wrong signature is status 0 with *verified
 * 0.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object, key or verified, or NULL digest or
 * signature data with a non-zero length; ZK_ERROR_INVALID_VERIFY_OBJ (67);
 * ZK_ERROR_INVALID_PUB_KEY_OBJ (61) for a key of another kind; or the scheme's status (with *verified 0).
 */
ZK_EXPORT int ZkVerifySignature(ZkAlgorithmObject *object, ZkKeyObject *publicKey, ZkRandomObject *random,
                                ZkU32 digestAlgorithm, const unsigned char *digest, ZkU32 digestLength,
                                const unsigned char *signature, ZkU32 signatureLength, int *verified);

/* Get only: *(ZkAlgorithmObject **)out receives the digest object the
 * signature scheme uses (it stays the scheme's).  Returns 0; ZK_ERROR_INVALID_SET (12) to a set;
 * ZK_ERROR_INVALID_TYPE (34) to another selector; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL out;
 * ZK_ERROR_INVALID_GET (14) for an object that is not a signer or verifier; or the scheme's status. */
ZK_EXPORT int ZkAlgorithmParamSigDigestAlgObj(ZkAlgorithmObject *object, void *info, ZkU32 selector);

/* Installs a progress callback (zk_surrender.h) on the object: info is a
 * ZkSurrenderCallback; set selector 560 only, a get answers ZK_ERROR_INVALID_GET (14). */
ZK_EXPORT int ZkAlgorithmParamSurrenderCallback(ZkAlgorithmObject *object, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_ALGORITHM_H */
