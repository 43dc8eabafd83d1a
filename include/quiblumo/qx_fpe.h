/*
 * qx_fpe.h - format-preserving protection through the Lumo API.
 *
 * Four families protect (encrypt) and access (decrypt) values so that the
 * result keeps the length and alphabet of the value (zk_fpe.h):
 *   - a long-lived QxFPEObject, made once for protection or for access from
 *     an identity, a format name, an options string and credentials
 *     (qx_auth.h), then used for any number of values;
 *   - one-call QxFPEProtect / QxFPEAccess, which build everything for one
 *     value and release it again;
 *   - lists, QxFPEProtectList / QxFPEAccessList, one set-up for an array;
 *   - QxFPEProtectWithAllKeys, one value under every key number of an eFPE
 *     format (a custom format of the client policy with a key-number table).
 *
 * Format names (letter case ignored): "lettersnumbers", "specifiedformat",
 * "number", "cc", "ssn", "date", "specifiedchars", "packed", "integer",
 * "custom", "specifiedio".  Options are name=value pairs joined by ':' (a
 * '\' before a ':' or '\' takes it literally).
 *
 * Values by format:
 *   packed   packed-decimal bytes (two digits a byte, the last nibble the
 *            sign: C or F positive, D negative); L bytes hold 2L-1 digits;
 *            the result has L bytes and the sign nibble of the "sign" option
 *            (0: F, otherwise C or D);
 *   integer  a binary integer of the "bytes" width (2, 4 or 8) in the
 *            machine's byte order, signed unless "sign" is 0;
 *   date     nine ':'-separated components (year, month, day, hour, minute,
 *            second and three sub-second fields, empty when absent);
 *   others   text in the context's character set.
 *
 * Output buffers: a call that is short of room answers
 * QJ_ERROR_BUFFER_TOO_SMALL (22) with the length it needs in its length
 * argument; NUL-terminated outputs report the length without the
 * terminator and need one byte more.  A successful call clears the calling
 * thread's error records; a failure is recorded there (qj_errors.h).
 *
 * Threads: the calls take no lock.  An object, with the siblings it builds
 * for other key numbers, is used by one thread at a time; separate objects
 * and the one-call, list and all-keys forms run in parallel on one context.
 */
#ifndef QUIBLUMO_QX_FPE_H
#define QUIBLUMO_QX_FPE_H

#include "qj_libctx.h"
#include "qx_auth.h"
#include "zk_fpe.h"
#include "zk_identity.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct QxFPEObject QxFPEObject;

/* Modes of an object. */
#define QX_FPE_MODE_PROTECT 0u
#define QX_FPE_MODE_ACCESS  1u

/* An object older than this many seconds is rebuilt before its next use. */
#define QX_FPE_REFRESH_SECONDS 60

/* ---------------------------------------------------------------------------
 * Objects. */

/*
 * Creates an object into *out.  charset: 1 (EBCDIC 500) and 2 (EBCDIC
 * 1047) name texts this build cannot convert and are refused with
 * QJ_ERROR_UNSUPPORTED (75); any other value means the context's ASCII
 * texts.  identity: the application identity text (NULL allowed only for an
 * eFPE access object, and for a social-security access object with a
 * "maskidentity" option); options may be NULL; authMethod / authInfo as
 * QxintConvertAuth takes them.  mode: QX_FPE_MODE_PROTECT or
 * QX_FPE_MODE_ACCESS.  The strings are copied; the credentials are kept in
 * memory that is wiped on release.
 * A protection object is bound to its key at once (for eFPE: the policy's
 * current key number, the table's numbers kept sorted ascending); an
 * access object too, except for eFPE, where the first access binds it to
 * the key number read from that value.
 * Returns 0 with *out set; the caller owns it and releases it with
 * QxDestroyFPEObject.  8 for a NULL ctx (not recorded), formatName or out;
 * 17 for another mode; otherwise the failing step's status (format and
 * options, identity, transport, key), recorded.  After a failure *out is
 * unchanged and nothing stays allocated.
 */
ZK_EXPORT int QxCreateFPEObject(QjLibCtx *ctx, ZkU32 charset, const char *identity, const char *formatName,
                                const char *options, const char *authMethod, const char *authInfo, ZkU32 mode,
                                QxFPEObject **out);

