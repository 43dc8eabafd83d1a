/*
 * zk_fpe.h - the FPE object: format-preserving protection of text values.
 *
 * An FPE object stands for one format (letters and numbers, numbers, a
 * specified alphabet, ...).  Its format implementation decides which
 * characters of a text are protected ("distilled"), how the protected
 * characters go back into the text ("reformat") and how the caller's tweak
 * becomes the tweak of each cipher.  An init call builds up to two
 * format-preserving ciphers (zk_ffx.h, zk_lrfc.h, zk_brcw.h, zk_prefix.h,
 * zk_fpelong.h) from algorithm identifiers and keys; every processing call
 * then runs one value: convert, distil, hash the tweak with SHA-256 (FIPS
 * 180-4), cipher 1 over the value without its tail, cipher 2 over the whole
 * value, reformat; on decryption a mask format is applied last.  The output
 * has the format of the input (same length unless the format says
 * otherwise, same alphabet, separators in place).
 *
 * Calling order: ZkCreateFPEObject -> parameters -> an init -> any number
 * of ZkFPEncrypt (or ZkFPDecrypt) calls of the init's direction ->
 * ZkDestroyFPEObject.  An init may be repeated to change keys or direction.
 *
 * Output buffers: every call that writes text sets *outputLength to the
 * length it needs and answers ZK_ERROR_BUFFER_TOO_SMALL (22) without writing
 * anything when outputSize is below it (a NULL output counts as size 0).
 * Lengths are in bytes.  Tweaks are optional: NULL and length 0 are the
 * same.
 *
 * An FPE object has no lock: one thread uses it at a time; separate objects
 * run in parallel.  Failures are recorded in the calling thread's error
 * record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_FPE_H
#define QUIBLUMO_ZK_FPE_H

#include "zk_algorithm.h"
#include "zk_der.h"
#include "zk_key.h"
#include "zk_mpint.h"
#include "zk_random.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkFPEObject ZkFPEObject;
struct ZkPolicyCtx;

/* A format implementation: called once by ZkCreateFPEObject with selector
 * ZK_SEL_FPE_PARAM_SET (945) to install its format into *object; any other
 * selector answers ZK_ERROR_INVALID_TYPE (34). */
typedef int (*ZkFPEImpl)(ZkFPEObject **object, void *info, ZkU32 selector);

/* A parameter function: selector 945 sets from info, 953 gets into
 * *(void **)info.  Used through ZkSetFPEParam and ZkGetFPEParam. */
typedef int (*ZkFPEParam)(ZkFPEObject *object, void *info, ZkU32 selector);

/* Algorithm ids of the format-preserving ciphers, as the init calls take
 * them. */
#define ZK_FPE_ALG_LRFC         25u
#define ZK_FPE_ALG_FPE_LONG     26u
#define ZK_FPE_ALG_BRCW         27u
#define ZK_FPE_ALG_PREFIX       29u
#define ZK_FPE_ALG_FFX          30u /* FFX over numbers (130) unless the format takes its alphabet */
#define ZK_FPE_ALG_FPE_CHOOSE   31u
#define ZK_FPE_ALG_FFX_NUMBERS 130u

/* ---------------------------------------------------------------------------
 * Object life. */

/* Creates an FPE object in ctx and lets impl install its format (impl may
 * be NULL: such an object has no format and can only be refused).  On
 * success *object owns one reference; release it with ZkDestroyFPEObject.
 * On failure *object is NULL and the status of impl, of the memory table
 * or of the SHA-256 object is returned.  ZK_ERROR_NULL_ARG (8) for a NULL object pointer or a
 * NULL ctx; ZK_ERROR_INVALID_LIB_CTX (23) when ctx is not a library context. */
ZK_EXPORT int ZkCreateFPEObject(ZkLibCtx *ctx, ZkFPEImpl impl, void *info, ZkFPEObject **object);

/* Releases one reference to *object and sets *object to NULL; the last
 * release frees the ciphers, the format's context, the mask formats and all
 * key material.  A NULL pointer or a pointer to NULL: 0.  ZK_ERROR_INVALID_FPE_OBJ (27)
 * (ZK_ERROR_INVALID_FPE_OBJ) for an object of another kind (left as is). */
ZK_EXPORT int ZkDestroyFPEObject(ZkFPEObject **object);

