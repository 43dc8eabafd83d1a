/*
 * zk_district.h - the district object: a key-server domain and its public
 * parameters.
 *
 * A district is the domain of one key server.  Its name comes in two forms:
 * the qualified name "domain#serial", which names one generation of the
 * district's parameters (the serial is a decimal number, possibly empty),
 * and the domain name, the text before the '#'.  Besides its names a district
 * carries the public parameters its key server publishes: the IBE parameter
 * sets (Boneh-Franklin, Boneh-Boyen and BBX at several sizes) and symmetric
 * parameter sets as parameter objects (zk_parameter.h), trusted
 * certificates, optional DSA domain parameters (FIPS 186), the validity of
 * the parameters, the key schemas the district serves and the parameters'
 * X.509-style extensions (RFC 5280, section 4.1: identifier, critical mark,
 * DER value), among them the key-server and JKT-server addresses, the JKW
 * version and the supported IBE schemes.
 *
 * A district is filled by the parameter readers of the library (from the key
 * store, the key server or a parameter text); through this interface an
 * application names a district and reads what it holds.
 *
 * Calling order: ZkCreateDistrictObject -> ZkSetDistrictParam with a name ->
 * (parameters filled by the library) -> ZkGetDistrictParam -> ...
 * ZkDestroyDistrictObject.  ZkCloneObject (zk_object.h) makes an independent
 * copy of names and parameters; the clone outlives its source.
 *
 * Gets hand out pointers into the district (never a new reference): valid
 * until the district is destroyed, and for the texts until the next get of
 * the same parameter.  Texts are NUL-terminated.
 *
 * A district has no lock: one thread uses it at a time; separate districts
 * run in parallel.  Failures are recorded in the calling thread's error
 * record (zk_error.h), except those about a missing object or an object of
 * another kind, which name no library context to record into.
 */
#ifndef QUIBLUMO_ZK_DISTRICT_H
#define QUIBLUMO_ZK_DISTRICT_H

#include "zk_dsa.h"
#include "zk_mpint.h"
#include "zk_parameter.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkDistrictObject ZkDistrictObject;

/* A district implementation: runs on the new object with (&object, info,
 * ZK_SEL_DISTRICT_PARAM_SET (640)). */
typedef int (*ZkDistrictImpl)(ZkDistrictObject **object, void *info, ZkU32 selector);

/* A district parameter function: (district, info, 640) to set,
 * (district, &out, 648) to get.  Any other selector answers
 * ZK_ERROR_INVALID_TYPE (34). */
typedef int (*ZkDistrictParam)(ZkDistrictObject *district, void *info, ZkU32 selector);

/* The 64-bit serial number of a qualified name, in two halves. */
typedef struct ZkDistrictSerialNumber {
    ZkU32 low;
    ZkU32 high;
} ZkDistrictSerialNumber;

/* One extension of the district parameters: the OBJECT IDENTIFIER's content
 * octets, the critical mark (0 or 1) and the complete DER of the value. */
typedef struct ZkDistrictExtension {
    unsigned char *oid;
    ZkU32 oidLength;
    ZkU32 critical;
    unsigned char *value;
    ZkU32 valueLength;
} ZkDistrictExtension;

typedef struct ZkDistrictExtensionList {
    ZkU32 count;
    ZkDistrictExtension *extensions;
} ZkDistrictExtensionList;

/* A list of OBJECT IDENTIFIERs, each as its content octets. */
typedef struct ZkDistrictOidList {
    ZkU32 count;
    ZkItem *oids;
} ZkDistrictOidList;

/* The trusted certificates of a district, each as its DER (RFC 5280). */
typedef struct ZkDistrictCertList {
    ZkU32 count;
    ZkItem *certificates;
} ZkDistrictCertList;

/* Bits of the supported IBE scheme mask. */
#define ZK_DISTRICT_IBE_BF        0x1u /* Boneh-Franklin type 1 */
#define ZK_DISTRICT_IBE_BF_SHA256 0x2u /* Boneh-Franklin type 1 with SHA-256 */
#define ZK_DISTRICT_IBE_BB        0x4u /* Boneh-Boyen type 1 */
#define ZK_DISTRICT_IBE_BBX       0x8u /* BBX */

/* ---------------------------------------------------------------------------
 * Object life. */

