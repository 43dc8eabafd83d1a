/*
 * qx_aes.h - AES protection of byte strings through the Lumo API.
 *
 * Protect encrypts any bytes under the AES-256 key that the key server
 * holds for an application identity (identity-bound symmetric encryption,
 * zk_ibse.h) and returns a PKCS #7 EncryptedData message (RFC 2315 section
 * 13, DER) whose algorithm identifier names that identity; access reads the
 * identity from the message and fetches its key, so the caller's identity
 * there only chooses the key server's district.  Three families:
 *   - one-call QxAESProtect / QxAESAccess, which build everything for one
 *     value and release it again;
 *   - lists, QxAESProtectList / QxAESAccessList: one set-up for an array of
 *     values that all have one length;
 *   - a long-lived QxAESObject for protection or for access, rebuilt at its
 *     first use QX_AES_REFRESH_SECONDS or more after its last build.
 * The qxAuth_ forms take a QxAuthParams record (qx_auth.h) instead of the
 * method name and information string.
 *
 * Algorithms (the identity's algorithm is AES-EMES (26) or AES-CBC (21),
 * 256 bits, application "data", the context's default identity time):
 *   QX_IBSE_AES_EMES     1    EMES; an optional 16-byte vector.  Without a
 *                             vector it is deterministic: equal plaintexts
 *                             give equal messages.
 *   QX_IBSE_AES_CBC      2    CBC; the caller's 16-byte vector, used as
 *                             given for every message and list item (its
 *                             uniqueness is then the caller's affair).
 *   QX_QJ_IBSE_AES_EMES  1001 object only: EMES without vector.
 *   QX_QJ_IBSE_AES_CBC   1002 object only: CBC with a fresh random vector
 *                             for every protect call.
 * CBC output is 16 * (n / 16 + 1) bytes of encrypted content for n bytes;
 * EMES output is as long as its input, at least 16 bytes.  CBC and EMES
 * give confidentiality only: nothing authenticates a message.
 *
 * Access: the message's identity names its key server.  Before any key is
 * asked for, the district the message names (the default district when it
 * names none) must be the one the caller's identity resolves to (compared
 * by domain name, ignoring case), else QJ_ERROR_DISTRICT_MISMATCH (686)
 * and nothing is sent.  The credentials are given only to that district's
 * key server (qx_auth.h).  A failed access leaves no plaintext: once
 * decryption has begun, the output buffer of the failing value is zeroed (a
 * wrong key or altered CBC text shows as QJ_ERROR_INVALID_PAD (21) only at
 * the end); a check that fails before leaves the buffer untouched.  A message that is
 * not an identity-bound EncryptedData (plain data, SignedData, another
 * cipher) fails with QJ_ERROR_GENERAL (1).
 *
 * Output buffers: a call short of room answers QJ_ERROR_BUFFER_TOO_SMALL
 * (22) with the length it needs in its length argument and writes nothing.
 * An empty plaintext or ciphertext answers QJ_ERROR_INVALID_INPUT_LENGTH
 * (18).  A successful call clears the calling thread's error records; a
 * failure is recorded there (qj_errors.h) and no record holds a key,
 * secret or data byte.
 *
 * Threads: the calls take no lock.  An object is used by one thread at a
 * time; separate objects and the one-call and list forms run in parallel
 * on one context.  Copies of credentials and vectors are wiped before
 * their memory is released.
 */
#ifndef QUIBLUMO_QX_AES_H
#define QUIBLUMO_QX_AES_H

#include "qj_libctx.h"
#include "qx_auth.h"
#include "zk_identity.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct QxAESObject QxAESObject;

/* Algorithm values (prefixed: the C++ classes name their own constants
 * IBSE_AES_EMES ... MODE_ACCESS). */
#define QX_IBSE_AES_EMES    1u
#define QX_IBSE_AES_CBC     2u
#define QX_QJ_IBSE_AES_EMES 1001u
#define QX_QJ_IBSE_AES_CBC  1002u

/* Object modes. */
#define QX_AES_MODE_PROTECT 0u
#define QX_AES_MODE_ACCESS  1u

/* An object older than this many seconds is rebuilt before its next use. */
#define QX_AES_REFRESH_SECONDS 60

/* ---------------------------------------------------------------------------
 * One call: identity, transport and PKCS #7 object are built for the value
 * and released before return.
 *
 * QxAESProtect: algorithm 1 or 2 (1001 and 1002: 1600 "QJ_IBSE_AES_EMES and
 * QJ_IBSE_AES_CBC may only be used with AES object API."; another value:
 * 1600 "Unrecognized value for "algorithm" parameter.", nothing built);
 * iv: 16 bytes or NULL (required for 2: 8).  The message goes into
 * ciphertext (ciphertextSize bytes); *ciphertextLen receives its length,
 * or with 22 the length needed.  Returns 0; 8 for a NULL ctx (not
 * recorded), identity, plaintext, ciphertext or ciphertextLen; 18 for an
 * empty plaintext; the identity's, transport's, key service's and
 * writer's statuses.  Nothing is kept after the call.
 */
