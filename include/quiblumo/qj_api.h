/*
 * qj_api.h - the embedded API: long-lived library contexts and FPE objects
 * driven through versioned parameter structures.
 *
 * Every parameter structure begins with a magic number and a version (1).
 * The library exports one defaults object per structure (Qj...Defaults_v1)
 * holding the magic, the version and the documented defaults; copy it, then
 * fill the members you need:
 *
 *     QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
 *     p.plaintext = ...;
 *
 * Every member is checked before anything is done, and each misuse has its
 * own status (qj_error_codes.h) and message.  After a failure call
 * QjGetErrorDetails with the object (or context) you passed to read the
 * message; a successful call clears the calling thread's recorded errors.
 *
 * Objects carry a magic word while they are alive.  The check on it is best
 * effort: a handle that was never made by this API, or one that was
 * destroyed and whose memory has since been reused, is undefined behaviour
 * like any dangling pointer; the check only catches the common mistakes
 * (a stale handle whose memory still holds the destroyed mark, a wrong
 * kind of object).
 *
 * Threads: the API takes no locks.  One context may be shared by any number
 * of threads; one FPE or AES object is used by one thread at a time.  Objects are
 * rebuilt (the key fetched again through the key store) at their first use
 * 60 seconds or more after their last build.
 *
 * AES objects are not made here: QxBuildAESObject (qx_aes.h) makes them,
 * and QjProtect and QjAccess take them like FPE objects; QjGetFullIdentity
 * refuses them (1709).  One AES object, too, is used by one thread at a
 * time.
 */
#ifndef QUIBLUMO_QJ_API_H
#define QUIBLUMO_QJ_API_H

#include "qj_errors.h"
#include "qj_libctx.h"
#include "qj_version.h"
#include "qx_aes.h"
#include "qx_fpe.h"
#include "zk_fpe.h"
#include "zk_pkcs7.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* Magic numbers of the parameter structures, and their one version. */
#define QJ_LIBCTX_PARAMS_MAGIC      0x017B2231u
#define QJ_FPE_PARAMS_MAGIC         0x36ABCEACu
#define QJ_PROTECT_PARAMS_MAGIC     0x3673BD9Au
#define QJ_ACCESS_PARAMS_MAGIC      0x0BE9401Bu
#define QJ_GET_KEY_NUMBERS_MAGIC    0x3A545F4Du
#define QJ_PARAMS_VERSION_1         1u

/* Text encodings of QjLibCtxParams_v1.encoding and QjFPEParams_v1.encoding. */
#define QJ_ENCODING_DEFAULT      0u /* context: ASCII; FPE object: the context's own set */
#define QJ_ENCODING_ASCII        1u
#define QJ_ENCODING_EBCDIC_1047  2u

/* QjProtectParams_v1.keyNumber when no key number is chosen (the object's
 * current key is used). */
#define QJ_KEY_NUMBER_NOT_CHOSEN (-111111)

/* The head of every embedded and Lumo object: the magic 0x38C0DAB7 while it
 * is alive (0xC73F2548 once destroyed) and a type id (1 library context,
 * 2 FPE object, 3 AES object). */
#define QJ_OBJECT_MAGIC            0x38C0DAB7u
#define QJ_OBJECT_MAGIC_DESTROYED  0xC73F2548u
#define QJ_OBJECT_TYPE_LIBCTX      1u
#define QJ_OBJECT_TYPE_FPE         2u
#define QJ_OBJECT_TYPE_AES         3u

/* QjCreateLibCtx.  Texts are copied by the call; the caller keeps its own.
 * Booleans are 0 or 1. */