/*
 * Creates an empty district in ctx into *district (which must be NULL).  With
 * an implementation, impl runs with (&district, info, 640); a district that
 * has no multiple-precision context after that takes a reference on the
 * library context's default (ZkLibCtxParamMpCtx).  Returns 0;
 * ZK_ERROR_NULL_ARG (8) for a NULL out pointer or ctx; ZK_ERROR_NON_NULL_ARG
 * (9) when *district is set; ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_MEMORY
 * (3); the implementation's status; ZK_ERROR_INVALID_SET (12) when no
 * multiple-precision context is available.  After a failure *district stays
 * NULL and nothing is left allocated.  The caller owns the district and
 * releases it with ZkDestroyDistrictObject.
 */
ZK_EXPORT int ZkCreateDistrictObject(ZkLibCtx *ctx, ZkDistrictImpl impl, void *info, ZkDistrictObject **district);

/* The implementation without settings: 640 with NULL info answers 0; another
 * selector ZK_ERROR_INVALID_TYPE (34); non-NULL info
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13). */
ZK_EXPORT int ZkDistrictImplBasic(ZkDistrictObject **district, void *info, ZkU32 selector);

/* The implementation that names the multiple-precision context: info, or
 * with NULL the library context's default.  ZK_ERROR_INVALID_TYPE (34) for a
 * selector other than 640; ZK_ERROR_NULL_ARG (8) or ZK_ERROR_INVALID_DIST_OBJ
 * (531) for a missing district or one of another kind;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) when there is no context or info is
 * not a multiple-precision context; ZK_ERROR_INVALID_SET (12) when the
 * district already holds one.  Clones run it again with the same context. */
ZK_EXPORT int ZkDistrictImplMpCtx(ZkDistrictObject **district, void *info, ZkU32 selector);

/* Releases the caller's reference and clears *district; the last release
 * frees names and parameters.  NULL or a NULL *district answers 0;
 * ZK_ERROR_INVALID_DIST_OBJ (531) for an object of another kind (the pointer
 * is kept). */
ZK_EXPORT int ZkDestroyDistrictObject(ZkDistrictObject **district);

/* Runs param with (district, info, 640).  Returns 0; ZK_ERROR_NULL_ARG (8)
 * for a NULL district or param; ZK_ERROR_INVALID_DIST_OBJ (531) for an
 * object of another kind; or the parameter's status. */
ZK_EXPORT int ZkSetDistrictParam(ZkDistrictObject *district, ZkDistrictParam param, void *info);

/* Clears *out, then runs param with (district, out, 648).  Returns 0;
 * ZK_ERROR_NULL_ARG (8) for a NULL district, param or out;
 * ZK_ERROR_INVALID_DIST_OBJ (531) for another kind; or the parameter's
 * status.  What *out receives belongs to the district. */
ZK_EXPORT int ZkGetDistrictParam(ZkDistrictObject *district, ZkDistrictParam param, void **out);

/* ---------------------------------------------------------------------------
 * Parameters.
 *
 * Every parameter function answers ZK_ERROR_NULL_ARG (8) for a NULL district,
 * ZK_ERROR_INVALID_DIST_OBJ (531) for another kind, ZK_ERROR_INVALID_TYPE
 * (34) for a selector other than 640 and 648 and, on a get,
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL out pointer.  Get-only
 * parameters answer a set with ZK_ERROR_INVALID_SET (12).  Texts pass
 * through the library context's character-set hook; a text get hands out a
 * copy held by the district, valid until the next get of the same parameter
 * or the district's destruction.  */

/* The qualified name "domain#serial".  Set: info is the text; it must be
 * non-empty, must not begin with '#', must contain a '#' and only decimal
 * digits after the first '#' (the digits may be absent), else
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13); ZK_ERROR_INVALID_SET (12) when the
 * district already has a qualified name.  The domain name, when not set yet,
 * becomes the text before the '#'.  Get: the text;
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15) when there is none. */
ZK_EXPORT int ZkDistrictParamQualifiedName(ZkDistrictObject *district, void *info, ZkU32 selector);

/* The domain name.  Set: info is a non-empty text (else 13);
 * ZK_ERROR_INVALID_SET (12) when the district already has a domain or a
 * qualified name.  Get: the domain name, derived from the qualified name
 * when only that is set (13 when that name has no '#'); 15 when the district
 * has neither. */