/* QxCreateFPEObject with credentials already converted (auth is copied;
 * NULL means none). */
ZK_EXPORT int qxAuth_CreateFPEObject(QjLibCtx *ctx, ZkU32 charset, const char *identity, const char *formatName,
                                     const char *options, const QxAuthParams *auth, ZkU32 mode, QxFPEObject **out);

/* An access object with the given character-set descriptor (NULL in this
 * build, which has no EBCDIC converter).  *out must be NULL; on failure it stays
 * NULL and the half-built object is released. */
ZK_EXPORT int QxBuildFPDecryptor(QjLibCtx *ctx, const void *charsetDescriptor, const char *identity,
                                 const char *formatName, const char *options, const QxAuthParams *auth,
                                 QxFPEObject **out);

/* Allocates an object that is not yet bound to a key: copies the strings
 * and the credentials.  *out must be NULL (8, "Encountered unexpected
 * non-NULL FPE object pointer." otherwise).  0; 8; 3 with nothing left. */
ZK_EXPORT int qx_AllocateFPEObj(QxFPEObject **out, QjLibCtx *ctx, const char *identity, const char *formatName,
                                const char *options, const QxAuthParams *auth, const void *charsetDescriptor);

/* Binds an allocated or torn-down object for protection; keyNumber 0 is the
 * policy's current key number of an eFPE format, another number is only
 * for eFPE formats (1500 otherwise).  0 or the failing step's status; after
 * a failure the object holds no key (torn down). */
ZK_EXPORT int qx_InitFPEEncObj(QxFPEObject *obj, ZkU32 keyNumber);

/* Binds an allocated or torn-down object for access, or for eFPE keeps what
 * its first access needs.  0 or the failing step's status. */
ZK_EXPORT int qx_InitFPEDecObj(QxFPEObject *obj);

/* Releases what binding made (toolkit object, identity, transport, the
 * siblings, the key numbers); the strings and credentials stay, so the
 * object can be bound again.  0; 8 for NULL. */
ZK_EXPORT int qx_TearDownFPEObj(QxFPEObject *obj);

/* Frees the strings, the credentials (wiped) and the object, and clears
 * *obj.  Call qx_TearDownFPEObj first.  0; NULL or *obj NULL: 0. */
ZK_EXPORT int qx_FreeFPEObj(QxFPEObject **obj);

/* Releases an object with all its siblings and clears *obj.  NULL or *obj
 * NULL: 0.  A handle that was already destroyed is undefined behaviour:
 * the check of the object's header catches only some such misuse. */
ZK_EXPORT int QxDestroyFPEObject(QxFPEObject **obj);

/* The toolkit FPE object of obj (borrowed; NULL before binding or for
 * NULL). */
ZK_EXPORT ZkFPEObject *QxGetZkFPEObject(QxFPEObject *obj);

/* Fetches the object's symmetric key again from the key server (the store
 * is not consulted; what the server sends is stored).  The object's cipher
 * is not changed.  0; 8 for NULL; 1900 without identity object; 1500
 * without transport; the key protocol's status. */
ZK_EXPORT int QxFPEObjectReauth_STOPGAP(QxFPEObject *obj);

/* The full application-identity text of a protection object into buf.
 * *needed receives its length + 1; 22 when bufSize is below that (nothing
 * written).  8 for NULL obj or needed; 1712 for an eFPE object; 1706 for an
 * access object; 1900 without identity. */
ZK_EXPORT int QxintFPEObjectGetFullIdentity(QxFPEObject *obj, char *buf, ZkU32 bufSize, ZkU32 *needed);

/* An identity object (the caller destroys it) from an application-identity
 * text with the defaults: the context's default identity time, application
 * "data", algorithm FPE (31), 256 bits.  *out must be NULL. */
ZK_EXPORT int QxConstructFPEIdentityFromString(QjLibCtx *ctx, const char *identity, ZkIdentityObject **out);

/* qsort comparator of ZkU32 key numbers, ascending. */
ZK_EXPORT int QxKeyNumberCompare(const void *a, const void *b);