typedef struct QjLibCtxParams_v1 {
    ZkU32 magic;               /* QJ_LIBCTX_PARAMS_MAGIC */
    ZkU32 version;             /* 1 */
    const char *policyURL;     /* URL of the client policy, or NULL */
    const char *policyFilePath;/* path of a policy file, or NULL (exactly one of the two) */
    ZkU32 enableMemoryCache;   /* without storagePath: 1 memory key store (default), 0 none */
    const char *storagePath;   /* directory of the file key store, or NULL */
    const char *trustStorePath;/* "file:" + CA bundle or "dir:" + directory, or NULL */
    ZkU32 encoding;            /* QJ_ENCODING_...: 0 and 1 ASCII, 2 EBCDIC 1047 */
    const char *productName;   /* client identifier, field 1; a version needs a name */
    const char *productVersion;
    const char *osName;        /* field 2 */
    const char *osVersion;
    const char *deviceName;    /* field 3 */
    const char *deviceVersion;
    ZkU32 allowShortFPE;       /* LIB_CTX_FPE_ALL_BITSIZES */
    ZkU32 allowNonHardwareRNG; /* LIB_CTX_ALLOW_NON_HARDWARE_RNG */
    ZkU32 diagSSLTrace;        /* LIB_CTX_SSLTRACE */
} QjLibCtxParams_v1;

/* QjCreateFPE.  The texts are read during the call only (the object keeps
 * copies of what it needs; secrets are wiped when it is destroyed). */
typedef struct QjFPEParams_v1 {
    ZkU32 magic;              /* QJ_FPE_PARAMS_MAGIC */
    ZkU32 version;            /* 1 */
    ZkU32 protect;            /* 1 for a protection object ... */
    ZkU32 access;             /* ... or 1 for an access object, not both */
    const char *format;       /* "pre4FormatType=<format>@<options>" or a custom format name */
    const char *identity;     /* identity text, NULL where the format allows */
    const char *sharedSecret; /* either the district's shared secret ... */
    const char *userName;     /* ... or a user name and password */
    const char *password;
    ZkU32 encoding;           /* 0 the context's set, 1 ASCII, 2 EBCDIC 1047 */
} QjFPEParams_v1;

/* QjProtect. */
typedef struct QjProtectParams_v1 {
    ZkU32 magic;                 /* QJ_PROTECT_PARAMS_MAGIC */
    ZkU32 version;               /* 1 */
    const unsigned char *plaintext;
    ZkU32 plaintextLen;          /* 0: nothing is done, ciphertextLen becomes 0 */
    unsigned char *ciphertext;   /* output buffer; no terminator is written */
    ZkU32 ciphertextBufferSize;
    ZkU32 ciphertextLen;         /* output: the length written, or needed with 1606 */
    int32_t keyNumber;             /* QJ_KEY_NUMBER_NOT_CHOSEN, or a positive key number of an eFPE format */
} QjProtectParams_v1;

/* QjAccess. */
typedef struct QjAccessParams_v1 {
    ZkU32 magic;                 /* QJ_ACCESS_PARAMS_MAGIC */
    ZkU32 version;               /* 1 */
    const unsigned char *ciphertext;
    ZkU32 ciphertextLen;         /* 0: nothing is done, plaintextLen becomes 0 */
    unsigned char *plaintext;    /* output buffer; no terminator is written */
    ZkU32 plaintextBufferSize;
    ZkU32 plaintextLen;          /* output: the length written, or needed with 1606 */
} QjAccessParams_v1;

/* QjGetKeyNumbers. */
typedef struct QjGetKeyNumbersParams_v1 {
    ZkU32 magic;                 /* QJ_GET_KEY_NUMBERS_MAGIC */
    ZkU32 version;               /* 1 */
    ZkU32 *keyNumbers;           /* output array */
    ZkU32 keyNumbersBufferSize;  /* its size in entries */
    ZkU32 keyNumbersCount;       /* output: entries written, or needed with 1606 */
    ZkU32 currentKeyNumber;      /* output: the key number new protections use */
} QjGetKeyNumbersParams_v1;

/* The defaults objects: magic, version 1, and
 *   QjLibCtxParamsDefaults_v1.enableMemoryCache = 1,
 *   QjProtectParamsDefaults_v1.keyNumber = QJ_KEY_NUMBER_NOT_CHOSEN,
 * every other member 0 or NULL. */
ZK_EXPORT extern const QjLibCtxParams_v1 QjLibCtxParamsDefaults_v1;
ZK_EXPORT extern const QjFPEParams_v1 QjFPEParamsDefaults_v1;
ZK_EXPORT extern const QjProtectParams_v1 QjProtectParamsDefaults_v1;
ZK_EXPORT extern const QjAccessParams_v1 QjAccessParamsDefaults_v1;
ZK_EXPORT extern const QjGetKeyNumbersParams_v1 QjGetKeyNumbersParamsDefaults_v1;