/* Sets a parameter: param(object, info, 945).  ZK_ERROR_NULL_ARG (8) for a NULL object or
 * param; ZK_ERROR_INVALID_FPE_OBJ (27) for an object of another kind; otherwise param's status. */
ZK_EXPORT int ZkSetFPEParam(ZkFPEObject *object, ZkFPEParam param, void *info);

/* Gets a parameter: *out is set to NULL first, then param(object, out,
 * 953).  ZK_ERROR_NULL_ARG (8) for a NULL object, param or out; ZK_ERROR_INVALID_FPE_OBJ (27) for another
 * kind. */
ZK_EXPORT int ZkGetFPEParam(ZkFPEObject *object, ZkFPEParam param, void **out);

/* ---------------------------------------------------------------------------
 * Parameters. */

/* Set only (get: ZK_ERROR_INVALID_GET (14)).  For credit-card objects with
 * settings and social-security objects (else ZK_ERROR_INVALID_FPE_OBJ (27)): lets the init calls
 * accept the object (clears the protection-type mark that makes them answer
 * ZK_ERROR_INVALID_PROTECTION_TYPE (707)).  info is ignored. */
ZK_EXPORT int ZkFPEParamSuppressQLWProtectionType(ZkFPEObject *object, void *info, ZkU32 selector);

/* Set only (get: ZK_ERROR_INVALID_GET (14)).  For credit-card objects with settings and
 * social-security objects (else ZK_ERROR_INVALID_FPE_OBJ (27)): protected text is written in digits,
 * with letters only where a key number is embedded.  Takes effect at the
 * next init; a second call changes nothing.  info is ignored. */
ZK_EXPORT int ZkFPEParamSuppressObviouslyEncryptedMode(ZkFPEObject *object, void *info, ZkU32 selector);

/* Set only (get: ZK_ERROR_INVALID_GET (14)).  Credit-card objects with settings (else
 * ZK_ERROR_INVALID_FPE_OBJ (27)): info points to a ZkU32 minimum number of encrypted digits, 3 .. 12
 * (ZK_ERROR_INVALID_ASSOCIATED_INFO (13) otherwise; ZK_ERROR_NULL_ARG (8) for NULL info). */
ZK_EXPORT int ZkFPEParamCreditCardMinimumDigits(ZkFPEObject *object, void *info, ZkU32 selector);

/* Retained leading and trailing digits for one card length. */
typedef struct ZkFPECreditCardLengthSpecificSettings {
    ZkU32 length;         /* 12 .. 50 */
    ZkU32 retainLeading;
    ZkU32 retainTrailing; /* retainLeading + retainTrailing <= length (< length with Luhn handling) */
} ZkFPECreditCardLengthSpecificSettings;

/* Set only (get: ZK_ERROR_INVALID_GET (14)).  Credit-card objects with settings (else
 * ZK_ERROR_INVALID_FPE_OBJ (27)): info is a ZkFPECreditCardLengthSpecificSettings *; ZK_ERROR_NULL_ARG (8)
 * for NULL info, ZK_ERROR_INVALID_INPUT (17) for a length or sum out of bounds. */
ZK_EXPORT int ZkFPEParamCreditCardLengthSpecificSettings(ZkFPEObject *object, void *info, ZkU32 selector);

/* Get only (set: ZK_ERROR_INVALID_SET (12)).  The name of the key-number
 * table of a format from the client policy, as a NUL-terminated string in a
 * new block that the caller owns and frees with ZkFree (always a copy,
 * never the object's own string).  ZK_ERROR_GET_INFO_UNAVAILABLE (15) when
 * the object has no table name; ZK_ERROR_MEMORY (3) when the copy cannot be made. */
ZK_EXPORT int ZkFPEParamTableName(ZkFPEObject *object, void *info, ZkU32 selector);

/* Mask formats, applied to decrypted text only (never on encryption, never
 * to dates).  The leading/trailing pair (kind 2) and the position list
 * (kind 3) share one field. */
#define ZK_FPE_MASK_NONE      0u /* no mask */
#define ZK_FPE_MASK_POLICY    1u /* use the policy mask format instead */
#define ZK_FPE_MASK_EDGES     2u /* keep `leading` first and `trailing` last characters, mask the rest */
#define ZK_FPE_MASK_POSITIONS 3u /* mask the listed zero-based positions among the protected characters */