/* Rebuilds obj (torn down, then bound again for its mode; a protection
 * object with key number 0) when its last build is QX_FPE_REFRESH_SECONDS
 * or more ago, counting QjDiag_fpeRefreshCount (qj_diag.h); otherwise does
 * nothing.  0; 8 for NULL; 1500 for a bad mode; the binding's status, after
 * which the object stays torn down and the next call tries again. */
ZK_EXPORT int qj_FPERefresh(QxFPEObject *obj);

/* ---------------------------------------------------------------------------
 * Object calls.  Each refreshes the object first (qj_FPERefresh). */

/*
 * Protects the NUL-terminated plaintext into ciphertext, NUL-terminated.
 * 0 with *ciphertextLen the length without terminator; 22 when
 * ciphertextSize is not above it (*ciphertextLen tells the length).  8 for
 * NULL arguments (not recorded); 17 for packed and integer objects (no
 * text form; use the WithLength call); toolkit statuses otherwise.
 */
ZK_EXPORT int QxFPEObjectProtect(QxFPEObject *obj, const char *plaintext, char *ciphertext, ZkU32 ciphertextSize,
                                 ZkU32 *ciphertextLen);

/* Counted form, no terminator (a date input must still be NUL-terminated). */
ZK_EXPORT int QxFPEObjectProtectWithLength(QxFPEObject *obj, const unsigned char *plaintext, ZkU32 plaintextLen,
                                           unsigned char *ciphertext, ZkU32 ciphertextSize, ZkU32 *ciphertextLen);

/*
 * Counted protection under keyNumber (0: the object's own).  Another
 * number needs an eFPE object (1711 otherwise) and runs through a sibling
 * object bound to that number, built on first use and kept with the
 * object.  Packed: plaintextLen bytes in, as many out; an empty input 18.
 * Integer: the input must have the "bytes" width (18), the output at least
 * that width (1500).  Returns 0; 8; 22 with the needed length; the
 * converters' and toolkit's statuses.
 */
ZK_EXPORT int QxintFPEObjectProtectWithLength_withKeyNum(QxFPEObject *obj, ZkU32 keyNumber,
                                                         const unsigned char *input, ZkU32 inputLen,
                                                         unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen);

/* The access counterparts of the three calls above.  An eFPE value is
 * decrypted under the key number embedded in it (keyNumber 0), through a
 * sibling when that is not the object's own. */
ZK_EXPORT int QxFPEObjectAccess(QxFPEObject *obj, const char *ciphertext, char *plaintext, ZkU32 plaintextSize,
                                ZkU32 *plaintextLen);
ZK_EXPORT int QxFPEObjectAccessWithLength(QxFPEObject *obj, const unsigned char *ciphertext, ZkU32 ciphertextLen,
                                          unsigned char *plaintext, ZkU32 plaintextSize, ZkU32 *plaintextLen);
ZK_EXPORT int QxintFPEObjectAccessWithLength_withKeyNum(QxFPEObject *obj, const unsigned char *input,
                                                        ZkU32 inputLen, unsigned char *output, ZkU32 outputSize,
                                                        ZkU32 *outputLen, ZkU32 keyNumber);

/* ---------------------------------------------------------------------------
 * One call: everything is built for the value and released before return.
 *
 * plaintext / ciphertext inputs: NUL-terminated text, or for packed
 * "digits"/2+1 bytes (the "digits" option is required, at least 1: 17
 * otherwise) and for integer "bytes" bytes.  Text results are
 * NUL-terminated (22 when the buffer has no room for the terminator); a
 * text input must be shorter than the output buffer (17).  An eFPE value is
 * protected under the table's default key number and accessed under the
 * number embedded in it.  8 for NULL arguments.
 */
ZK_EXPORT int QxFPEProtect(QjLibCtx *ctx, const char *identity, const char *formatName, const char *options,
                           const char *authMethod, const char *authInfo, const void *plaintext, void *ciphertext,
                           ZkU32 ciphertextSize, ZkU32 *ciphertextLen);
ZK_EXPORT int qxAuth_FPEProtect(QjLibCtx *ctx, const char *identity, const char *formatName, const char *options,
                                const QxAuthParams *auth, const void *plaintext, void *ciphertext,
                                ZkU32 ciphertextSize, ZkU32 *ciphertextLen);