ZK_EXPORT int QxAESProtect(QjLibCtx *ctx, const char *identity, const char *authMethod, const char *authInfo,
                           ZkU32 algorithm, const unsigned char *iv, const unsigned char *plaintext,
                           ZkU32 plaintextLen, unsigned char *ciphertext, ZkU32 ciphertextSize,
                           ZkU32 *ciphertextLen);
ZK_EXPORT int qxAuth_AESProtect(QjLibCtx *ctx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
                                const unsigned char *iv, const unsigned char *plaintext, ZkU32 plaintextLen,
                                unsigned char *ciphertext, ZkU32 ciphertextSize, ZkU32 *ciphertextLen);

/*
 * QxAESAccess: identity chooses the district (its key server and the
 * credentials' registration); algorithm chooses only the algorithm of that
 * identity (an unknown value: 1600).  The plaintext goes into plaintext
 * (plaintextSize bytes), *plaintextLen its length or with 22 the length
 * needed.  Returns 0; 8; 18 for an empty ciphertext; 1 for a message that
 * is not an identity-bound EncryptedData; 686 for a message of another
 * district (no key asked for); 21 for a wrong key or altered text; the
 * key service's statuses.  After any failure the plaintext buffer holds
 * no plaintext: a failure found once decryption has begun (21) leaves it
 * zeroed; one found before (8, 18, 1, 686, 1600, the key service's) leaves
 * it untouched.
 */
ZK_EXPORT int QxAESAccess(QjLibCtx *ctx, const char *identity, const char *authMethod, const char *authInfo,
                          ZkU32 algorithm, const unsigned char *ciphertext, ZkU32 ciphertextLen,
                          unsigned char *plaintext, ZkU32 plaintextSize, ZkU32 *plaintextLen);
ZK_EXPORT int qxAuth_AESAccess(QjLibCtx *ctx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
                               const unsigned char *ciphertext, ZkU32 ciphertextLen, unsigned char *plaintext,
                               ZkU32 plaintextSize, ZkU32 *plaintextLen);

/* ---------------------------------------------------------------------------
 * Lists: one set-up, count values of one length each (plaintextLen or
 * ciphertextLen), outputs[i] buffers of outputSize bytes each.  Items run in
 * order; *outputLen starts at 0 and after each success becomes the larger
 * of itself and that item's length.  At the first failing item *outputLen
 * is set to that item's length (the needed length for 22) and its status
 * returned; items before it stay written, those after it are not touched.
 * A failing access item's buffer is zeroed.  Algorithm 2 uses the caller's
 * vector for every item.  8 for NULL arrays, entries or outputLen; count 0
 * gives 0 with *outputLen 0.  Other statuses as the one-call forms.
 */
ZK_EXPORT int QxAESProtectList(QjLibCtx *ctx, const char *identity, const char *authMethod, const char *authInfo,
                               ZkU32 algorithm, const unsigned char *iv, const unsigned char *const *plaintexts,
                               ZkU32 count, ZkU32 plaintextLen, unsigned char *const *ciphertexts,
                               ZkU32 ciphertextSize, ZkU32 *ciphertextLen);
ZK_EXPORT int qxAuth_AESProtectList(QjLibCtx *ctx, const char *identity, const QxAuthParams *auth,
                                    ZkU32 algorithm, const unsigned char *iv,
                                    const unsigned char *const *plaintexts, ZkU32 count, ZkU32 plaintextLen,
                                    unsigned char *const *ciphertexts, ZkU32 ciphertextSize,
                                    ZkU32 *ciphertextLen);
ZK_EXPORT int QxAESAccessList(QjLibCtx *ctx, const char *identity, const char *authMethod, const char *authInfo,
                              ZkU32 algorithm, const unsigned char *const *ciphertexts, ZkU32 count,
                              ZkU32 ciphertextLen, unsigned char *const *plaintexts, ZkU32 plaintextSize,
                              ZkU32 *plaintextLen);
ZK_EXPORT int qxAuth_AESAccessList(QjLibCtx *ctx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
                                   const unsigned char *const *ciphertexts, ZkU32 count, ZkU32 ciphertextLen,
                                   unsigned char *const *plaintexts, ZkU32 plaintextSize, ZkU32 *plaintextLen);

/* ---------------------------------------------------------------------------
 * Objects. */

/*
 * Builds an object into *out.  mode QX_AES_MODE_PROTECT: a writer for the
 * identity and algorithm (1 with an optional vector, 2 with a required
 * one (8), 1001 and 1002 without (9)); QX_AES_MODE_ACCESS: a reader whose
 * transport serves the default district (identity, algorithm and iv are
 * kept but not used to read).  The identity text, the credentials and the
 * vector are copied (credential and vector copies are wiped on release).
 * Returns 0 with *out set: the caller owns it and releases it with
 * QxDestroyAESObject, before the context.  8 for a NULL ctx (not recorded)
 * or out; 17 for another mode; 1500 when *out already holds an object;
 * 1600 for an unknown algorithm; otherwise the failing step's status.
 * After a failure *out is unchanged and nothing stays allocated.
 */