typedef struct ZkFPEMaskFormat {
    unsigned char maskCharacter;
    uint16_t kind;
    union {
        struct {
            uint16_t leading;
            uint16_t trailing;
        } edges;
        ZkU32 *positions;
    } u;
    ZkU32 positionCount;
} ZkFPEMaskFormat;

/* The application's mask format and the policy's.  Set: info is a
 * ZkFPEMaskFormat * that is copied (with its position list); ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for NULL
 * info or a kind-3 record with a non-zero count and no list; ZK_ERROR_MEMORY (3) when the
 * copy cannot be made (the held record stays after any failure).  Get: *out receives the object's
 * own record or NULL (borrowed: valid until the next set or the object's
 * destruction). */
ZK_EXPORT int ZkFPEParamMaskFormat(ZkFPEObject *object, void *info, ZkU32 selector);
ZK_EXPORT int ZkFPEParamPolicyMaskFormat(ZkFPEObject *object, void *info, ZkU32 selector);

/* Which characters of input the object would protect: a text of the
 * output's layout with '1' at every protected position and '0' elsewhere.
 * ZK_ERROR_NULL_ARG (8) for NULL arguments or an empty input; ZK_ERROR_INVALID_FPE_OBJ (27) for another
 * kind, an object without format or a date object; ZK_ERROR_INVALID_INPUT (17) for protected characters
 * that are not valid UTF-8; ZK_ERROR_BUFFER_TOO_SMALL (22) as above. */
ZK_EXPORT int ZkBuildFPEMask(ZkFPEObject *object, const unsigned char *input, ZkU32 inputLength,
                             unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength);

/* ---------------------------------------------------------------------------
 * Initialisation from keys. */

/* Builds cipher 1 from algorithmId1 and key1 and cipher 2 from algorithmId2
 * and key2 (a NULL key leaves its cipher as it was) for encryption.  The
 * key objects are not kept.  random and coders may be NULL (the library
 * context's are used).  ZK_ERROR_NULL_ARG (8) for a NULL object or key1; ZK_ERROR_INVALID_FPE_OBJ (27) for
 * another kind; ZK_ERROR_INVALID_INPUT (17) for keys that do not fit the format;
 * ZK_ERROR_INVALID_ALGORITHM (557) for an unknown algorithm id; the
 * cipher's status for a key it refuses.  After a failure the object holds
 * no usable cipher for the failed slot. */
ZK_EXPORT int ZkFPEncryptInitKey(ZkFPEObject *object, ZkU32 algorithmId1, ZkKeyObject *key1, ZkU32 algorithmId2,
                                 ZkKeyObject *key2, ZkRandomObject *random, ZkDerCoder *coders, ZkU32 coderCount);

/* As ZkFPEncryptInitKey, for decryption; either key may be NULL but not
 * both. */
ZK_EXPORT int ZkFPDecryptInitKey(ZkFPEObject *object, ZkU32 algorithmId1, ZkKeyObject *key1, ZkU32 algorithmId2,
                                 ZkKeyObject *key2, ZkRandomObject *random, ZkDerCoder *coders, ZkU32 coderCount);

/* ---------------------------------------------------------------------------
 * Initialisation from identities. */

struct ZkStorageCtx;
struct ZkTransportCtx;
struct ZkIdentityObject;

/* As ZkFPEncryptInitKey, with the symmetric key of identity1 (cipher 1) and
 * of identity2 (cipher 2, or NULL) obtained through ZkObtainSymmetricKey
 * (zk_symkey.h; flags 0) and the identity's algorithm id: FFX (30) builds
 * FFX over numbers unless the format keeps its alphabet.  The key objects
 * are not kept.  NULL contexts, random object and coders: the library
 * context's (coders: else the library's default list).  A key-number
 * identity (ZkIdentityParamFPEKeyNum) is completed from the policy's
 * key-number tables by the key protocol, and its key number goes into the
 * protected values.  ZK_ERROR_NULL_ARG
 * (8) for a NULL object or identity1; ZK_ERROR_INVALID_FPE_OBJ (27);
 * ZK_ERROR_INVALID_PROTECTION_TYPE (707) for an object whose protection
 * type has not been suppressed (ZkFPEParamSuppressQLWProtectionType), before
 * any identity is looked at;
 * ZK_ERROR_INVALID_ID_OBJ (530) for an identity without description, or
 * with a key number on a format that takes none (or two identities not
 * naming the same key number); ZK_ERROR_INVALID_INPUT (17) for a number or date format
 * with identity2 and the key inits' combinations;
 * ZK_ERROR_INVALID_ALGORITHM (557) for a social-security format with an
 * identity of another algorithm than FFX or FPE; the key protocol's
 * status (no cipher is touched then). */