ZK_EXPORT int QxFPEAccess(QjLibCtx *ctx, const char *identity, const char *formatName, const char *options,
                          const char *authMethod, const char *authInfo, const void *ciphertext, void *plaintext,
                          ZkU32 plaintextSize, ZkU32 *plaintextLen);
ZK_EXPORT int qxAuth_FPEAccess(QjLibCtx *ctx, const char *identity, const char *formatName, const char *options,
                               const QxAuthParams *auth, const void *ciphertext, void *plaintext,
                               ZkU32 plaintextSize, ZkU32 *plaintextLen);

/* ---------------------------------------------------------------------------
 * Lists: one set-up, count values.  inputs[i] as for the one-call forms;
 * outputs[i] are caller buffers of outputSize bytes each.  *maxLen receives
 * the largest length any item produced or needed.  Every item is
 * processed; when one or more did not fit the call answers 22 after the
 * last (outputs of items that did not fit, and text outputs after the
 * first such item, are not terminated).  A text input that is not shorter
 * than outputSize ends the call with 18 (22 after an earlier overflow).
 * An eFPE access list decrypts each item under the key number embedded in
 * that item.  8 for NULL arrays, maxLen or formatName.
 */
ZK_EXPORT int QxFPEProtectList(QjLibCtx *ctx, const char *identity, const char *formatName, const char *options,
                               const char *authMethod, const char *authInfo, const void *const *plaintexts,
                               ZkU32 count, void *const *ciphertexts, ZkU32 ciphertextSize,
                               ZkU32 *maxCiphertextLen);
ZK_EXPORT int qxAuth_FPEProtectList(QjLibCtx *ctx, const char *identity, const char *formatName, const char *options,
                                    const QxAuthParams *auth, const void *const *plaintexts, ZkU32 count,
                                    void *const *ciphertexts, ZkU32 ciphertextSize, ZkU32 *maxCiphertextLen);
ZK_EXPORT int QxFPEAccessList(QjLibCtx *ctx, const char *identity, const char *formatName, const char *options,
                              const char *authMethod, const char *authInfo, const void *const *ciphertexts,
                              ZkU32 count, void *const *plaintexts, ZkU32 plaintextSize, ZkU32 *maxPlaintextLen);
ZK_EXPORT int qxAuth_FPEAccessList(QjLibCtx *ctx, const char *identity, const char *formatName, const char *options,
                                   const QxAuthParams *auth, const void *const *ciphertexts, ZkU32 count,
                                   void *const *plaintexts, ZkU32 plaintextSize, ZkU32 *maxPlaintextLen);

/* ---------------------------------------------------------------------------
 * All keys.
 *
 * Protects plaintext under every key number of the eFPE custom format
 * formatName (the policy's format name, not a Lumo one), in the policy's
 * order.  commonName may be NULL (the tables' identities); keyNumbers may
 * be NULL.  *count and *maxCiphertextLen always receive the number of keys
 * and the longest result; when count <= capacity, the longest result <=
 * ciphertextSize and ciphertexts is not NULL, each result is copied with
 * its terminator into ciphertexts[i] (buffers of ciphertextSize + 1 bytes)
 * and the call returns 0; otherwise 22 and nothing is copied.  18 for an
 * empty plaintext or format name; 17 for a ':' in the format name; 8 for
 * NULL arguments.
 */
ZK_EXPORT int QxFPEProtectWithAllKeys(QjLibCtx *ctx, const char *commonName, const char *formatName,
                                      const char *authMethod, const char *authInfo, const char *plaintext,
                                      ZkU32 *keyNumbers, char **ciphertexts, ZkU32 capacity, ZkU32 ciphertextSize,
                                      ZkU32 *count, ZkU32 *maxCiphertextLen);
ZK_EXPORT int QxFPEProtectWithAllKeysWithLength(QjLibCtx *ctx, const char *commonName, const char *formatName,
                                                const char *authMethod, const char *authInfo,
                                                const unsigned char *plaintext, ZkU32 plaintextLen,
                                                ZkU32 *keyNumbers, char **ciphertexts, ZkU32 capacity,
                                                ZkU32 ciphertextSize, ZkU32 *count, ZkU32 *maxCiphertextLen);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_QX_FPE_H */
