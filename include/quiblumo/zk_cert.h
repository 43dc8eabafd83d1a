/*
 * zk_cert.h - X.509 certificates (ITU-T X.509, RFC 5280) as toolkit
 * objects, the keys built from them, the verify-failure list and the small
 * X.509 helpers (Validity, DSA signature repair).
 *
 * A certificate object holds one certificate: a copy of its DER, its
 * decoded form and the public key built from its SubjectPublicKeyInfo by
 * the DER coders (zk_der.h).  Values derived from it (key usage and basic
 * constraints, the encoded identity the key server writes into an
 * extension, the district named by that identity) are computed on the
 * first get and kept; they are filled once, under the object's lock, so
 * gets on one certificate may run on several threads.  Setting and
 * clearing are not safe against concurrent gets.  Nothing here checks a
 * signature: certificates are read, never verified or issued.
 *
 * Every function returns 0 or a ZK_ERROR_ status (zk_status.h) and records
 * its failures in the calling thread's error record (zk_error.h), except
 * ZK_ERROR_BUFFER_TOO_SMALL (22).
 */
#ifndef QUIBLUMO_ZK_CERT_H
#define QUIBLUMO_ZK_CERT_H

#include "zk_der.h"
#include "zk_key.h"
#include "zk_mpint.h"
#include "zk_random.h"
#include "zk_selectors.h"
#include "zk_time.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkCertObject ZkCertObject;
typedef struct ZkVerifyFailureList ZkVerifyFailureList;

/* impl(&cert, info, 600) installs the object's multiple-precision context. */
typedef int (*ZkCertImpl)(ZkCertObject **cert, void *info, ZkU32 selector);
/* param(cert, info, 600) sets; param(cert, out, 602) gets into *(void **)out. */
typedef int (*ZkCertParam)(ZkCertObject *cert, void *info, ZkU32 selector);

/* The info of ZkCertParamX509Der and ZkKeyParamX509Cert. */
typedef struct ZkCertDerInfo {
    ZkDerCoder *coders;          /* NULL or count 0: the library context's list */
    ZkU32 coderCount;
    const unsigned char *der;    /* one DER Certificate (RFC 5280 section 4.1) */
    ZkU32 derLength;
} ZkCertDerInfo;

/* Key usage and basic constraints of a certificate (RFC 5280 sections
 * 4.2.1.3 and 4.2.1.9). */
typedef struct ZkCertBasicUsage {
    ZkU32 keyUsage;    /* the first octet of the KeyUsage bits << 8: digitalSignature 0x8000,
                          nonRepudiation 0x4000, keyEncipherment 0x2000, dataEncipherment 0x1000,
                          keyAgreement 0x0800, keyCertSign 0x0400, cRLSign 0x0200, encipherOnly 0x0100 */
    ZkU32 isCA;        /* 1 when a basicConstraints carries cA TRUE */
    ZkU32 pathLength;  /* the pathLenConstraint of that basicConstraints (0 when absent) */
} ZkCertBasicUsage;

/* ------------------------------------------------------------------------
 * The certificate object. */

/* Creates an empty certificate object and runs impl(&cert, info, 600).
 * ZK_ERROR_NULL_ARG (8) for a NULL ctx or cert; ZK_ERROR_NON_NULL_ARG (9)
 * when *cert is not NULL; ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_MEMORY
 * (3); impl's failure.  A NULL impl leaves the object without a
 * multiple-precision context: setting a certificate into it then fails
 * with ZK_ERROR_INVALID_CERT_OBJ (532).  On failure *cert stays NULL.  The
 * caller releases the object with ZkDestroyCertObject; ZkCloneObject
 * (zk_object.h) gives an independent object holding the same DER. */
ZK_EXPORT int ZkCreateCertObject(ZkLibCtx *ctx, ZkCertImpl impl, void *info, ZkCertObject **cert);

/* Implementations.  Both answer only selector 600 (else ZK_ERROR_INVALID_TYPE
 * (34)).  Basic: info must be NULL (ZK_ERROR_INVALID_ASSOCIATED_INFO (13));
 * takes a reference on the library context's multiple-precision context
 * (ZK_ERROR_INVALID_SET (12) when it has none).  MpCtx: info is a
 * ZkMpIntCtx or NULL for the library context's (13 when it is not one). */
ZK_EXPORT int ZkCertImplBasic(ZkCertObject **cert, void *info, ZkU32 selector);
ZK_EXPORT int ZkCertImplMpCtx(ZkCertObject **cert, void *info, ZkU32 selector);

/* param(cert, info, 600).  ZK_ERROR_NULL_ARG (8) for a NULL cert or param;
 * ZK_ERROR_INVALID_CERT_OBJ (532) for another kind of object. */
