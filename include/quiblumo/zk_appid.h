/*
 * zk_appid.h - application identities: their fields, their text form and
 * the algorithms they name.
 *
 * An application identity names one key (a symmetric or format-preserving
 * key, or an IBE key) by eight fields: common name, time, district,
 * application, algorithm, key size, policy and label.  The same fields have
 * a text form of eight fields joined by ':'
 *
 *     common name:time:district:application:algorithm:size:policy:label
 *
 * in which
 *  - '\' makes the next character part of the field when that character is
 *    ':' or '\' (so "b\:o" is the value b:o); a '\' before any other
 *    character, or at the end of the text, is refused;
 *  - a field left empty is absent and takes its default;
 *  - a ':' as the last character ends the text; a ninth field is refused;
 *  - a field may be named by keyword: cn=, time=, district=, application=,
 *    algorithm=, size=, policy=, label= (letters in either case; any leading
 *    part of a keyword's name will do, such as dist= or app=, except the
 *    single letter a).  Fields are positional up to the first keyword field;
 *    after it every field needs a keyword, no keyword may repeat and no
 *    keyword may name a field already given by position;
 *  - the time is a GeneralizedTime YYYYMMDDHHMMSSZ (15 characters) or a
 *    UTCTime YYMMDDHHMMSSZ (13 characters; years 50-99 are 1950-1999, 00-49
 *    are 2000-2049; RFC 5280 section 4.1.2.5);
 *  - the algorithm is one of the names below (letters in either case), the
 *    size a decimal number of bits.
 *
 * The text the library writes for an identity escapes ':' and '\' in every
 * field, writes the time as a UTCTime for the years 1950-2049 and as a
 * GeneralizedTime otherwise, and names every field by keyword from the first
 * value that would otherwise read as a keyword field, so that it always
 * reads back as the same fields.
 */
#ifndef QUIBLUMO_ZK_APPID_H
#define QUIBLUMO_ZK_APPID_H

#include "zk_time.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* Algorithm ids of identities, with the name of each in the text form, the
 * object identifier the identity's DER carries and the key sizes in bits
 * (default first). */
#define ZK_ID_ALG_BF_IBE    1u  /* "BF-IBE": no key size (0) */
#define ZK_ID_ALG_BB_IBE    2u  /* "BB-IBE": 1024, 2048, 3072 */
#define ZK_ID_ALG_BBX_IBE   3u  /* "BBX-IBE": 2048, 3072, 7680, 15360 */
#define ZK_ID_ALG_AES_CBC   21u /* "AES-CBC": 128, 192, 256; NIST
                                 * 2.16.840.1.101.3.4.1.2 / .22 / .42 */
#define ZK_ID_ALG_TDES_CBC  23u /* "TDES-CBC": 192; RSADSI des-ede3-cbc
                                 * 1.2.840.113549.3.7 */
#define ZK_ID_ALG_LRFC      25u /* "LRFC": 128, 192, 256 */
#define ZK_ID_ALG_AES_EMES  26u /* "AES-EMES": 128, 192, 256 */
#define ZK_ID_ALG_BRCW      27u /* "BRCW": 192 */
#define ZK_ID_ALG_PREFIX    29u /* "PREFIX": 128, 192, 256 */
#define ZK_ID_ALG_FFX       30u /* "FFX": 128, 192, 256 */
#define ZK_ID_ALG_FPE       31u /* "FPE": 128, 192, 256 */
#define ZK_ID_ALG_RUX_KDF   41u /* "RUX-KDF": 256 */
#define ZK_ID_ALG_DUKPT_BDK 42u /* "DUKPT-BDK": 128 */

/* The fields of an application identity.  Texts are NUL-terminated UTF-8
 * (the public parameters take them in the caller's character set). */
typedef struct ZkAppIdInfo {
    const char *commonName;   /* required, not empty */
    ZkTime time;              /* the moment of the key; month 0: now */
    const char *district;     /* qualified district name domain#serial, or NULL */
    const char *application;  /* NULL or empty: "email" */
    ZkU32 algorithm;          /* ZK_ID_ALG_...; 0: ZK_ID_ALG_BB_IBE */
    ZkU32 keySize;            /* bits; 0: the algorithm's default */
    const char *policy;       /* or NULL */
    const unsigned char *label; /* bytes, or NULL */
    ZkU32 labelLength;
} ZkAppIdInfo;

/* An identity given as text: the text and the values of the fields the text
 * leaves out. */
typedef struct ZkAppIdStringInfo {
    const char *text;      /* NUL-terminated */
    ZkAppIdInfo defaults;  /* fields that are 0 or NULL give no default */
} ZkAppIdStringInfo;

/* An identity whose fields are completed from the client policy's FPE
 * key-number tables when it is first encoded. */
typedef struct ZkFPEKeyNumInfo {
    ZkAppIdInfo fields;      /* fields that are 0 or NULL come from the policy */
    const char *formatName;  /* selects the key-number table; NULL: the first */
    ZkU32 keyNumber;         /* 0: the table's default key number */
} ZkFPEKeyNumInfo;

/* An identity whose time is rounded down to the start of its validity
 * period, as for e-mail identities. */
typedef struct ZkAppIdValidityInfo {
    ZkAppIdInfo fields;
    ZkTime baseTime;        /* origin of the periods; month 0: 2002-01-06 00:00:00 UTC */
    ZkU32 validityPeriod;   /* seconds; 0: 604800 (one week) */
    ZkU32 offsetCount;      /* 1 to 52; 0: 7 */
} ZkAppIdValidityInfo;

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_APPID_H */