/*
 * Creates a library context from params into *libCtx (which must be NULL).
 * Returns 0 with the context in *libCtx.  Failures:
 *   1607 for a NULL libCtx (nothing made);
 *   9 when *libCtx was not NULL, 8 for NULL params, 1701 for a wrong magic,
 *   1702 for another version, 1600/1601 for both or neither policy
 *   locators, 1603 for a Boolean above 1, 1602 for an encoding above 2,
 *   1600 for a client-identifier version without its name: *libCtx then
 *   holds an error-only context that carries the message (NULL if even
 *   that could not be made);
 *   a failure of the context's creation: *libCtx holds the failed context,
 *   or an error-only one, with the failure recorded;
 *   a client-identifier field the identifier refuses: *libCtx holds the
 *   working context, the field is left at its default.
 * In every case the caller destroys *libCtx with QjDestroyLibCtx, after
 * reading QjGetErrorDetails(*libCtx) on failure.
 */
ZK_EXPORT int QjCreateLibCtx(const QjLibCtxParams_v1 *params, QjLibCtx **libCtx);

/* Destroys *libCtx (QxDestroyLibCtx) and clears it.  0; NULL or a NULL
 * *libCtx does nothing.  Destroy the context's FPE objects first. */
ZK_EXPORT int QjDestroyLibCtx(QjLibCtx **libCtx);

/*
 * Creates an FPE object for protection or for access into *fpe (which
 * must be NULL); the key is fetched now (for an eFPE access object at its
 * first access).  Returns 0 with *fpe set.  Failures, with *fpe unchanged
 * and nothing kept: 8 for a NULL libCtx (not recorded), NULL fpe or params;
 * 1 (not recorded) when libCtx is no live context, 1707 when it is another
 * kind of object; 9 when *fpe is set; 1701, 1702; 1603 for protect or
 * access above 1; 1600 for both or neither mode and for a NULL format;
 * 1608 for missing, partial or ambiguous credentials; 1602 for an encoding
 * above 2; 1500 for a "pre4FormatType" text without "=", "@" or a format
 * name between them; any status of the object's creation (format, options,
 * identity, key request).
 */
ZK_EXPORT int QjCreateFPE(QjLibCtx *libCtx, const QjFPEParams_v1 *params, QxFPEObject **fpe);

/* Destroys *fpe with everything it holds and clears it.  0 (or the status
 * of the destruction); NULL or a NULL *fpe does nothing. */
ZK_EXPORT int QjDestroyFPE(QxFPEObject **fpe);

/*
 * Protects params->plaintext with an FPE object or an AES object
 * (QxAESObject, qx_aes.h) into params->ciphertext and sets
 * params->ciphertextLen.  Returns 0.  Failures: 8 for a NULL object (not
 * recorded); 1 for an object whose magic is not alive (not recorded); 1708
 * for a library context; 1707 for any other kind (not recorded); 8, 1701,
 * 1702, 1605 for the structure and its buffers; for an FPE object 1604 for
 * a keyNumber of 0 or below (other than QJ_KEY_NUMBER_NOT_CHOSEN), 1600 for
 * a key number on a format that is not eFPE and 1704 for an access object;
 * for an AES object 1705 for an access object (keyNumber is not read);
 * 1606 when ciphertextBufferSize is too small, with the needed length in
 * ciphertextLen and nothing written; any status of the protection (for an
 * AES object those of QxAESObjectProtect, which first rebuilds an object
 * 60 seconds old).  On failure nothing but ciphertextLen is promised.
 */
ZK_EXPORT int QjProtect(void *object, QjProtectParams_v1 *params);

/* Accesses params->ciphertext into params->plaintext; the statuses of
 * QjProtect with the access structure's members (1704 for an FPE and 1705
 * for an AES protection object; 1606 with the needed length in
 * plaintextLen).  A failed AES access leaves zeros, never partial
 * plaintext, in params->plaintext (QxAESObjectAccess). */
ZK_EXPORT int QjAccess(void *object, QjAccessParams_v1 *params);