ZK_EXPORT int ZkSetCertParam(ZkCertObject *cert, ZkCertParam param, void *info);
/* param(cert, out, 602).  8 when any argument is NULL; 532. */
ZK_EXPORT int ZkGetCertParam(ZkCertObject *cert, ZkCertParam param, void **out);
/* Releases one reference and sets *cert to NULL.  NULL accepted (0); 532
 * for another kind of object. */
ZK_EXPORT int ZkDestroyCertObject(ZkCertObject **cert);

/* Set only (a get answers ZK_ERROR_INVALID_GET (14)): decodes a
 * ZkCertDerInfo's certificate and builds its public key with the coders.
 * A certificate is set once: 532 when the object holds one; 13 for a NULL
 * info or DER; 532 without a multiple-precision context;
 * ZK_ERROR_NO_DER_CODERS (614); ZK_ERROR_UNKNOWN_BER (550) when the DER is
 * no certificate; the coders' failures (550 when none takes the key).
 * Bytes after the certificate are not looked at.  A failed set leaves the
 * object empty. */
ZK_EXPORT int ZkCertParamX509Der(ZkCertObject *cert, void *info, ZkU32 selector);
/* Get: a pointer to the object's ZkItem of the certificate DER;
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15) when none is set.  A set answers 12. */
ZK_EXPORT int ZkCertParamX509DerData(ZkCertObject *cert, void *info, ZkU32 selector);
/* Get: a pointer to the object's ZkCertBasicUsage; 15 when no certificate
 * is set or it has no KeyUsage extension of one octet of bits (a KeyUsage
 * with two octets of bits counts as absent).  isCA comes only from a cA
 * BOOLEAN that is present and TRUE. */
ZK_EXPORT int ZkCertParamBasicUsage(ZkCertObject *cert, void *info, ZkU32 selector);
/* Get: a pointer to a ZkItem holding the DER of the identity the key
 * server wrote into the certificate's identity extension; 15 when no
 * certificate is set or it has no such extension. */
ZK_EXPORT int ZkCertParamSubjectEncodedID(ZkCertObject *cert, void *info, ZkU32 selector);
/* Get: a pointer to a ZkItem holding the qualified district name of that
 * identity (NUL-terminated, len = strlen); 15 without a certificate or
 * when the identity names no district. */
ZK_EXPORT int ZkCertParamDistrictName(ZkCertObject *cert, void *info, ZkU32 selector);
/* Get: a pointer to a ZkItem holding the content octets of the subject's
 * first commonName (2.5.4.3, RDN by RDN, attribute by attribute; whatever
 * its string type), NUL-terminated, len = strlen.  15 without a
 * certificate; ZK_ERROR_INVALID_ENCODING (20) when the subject has no
 * commonName or one holding a NUL byte. */
ZK_EXPORT int ZkCertParamSubjectCommonName(ZkCertObject *cert, void *info, ZkU32 selector);

/* ------------------------------------------------------------------------
 * Keys from certificates (key parameters, zk_key.h; selector 576 set). */

/* Set only: loads an empty key object with the public key of the
 * certificate in a ZkCertDerInfo whose four fields are all given
 * (ZK_ERROR_INVALID_ASSOCIATED_INFO (13) otherwise).  ZK_ERROR_INVALID_SET
 * (12) for a key already loaded; 3, 550, and the coders' failures. */
ZK_EXPORT int ZkKeyParamX509Cert(ZkKeyObject *key, void *info, ZkU32 selector);
/* Set only: loads an empty key object with the public key of a certificate
 * object (13 when info is not one holding a certificate). */
ZK_EXPORT int ZkKeyParamX509CertObject(ZkKeyObject *key, void *info, ZkU32 selector);
/* The certificate belonging to a private key.  Set: info is a certificate
 * object whose public key is of the private key's kind (13 otherwise); the
 * key must hold a private part (12); the certificate must carry a
 * KeyUsage (15); the pair-wise test of the key kind must pass (its
 * status, e.g. ZK_ERROR_UNMATCHED_KEY_PAIR (47)).  The key keeps a clone.
 * Setting the same DER again changes nothing.  Get: the key's own
 * certificate object (no new reference); 15 when it holds none. */
ZK_EXPORT int ZkKeyParamPartnerCert(ZkKeyObject *key, void *info, ZkU32 selector);