ZK_EXPORT int QxBuildAESObject(QjLibCtx *ctx, const char *identity, const char *authMethod, const char *authInfo,
                               ZkU32 algorithm, const unsigned char *iv, ZkU32 mode, QxAESObject **out);
ZK_EXPORT int qxAuth_BuildAESObject(QjLibCtx *ctx, const char *identity, const QxAuthParams *auth,
                                    ZkU32 algorithm, const unsigned char *iv, ZkU32 mode, QxAESObject **out);

/* The two halves of QxBuildAESObject: allocate, initialise for protection
 * (or access), release on failure.  Statuses as above. */
ZK_EXPORT int QxBuildAESEncryptor(QjLibCtx *ctx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
                                  const unsigned char *iv, QxAESObject **out);
ZK_EXPORT int QxBuildAESDecryptor(QjLibCtx *ctx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
                                  const unsigned char *iv, QxAESObject **out);

/* Allocates an object that is not yet initialised: copies the identity
 * text, the credentials and the 16 vector bytes (iv may be NULL).  *out
 * must be NULL (1500 otherwise).  0; 8; 3 with nothing left. */
ZK_EXPORT int qx_AllocateAESObj(QxAESObject **out, QjLibCtx *ctx, const char *identity, const QxAuthParams *auth,
                                ZkU32 algorithm, const unsigned char *iv);

/* Initialise an allocated or torn-down object for protection or access,
 * with both time stamps set to now.  0 or the failing step's status;
 * after a failure the object holds nothing that an initialisation makes. */
ZK_EXPORT int qx_InitAESEncObj(QxAESObject *obj);
ZK_EXPORT int qx_InitAESDecObj(QxAESObject *obj);

/* Releases the PKCS #7 object, the identity and the transport; the copies
 * stay.  0; 8 for NULL. */
ZK_EXPORT int qx_TearDownAESObj(QxAESObject *obj);

/* Wipes and frees the copies and the object and clears *obj (call
 * qx_TearDownAESObj first).  NULL or *obj NULL: 0. */
ZK_EXPORT int qx_FreeAESObj(QxAESObject **obj);

/* Releases an object and clears *obj.  NULL or *obj NULL: 0; 25
 * (QJ_ERROR_INVALID_OBJ) for something that is no live AES object (the
 * check of the header catches only some misuse). */
ZK_EXPORT int QxDestroyAESObject(QxAESObject **obj);

/* Rebuilds obj (torn down, then initialised again for its mode) when its
 * last build is QX_AES_REFRESH_SECONDS or more ago, counting
 * QjDiag_aesRefreshCount (qj_diag.h); otherwise nothing.  0; 8 for NULL;
 * 1500 for a bad mode; the initialisation's status, after which the object
 * stays torn down with its old time stamp and the next use tries again. */
ZK_EXPORT int qj_AESRefresh(QxAESObject *obj);

/*
 * Object calls, each after qj_AESRefresh.  Protect: the message into
 * output (22 with the needed length); algorithm 1002 draws a fresh vector
 * from the context's random object for every call.  Access: as
 * QxAESAccess, the district checked against the default district.  0; 8
 * for NULL arguments (not recorded); 18 for an empty input; 17 for the
 * call of the other mode; the statuses of the one-call forms.
 */
ZK_EXPORT int QxAESObjectProtect(QxAESObject *obj, const unsigned char *plaintext, ZkU32 plaintextLen,
                                 unsigned char *ciphertext, ZkU32 ciphertextSize, ZkU32 *ciphertextLen);
ZK_EXPORT int QxAESObjectAccess(QxAESObject *obj, const unsigned char *ciphertext, ZkU32 ciphertextLen,
                                unsigned char *plaintext, ZkU32 plaintextSize, ZkU32 *plaintextLen);

/* ---------------------------------------------------------------------------
 * Helpers. */

/*
 * The common name of the identity inside a message, NUL-terminated, into
 * output (outputSize bytes).  *outputLen receives the name's length
 * without terminator; 22 with *outputLen = length + 1 when outputSize is
 * not above the length (nothing written).  No key is fetched and no
 * transport made; the reader is released on every path.  0; 8 for NULL
 * arguments; 1 for a message that is not an identity-bound EncryptedData.
 */
ZK_EXPORT int QxAESGetCiphertextIdentity(QjLibCtx *ctx, const unsigned char *ciphertext, ZkU32 ciphertextLen,
                                         char *output, ZkU32 outputSize, ZkU32 *outputLen);

/* An application identity (the caller destroys it) from text: common name
 * the text, the context's default identity time, default district,
 * application "data", AES-EMES (26) for 1 and 1001 or AES-CBC (21) for 2
 * and 1002, 256 bits.  *out must be NULL (8).  1500 for another algorithm;
 * the identity's statuses. */
ZK_EXPORT int QxConstructIBSEIdentityFromString(QjLibCtx *ctx, const char *identity, ZkU32 algorithm,
                                                ZkIdentityObject **out);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_QX_AES_H */