ZK_EXPORT int ZkFPEncryptInit(ZkFPEObject *object, struct ZkIdentityObject *identity1, struct ZkIdentityObject *identity2,
                              ZkRandomObject *random, struct ZkPolicyCtx *policy, struct ZkStorageCtx *storage,
                              struct ZkTransportCtx *transport, ZkDerCoder *coders, ZkU32 coderCount);

/* As ZkFPEncryptInit, for decryption; either identity may be NULL but not
 * both (social-security mode 4 takes identity2 alone).  With key-number
 * identities that were not completed before the call, the object keeps
 * what it needs to move to another key number (their table, the common
 * name and district object they were given, the support objects), see
 * ZkFPDecrypt_withKeyNum; after any other init it keeps nothing of that. */
ZK_EXPORT int ZkFPDecryptInit(ZkFPEObject *object, struct ZkIdentityObject *identity1, struct ZkIdentityObject *identity2,
                              ZkRandomObject *random, struct ZkPolicyCtx *policy, struct ZkStorageCtx *storage,
                              struct ZkTransportCtx *transport, ZkDerCoder *coders, ZkU32 coderCount);

/* ---------------------------------------------------------------------------
 * Processing. */

/* Protects input (inputLength bytes in the caller's character set) into
 * output.  ZK_ERROR_NULL_ARG (8) for a NULL object, input or outputLength; an input of zero
 * bytes after conversion is ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT (77); ZK_ERROR_INVALID_FPE_OBJ (27)
 * for another kind, an object without cipher 1 or a date object (dates go
 * through ZkFPEncryptDate); ZK_ERROR_BUFFER_TOO_SMALL (22) as above; the format's status
 * (ZK_ERROR_INVALID_INPUT (17), ZK_ERROR_INVALID_INPUT_LENGTH (18)) for text that is not of the format,
 * and ZK_ERROR_INVALID_INPUT_LENGTH (18) for texts above 65535 bytes; the cipher's
 * ZK_ERROR_FPE_INPUT_LENGTH_ZERO (76) when the format leaves nothing to protect, and
 * ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG (78) when the value's domain is above what the cipher takes.  The
 * object stays ready for the next value after any failure. */
ZK_EXPORT int ZkFPEncrypt(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                          ZkU32 tweakLength, const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                          ZkU32 outputSize, ZkU32 *outputLength);

/* Undoes ZkFPEncrypt under the same keys and tweak, then applies the mask
 * format (if any).  Statuses as ZkFPEncrypt; ZK_ERROR_UNSUPPORTED_MASK_SETTING
 * (708) for a policy mask kind without a policy mask format.  Equal to
 * ZkFPDecrypt_withKeyNum with key number 0. */
ZK_EXPORT int ZkFPDecrypt(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                          ZkU32 tweakLength, const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                          ZkU32 outputSize, ZkU32 *outputLength);

/* As ZkFPDecrypt; keyNumber names the key number the value was protected
 * under (0: read it from the input).  An object initialised from keys
 * decrypts with its own keys; a value embedded under another key number is
 * refused by the packer with ZK_ERROR_MISMATCHED_KEYNUM (80).  An object
 * initialised for decryption with key-number identities moves to the
 * value's key number when it differs from its own: it rebuilds the
 * identities for that number through the policy's key-number table (a
 * number the table lacks is ZK_ERROR_KEYNUM_NOT_YET_DEFINED (694) with no
 * key request), leaving the common name to the table first and, when the
 * table's entry names no identity, trying once more with the common name
 * it was given (ZK_ERROR_CENTRALIZED_FORMAT_NO_IDENTITY (683) when there is
 * none); then it re-initialises its ciphers with that number's keys and
 * decrypts.  The object keeps its ciphers and key number until a move
 * succeeds: after a failed one (the key protocol's status) it decrypts
 * nothing of the other number, and values of its own number as before.  A
 * move stays for the following values. */