ZK_EXPORT int ZkDistrictParamDomainName(ZkDistrictObject *district, void *info, ZkU32 selector);

/* The parameter text the district was filled from.  Set: info is a
 * parameter text to fill the district from (13 for NULL); not available in
 * this release: ZK_ERROR_UNIMPLEMENTED (2).  Get: the text; 15 when the
 * district was not filled from one. */
ZK_EXPORT int ZkDistrictParamBase64Params(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  The key-server address: the text of the key-server extension
 * (any ASN.1 string type), else the address the library derives from the
 * district's name (not available in this release: ZK_ERROR_UNIMPLEMENTED
 * (2)).  ZK_ERROR_INVALID_ENCODING (20) for an extension value that is not
 * one DER string, or whose text holds a NUL byte. */
ZK_EXPORT int ZkDistrictParamKeyServer(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  The JKT-server address from its extension (as the key server);
 * 15 without the extension; 20 as for the key server. */
ZK_EXPORT int ZkDistrictParamJKTServer(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  *out receives a pointer to the ZkU32 JKW version, 1, 2 or 3,
 * from its extension, whose value must be the DER INTEGER of one content
 * octet with that value; 15 otherwise and without the extension. */
ZK_EXPORT int ZkDistrictParamJKWVersion(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  *out receives a pointer to the ZkDistrictSerialNumber of the
 * qualified name's digits (0 for "domain#"); 15 without a qualified name,
 * without '#', for a character after it that is not a digit, and for a
 * serial above 2^64 - 1. */
ZK_EXPORT int ZkDistrictParamSerialNumberFull(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  *out receives a pointer to the ZkU32 serial number; 15 as for
 * the full serial and when it does not fit 32 bits. */
ZK_EXPORT int ZkDistrictParamSerialNumber(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  *out receives a pointer to the district's ZkDistrictCertList
 * (possibly empty). */
ZK_EXPORT int ZkDistrictParamTrustedCerts(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  *out receives a pointer to the DSA domain parameters (FIPS
 * 186) of the district, a ZkDSAParamsInfo (zk_dsa.h) of p, q and g as
 * unsigned big-endian octets; 15 when its parameters carry none. */
ZK_EXPORT int ZkDistrictParamDSAParams(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  *out receives a pointer to the ZkDistrictOidList of the key
 * schemas the district serves (possibly empty). */
ZK_EXPORT int ZkDistrictParamSupportedKeySchemas(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  *out receives a pointer to the ZkDistrictExtensionList of the
 * parameters (possibly empty). */
ZK_EXPORT int ZkDistrictParamExtensions(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  The address the parameters were downloaded from; 15 when
 * none. */
ZK_EXPORT int ZkDistrictParamURL(ZkDistrictObject *district, void *info, ZkU32 selector);

/* Get only.  *out receives the district's first parameter object of the
 * scheme and size named (no new reference: it belongs to the district);
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15) when the district has none.
 * Boneh-Franklin 1024 bits; Boneh-Boyen 1024, 2048, 3072 bits; BBX 2048,
 * 3072, 7680, 15360 bits. */
ZK_EXPORT int ZkDistrictParamBFParameters(ZkDistrictObject *district, void *info, ZkU32 selector);
ZK_EXPORT int ZkDistrictParamBB1024Parameters(ZkDistrictObject *district, void *info, ZkU32 selector);
ZK_EXPORT int ZkDistrictParamBB2048Parameters(ZkDistrictObject *district, void *info, ZkU32 selector);
ZK_EXPORT int ZkDistrictParamBB3072Parameters(ZkDistrictObject *district, void *info, ZkU32 selector);
ZK_EXPORT int ZkDistrictParamBBX2048Parameters(ZkDistrictObject *district, void *info, ZkU32 selector);
ZK_EXPORT int ZkDistrictParamBBX3072Parameters(ZkDistrictObject *district, void *info, ZkU32 selector);
ZK_EXPORT int ZkDistrictParamBBX7680Parameters(ZkDistrictObject *district, void *info, ZkU32 selector);
ZK_EXPORT int ZkDistrictParamBBX15360Parameters(ZkDistrictObject *district, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_DISTRICT_H */