/*
 * The full identity text of a protection FPE object (not eFPE), with a
 * terminator, into buffer.  Returns 0.  Failures: 8 for a NULL object (not
 * recorded) or buffer; 1 as QjProtect; 1605 for a size of 0; 1606 when the
 * text and its terminator do not fit (nothing written); 1706 for an access
 * object; 1712 for an eFPE format; 1709 for an AES object; 1708 for a
 * library context; 1707 for another kind (not recorded).
 */
ZK_EXPORT int QjGetFullIdentity(void *object, char *buffer, ZkU32 bufferSize);

/*
 * The key numbers of an eFPE protection object, ascending, and the current
 * one.  Returns 0 with keyNumbersCount and currentKeyNumber set.  Failures:
 * 8 for a NULL object or structure (not recorded), 1 / 1707 / 1708 for an
 * object that is not a live FPE object (not recorded); 1701, 1702; 8 for a
 * NULL keyNumbers or a keyNumbersBufferSize of 0; 1704 for an access
 * object; 1711 for a format that is not eFPE; 1606 when the array is
 * shorter than the list (keyNumbersCount then holds the count needed,
 * nothing written); 1500 when the object holds no list.
 */
ZK_EXPORT int QjGetKeyNumbers(QxFPEObject *fpe, QjGetKeyNumbersParams_v1 *params);

/*
 * The calling thread's error text for any object or context of this API
 * (for an object, its context's text).  Never NULL; owned by the context
 * (see qj_GetErrorDetails), or static for the fixed texts:
 * "(NULL object passed; no error details available.)", the object check's
 * message, "(Object passed has unrecognized type ID; no error details
 * available.)".
 */
ZK_EXPORT const char *QjGetErrorDetails(void *object);

/* ---------------------------------------------------------------------------
 * Test hooks.  Not for production use. */

/* The flags / character set of *libCtx.  0; 8 for a NULL argument. */
ZK_EXPORT int qjTest_GetLibCtxFlags(QjLibCtx **libCtx, ZkU32 *flags);
ZK_EXPORT int qjTest_GetLibCtxCharSet(QjLibCtx **libCtx, ZkU32 *charset);

/* The toolkit FPE object inside *fpe (NULL while it is not built).  0; 8
 * for a NULL argument. */
ZK_EXPORT int qjTest_GetLastZkFPEObjCreated(QxFPEObject **fpe, ZkFPEObject **out);

/* The PKCS #7 writer (protection) or reader (access) inside *aes; NULL
 * while the object is torn down after a failed rebuild.  The object keeps
 * it; it changes at a rebuild (and an access object takes a fresh reader
 * for each message).  0; 8 for a NULL argument. */
ZK_EXPORT int qjTest_GetLastZkAESObjCreated(QxAESObject **aes, ZkPkcs7Object **out);

/* Overwrites an object's type id.  0; 8 for NULL. */
ZK_EXPORT int qjTest_SetObjTypeId(void *object, ZkU32 typeId);

/* qj_Free and qj_Strdup (qj_errors.h). */
ZK_EXPORT void qjTest_Free(QjLibCtx *libCtx, void *block);
ZK_EXPORT int qjTest_Strdup(QjLibCtx *libCtx, char **copy, const char *source);

/* The refresh counters and the toolkit's statistics since the last reset. */
typedef struct QjCacheRefreshDiagCounters {
    ZkU32 aesRefreshCount;  /* QjDiag_aesRefreshCount */
    ZkU32 fpeRefreshCount;  /* QjDiag_fpeRefreshCount */
    ZkU32 statistics[9];    /* ZkGetStatistic 5, 6, 1, 2, 7, 8, 3, 4, 9 minus their base;
                               1111111111 for one that cannot be read */
} QjCacheRefreshDiagCounters;

/* Fills *counters.  0; 8 for NULL. */
ZK_EXPORT int qjTest_GetCacheRefreshDiagCounters(QjCacheRefreshDiagCounters *counters);
/* Zeroes the two refresh counts and takes the statistics as the new base
 * (process-wide; call it while no other thread works). */
ZK_EXPORT void qjTest_ResetCacheRefreshDiagCounters(void);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_QJ_API_H */