ZK_EXPORT int ZkFPDecrypt_withKeyNum(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                                     ZkU32 tweakLength, const unsigned char *input, ZkU32 inputLength,
                                     unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength,
                                     ZkU32 keyNumber);

/* The key number embedded in protected input by the object's outermost
 * cipher.  When the object has no cipher yet, one is built from algorithmId
 * (30 taken as 130) and left in the object.  ZK_ERROR_NULL_ARG (8) for NULL arguments or empty
 * input; ZK_ERROR_INVALID_FPE_OBJ (27) for another kind or an object without format;
 * ZK_ERROR_INVALID_ALGORITHM (557) for an unknown algorithm id when a cipher must be built;
 * ZK_ERROR_INVALID_INPUT_LENGTH (18) when no protected character is left (after a social-security tail);
 * ZK_ERROR_UNIMPLEMENTED (2) from formats that carry no key number (letters and numbers, numbers); the
 * cipher's status when no key number can be read. */
ZK_EXPORT int ZkFPDetermineKeyNum(ZkFPEObject *object, ZkU32 algorithmId, ZkDerCoder *coders, ZkU32 coderCount,
                                  const unsigned char *input, ZkU32 inputLength, ZkU32 *keyNumber);

/* Random text in the format of input: the characters the format would
 * protect are replaced by random characters of the same alphabet,
 * everything else is kept.  random NULL: the library context's random
 * object (ZK_ERROR_NO_RANDOM_OBJECT (35) without one; ZK_ERROR_INVALID_RANDOM_OBJ (57) for a random
 * object of another kind or an unusable one).  ZK_ERROR_NULL_ARG (8), ZK_ERROR_INVALID_FPE_OBJ (27),
 * ZK_ERROR_BUFFER_TOO_SMALL (22) as above; ZK_ERROR_INVALID_INPUT_LENGTH (18) when nothing is left to
 * replace; ZK_ERROR_INVALID_CIPHER_OBJ (63) when cipher 1 has no random-data
 * operation: only FPE choose has one, so an object initialised with FFX,
 * LRFC, BRCW, prefix or FPE long answers ZK_ERROR_INVALID_CIPHER_OBJ (63), while an object without
 * ciphers (a temporary FPE-choose cipher is used) or one initialised with
 * ZK_FPE_ALG_FPE_CHOOSE works. */
ZK_EXPORT int ZkFPGenerateRandomData(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *input,
                                     ZkU32 inputLength, unsigned char *output, ZkU32 outputSize,
                                     ZkU32 *outputLength);

/* The record of the date calls: nine fields, each -1 when absent. */
typedef struct ZkFPEDateRecord {
    int32_t year;
    int32_t month;       /* 1 .. 12 */
    int32_t day;         /* 1 .. 31 */
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
    int32_t microsecond;
    int32_t nanosecond;
} ZkFPEDateRecord;

/* Protect and access a date record on a date object (ZK_ERROR_INVALID_FPE_OBJ (27) for any other
 * object or kind; ZK_ERROR_NULL_ARG (8) for NULL object or output record).  No mask and no
 * character-set conversion apply. */
ZK_EXPORT int ZkFPEncryptDate(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                              ZkU32 tweakLength, const ZkFPEDateRecord *input, ZkFPEDateRecord *output);
ZK_EXPORT int ZkFPDecryptDate(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                              ZkU32 tweakLength, const ZkFPEDateRecord *input, ZkFPEDateRecord *output);

/* ---------------------------------------------------------------------------
 * Formats.  Each is a ZkFPEImpl for ZkCreateFPEObject. */

/* Letters and numbers: every ASCII letter and digit is protected (digits
 * stay digits, upper-case letters upper-case, lower-case lower-case), every
 * other byte stays in place.  info must be NULL (ZK_ERROR_INVALID_ASSOCIATED_INFO (13) otherwise).  At most
 * 39456 letters and digits per value (ZK_ERROR_INVALID_INPUT_LENGTH (18)),
 * texts of at most 65535 bytes. */
ZK_EXPORT int ZkFPEImplLettersNumbers(ZkFPEObject **object, void *info, ZkU32 selector);