/* Writes a DER Validity (RFC 5280 section 4.1.2.5).  form 1: each time as
 * UTCTime when its year is before 2050, else as GeneralizedTime; any other
 * form: both as GeneralizedTime.  *length receives 32, 34 or 36; a NULL or
 * short buffer answers ZK_ERROR_BUFFER_TOO_SMALL (22) with nothing written.
 * ZK_ERROR_NULL_ARG (8) for a NULL time or length; ZK_ERROR_INVALID_TIME
 * (529) for a time that is not valid (zk_time.h) or outside the years
 * 0-9999 (1950-2049 for a UTCTime). */
ZK_EXPORT int CorxBuildX509Validity(ZkLibCtx *ctx, ZkU32 form, const ZkTime *notBefore, const ZkTime *notAfter,
                                    unsigned char *buffer, ZkU32 bufferSize, ZkU32 *length);

/* ------------------------------------------------------------------------
 * The verify-failure list: the reasons a verification answered "not
 * verified".  One entry per reason, in the order added; the primary entry
 * is the most important one (the lowest low byte of the reason, the
 * earlier on a tie).  Every operation takes the list's lock, so several
 * threads may add to and read one list; a list still describes one
 * verification at a time: a verification clears it when it starts, and
 * entries of verifications that run at the same time mix. */

typedef enum ZkVerifyFailReason {
    ZK_VFY_FAIL_REASON_NO_CERT = 0x0001,
    ZK_VFY_FAIL_REASON_MSG_SIGNATURE = 0x0002,
    ZK_VFY_FAIL_REASON_CERT_CHAIN = 0x0107,
    ZK_VFY_FAIL_REASON_CERT_KEY_USAGE = 0x010A,
    ZK_VFY_FAIL_REASON_CERT_VALIDITY = 0x010B,
    ZK_VFY_FAIL_REASON_P7_ATTR_DIGEST = 0x0203,
    ZK_VFY_FAIL_REASON_P7_ATTR_CONTENT_TYPE = 0x0209,
    ZK_VFY_FAIL_REASON_DIST_UNAVAILABLE = 0x0304,
    ZK_VFY_FAIL_REASON_DIST_UNTRUSTED = 0x0305,
    ZK_VFY_FAIL_REASON_DIST_NOT_CURRENT = 0x0306,
    ZK_VFY_FAIL_REASON_UNKNOWN_VALUE = 0xFF08
} ZkVerifyFailReason;

/* One entry, owned by its list. */
typedef struct ZkVerifyFailureEntry {
    ZkU32 reason;               /* a ZkVerifyFailReason */
    char *text;                 /* its name, e.g. "ZK_VFY_FAIL_REASON_NO_CERT"; "Unknown reason" */
    ZkU32 textLength;           /* strlen(text) */
    ZkCertObject *cert;         /* a clone of the certificate concerned, or NULL */
    struct ZkVerifyFailureEntry *previous;
    struct ZkVerifyFailureEntry *next;
} ZkVerifyFailureEntry;

typedef int (*ZkVerifyFailureListImpl)(ZkVerifyFailureList **list, void *info, ZkU32 selector);

/* Creates an empty list and runs impl(&list, info, 408) when impl is given.
 * 8, 9, 23, 3; impl's failure (the list is destroyed then). */
ZK_EXPORT int ZkCreateVerifyFailureList(ZkLibCtx *ctx, ZkVerifyFailureListImpl impl, void *info,
                                        ZkVerifyFailureList **list);
/* Selector 408 only (34); info NULL (13): installs the reason names above. */
ZK_EXPORT int ZkVerifyFailureListImplBasic(ZkVerifyFailureList **list, void *info, ZkU32 selector);
/* Releases one reference, sets *list to NULL; NULL accepted;
 * ZK_ERROR_INVALID_VERIFY_FAIL_LIST (533) for another kind of object. */
ZK_EXPORT int ZkDestroyVerifyFailureList(ZkVerifyFailureList **list);
/* Removes every entry.  NULL accepted (0); 533. */
ZK_EXPORT int ZkClearVerifyFailureList(ZkVerifyFailureList *list);
/* 8 for NULL; 533. */
ZK_EXPORT int ZkGetVerifyFailureCount(ZkVerifyFailureList *list, ZkU32 *count);
/* The entry at index in the order added (0 first), owned by the list and
 * valid until it is cleared.  8; 533; ZK_ERROR_NO_ELEMENT_AT_INDEX (70)
 * for index >= count. */
ZK_EXPORT int ZkGetVerifyFailureEntry(ZkVerifyFailureList *list, ZkU32 index, ZkVerifyFailureEntry **entry);
/* The primary entry; 8; 533; 70 for an empty list. */
ZK_EXPORT int ZkGetPrimaryVerifyFailure(ZkVerifyFailureList *list, ZkVerifyFailureEntry **entry);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_CERT_H */