/* The info of the numbers formats: the bounds as decimal text (numbers:
 * optional sign, ',' grouping, '.' decimal point, e.g. "-1,000.00"; simple
 * numbers: digits only) and the multiple-precision context (NULL: the
 * library context's). */
typedef struct ZkFPENumbersInfo {
    const char *minimum;
    const char *maximum;
    ZkMpIntCtx *mpCtx;
} ZkFPENumbersInfo;

/* Numbers between minimum and maximum with a sign, grouping separators and
 * the bounds' fraction digits; the protected value is another number of the
 * range, written in the same style.  ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for bad info (bounds not
 * increasing, fraction digits that differ); ZK_ERROR_INVALID_INPUT (17) for bound text that is not a
 * number. */
ZK_EXPORT int ZkFPEImplNumbers(ZkFPEObject **object, void *info, ZkU32 selector);

/* Unsigned integers between minimum and maximum (no sign, no fraction). */
ZK_EXPORT int ZkFPEImplSimpleNumbers(ZkFPEObject **object, void *info, ZkU32 selector);

/* Modes of the specified-alphabet formats. */
#define ZK_FPE_SPEC_FIXED_LENGTH    1u /* other characters stay in place */
#define ZK_FPE_SPEC_VARIABLE_LENGTH 2u /* the whole text is one value of length minimum .. maximum */

/* The info of ZkFPEImplSpecifiedCharacters.  alphabet in range notation:
 * single characters, x-y for a run, "--" for a hyphen; 2 .. 255 distinct
 * characters.  minimum and maximum lengths are 0 for the fixed-length mode
 * and 2 <= minimum <= maximum <= 4096 for the variable-length mode (ZK_ERROR_INVALID_ASSOCIATED_INFO (13)
 * otherwise).  A value holds at most 39455 characters of the alphabet
 * (ZK_ERROR_INVALID_INPUT_LENGTH (18)) in a text of at most 65535 bytes. */
typedef struct ZkFPESpecifiedCharactersInfo {
    const char *alphabet;
    void *characterSet;    /* the caller's character set; NULL for UTF-8/ASCII */
    ZkU32 mode;
    ZkU32 minimumLength;
    ZkU32 maximumLength;
    ZkMpIntCtx *mpCtx;     /* variable-length mode; NULL: the library context's */
} ZkFPESpecifiedCharactersInfo;

/* Characters of one alphabet are protected into the same alphabet. */
ZK_EXPORT int ZkFPEImplSpecifiedCharacters(ZkFPEObject **object, void *info, ZkU32 selector);

/* The info of ZkFPEImplSpecifiedInputOutput: the output alphabet must be a
 * larger alphabet with at least two characters that the input alphabet
 * lacks.  Lengths must be 0 (ZK_ERROR_UNIMPLEMENTED (2) otherwise). */
typedef struct ZkFPESpecifiedInputOutputInfo {
    const char *inputAlphabet;
    void *characterSet;
    const char *outputAlphabet;
    ZkU32 mode;
    ZkU32 minimumLength;
    ZkU32 maximumLength;
    ZkMpIntCtx *mpCtx;
} ZkFPESpecifiedInputOutputInfo;

/* Characters of the input alphabet are protected into the output alphabet;
 * a protected value always ends with a character that clear text cannot
 * hold, so protected and clear text can be told apart. */
ZK_EXPORT int ZkFPEImplSpecifiedInputOutput(ZkFPEObject **object, void *info, ZkU32 selector);

/* Social-security numbers: nine digits written with any separators.  flags:
 * the mode in bits 0-3 (ZK_FPE_SSN_MODE_*) and ZK_FPE_SSN_LETTER_OUTPUT.
 * Mode 9 with one key protects all nine digits; with two keys the first key
 * protects the first five digits (its tweak bound to the last four) and the
 * second wraps all nine.  Mode 5 protects the first five digits and keeps
 * the last four; mode 4 decrypts with the second key only the outer layer
 * of a two-layer number (the first five digits come back as 'x').  The init
 * calls take algorithm ids ZK_FPE_ALG_FFX or ZK_FPE_ALG_FPE_CHOOSE only.
 * Two layers work in digit output without key numbers only: with letter
 * output, or keys carrying a key number, the inner layer writes letters that
 * the outer layer refuses as clear digits (ZK_ERROR_INVALID_INPUT, 17;
 * nothing is written). */
#define ZK_FPE_SSN_MODE_OUTER_ONLY 4u
#define ZK_FPE_SSN_MODE_KEEP_LAST4 5u
#define ZK_FPE_SSN_MODE_ALL        9u
#define ZK_FPE_SSN_LETTER_OUTPUT   0x10u

typedef struct ZkFPESocialSecurityNumbersInfo {
    ZkU32 flags;
} ZkFPESocialSecurityNumbersInfo;

ZK_EXPORT int ZkFPEImplSocialSecurityNumbers(ZkFPEObject **object, void *info, ZkU32 selector);

/* Card flags: exactly one of the first three. */
#define ZK_FPE_CC_NO_CHECK_DIGIT 0x01u /* every digit between the retained ones is protected */
#define ZK_FPE_CC_LUHN_KEEP      0x02u /* protected number passes the Luhn check exactly when the clear one does */
#define ZK_FPE_CC_LUHN_BREAK     0x04u /* protection makes a valid number invalid; access restores it */
#define ZK_FPE_CC_TWEAK_ONLY     0x08u /* settings form: the tweak is not bound to the retained digits */
#define ZK_FPE_CC_LETTER_OUTPUT  0x10u /* settings form: protected digits are written as letters A-Z */

/* The info of ZkFPEImplCreditCards (flags 1 or 2 only). */
typedef struct ZkFPECreditCardsSimpleInfo {
    ZkU32 retainLeading;
    ZkU32 flags;
} ZkFPECreditCardsSimpleInfo;

/* The info of ZkFPEImplCreditCardsEx. */
typedef struct ZkFPECreditCardsInfo {
    ZkU32 retainLeading;
    ZkU32 retainTrailing;
    ZkU32 flags;
} ZkFPECreditCardsInfo;

/* Card numbers of 12 (or the minimum set) to 50 digits with any separators;
 * retained leading and trailing digits stay in clear. */
ZK_EXPORT int ZkFPEImplCreditCards(ZkFPEObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkFPEImplCreditCardsEx(ZkFPEObject **object, void *info, ZkU32 selector);

/* Dates and times between 1 January of startYear and the end of endYear
 * (years 0 .. 2499, at most 500 apart), processed only by the date calls. */
typedef struct ZkFPEDateInfo {
    ZkU32 startYear;
    ZkU32 endYear;
} ZkFPEDateInfo;

ZK_EXPORT int ZkFPEImplDate(ZkFPEObject **object, void *info, ZkU32 selector);

/* A fixed-length value described by a pattern, one pattern character per
 * text character: D digit, U upper-case, L lower-case, C letter, A letter
 * or digit (protected); ? any printable character passed through; /x the
 * literal x (one of / ? A C D L U); any other printable character itself. */
typedef struct ZkFPESpecifiedFormatInfo {
    const char *pattern;
} ZkFPESpecifiedFormatInfo;

ZK_EXPORT int ZkFPEImplSpecifiedFormat(ZkFPEObject **object, void *info, ZkU32 selector);

/* A format defined centrally in the client policy (zk_policy.h), found by
 * name: the policy's custom format of that name (ASCII letters in either
 * case; the last definition in the document) gives the format kind and its
 * settings, the key-number table, card rules and the mask applied on
 * access.  A format of the tokenization protection type carries the mark
 * that ZkFPEParamSuppressQLWProtectionType clears.  The object keeps no
 * reference to the policy. */
typedef struct ZkFPECustomFormatInfo {
    ZkU32 formatType;          /* out: the kind found, 1 .. 9 */
    const char *formatName;
    struct ZkPolicyCtx *policy; /* NULL: the library context's */
} ZkFPECustomFormatInfo;

/* ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for NULL info or name, no policy,
 * or a policy without custom formats; ZK_ERROR_CENTRALIZED_FORMAT_NOT_FOUND
 * (684) when no format has the name; ZK_ERROR_UNIMPLEMENTED (2) for a kind
 * this library does not know; otherwise the status of the kind's format
 * implementation or of its parameters. */
ZK_EXPORT int ZkFPEImplCustomFormat(ZkFPEObject **object, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif
