/*
 * zk_fpe_packing.h - packers of the format-preserving (FPE) ciphers.
 *
 * An FPE cipher (algorithm class ZK_ALG_CLASS_CIPHER, subtypes 20 to 27 of
 * zk_algorithm.h) works on one non-negative integer and its domain, never on
 * text.  A packer turns the text of a value into that integer together with
 * the largest integer of the domain, and turns the cipher's result back into
 * text of the same format.  A packer is installed on a cipher by a
 * packing-scheme function (ZkFPEPacking) through the algorithm parameter
 * ZkAlgorithmParamFPEPackingScheme; the alphabet it reads is a range list
 * (ZkFPERangeList), replaceable through ZkAlgorithmParamFPERangeList.
 *
 * Texts are byte strings.  Every alphabet character is one byte below 0x80:
 * a range list naming a character code of 0x80 or above is refused, so that
 * a packer never splits a multi-byte UTF-8 sequence.
 *
 * Failures are recorded in the calling thread's error record (zk_error.h)
 * against the algorithm object.
 */
#ifndef QUIBLUMO_ZK_FPE_PACKING_H
#define QUIBLUMO_ZK_FPE_PACKING_H

#include "zk_algorithm.h"
#include "zk_mpint.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* The FPE context inside every FPE cipher (layout internal to the toolkit). */
typedef struct CorxFPECtx CorxFPECtx;

/*
 * One contiguous run of character codes of an alphabet.  Every character c
 * of the run, firstChar <= c <= lastChar, has the digit value c - offset;
 * offset = firstChar - firstIndex and lastIndex = lastChar - offset.
 * Example: the decimal digits are {48, 57, 0, 9, 48, 48, 10}; the
 * hexadecimal alphabet "0-9A-F" is the two runs {48, 57, 0, 9, 48, 48, 16}
 * and {65, 70, 10, 15, 55, 48, 16}.
 */
typedef struct ZkFPERange {
    ZkU32 firstChar;  /* lowest code of the run */
    ZkU32 lastChar;   /* highest code of the run, inclusive */
    ZkU32 firstIndex; /* digit value of firstChar within its alphabet */
    ZkU32 lastIndex;  /* digit value of lastChar */
    ZkU32 offset;     /* character code minus digit value, for the whole run */
    ZkU32 zeroChar;   /* the character of digit value 0 (left padding) */
    ZkU32 radix;      /* number of characters of the alphabet of the run */
} ZkFPERange;

/* rangeKind values. */
#define ZK_FPE_RANGE_KIND_ALPHABET 1u /* all ranges of a group form one alphabet */
#define ZK_FPE_RANGE_KIND_CLASSES  2u /* every range is an alphabet (a class) of its own */

/* rangeFlags bits. */
#define ZK_FPE_RANGE_FLAG_C_MASK          0x0Fu  /* 1 or 2 when group C exists */
#define ZK_FPE_RANGE_FLAG_GROUPS_MASK     0xF0u
#define ZK_FPE_RANGE_FLAG_GROUPS_ALWAYS   0x10u  /* protected text always uses groups B and C */
#define ZK_FPE_RANGE_FLAG_GROUPS_KEYNUM   0x20u  /* ... only when a key number is embedded */
#define ZK_FPE_RANGE_FLAG_EMBED_KEYNUM    0x100u /* embed the key number even when it is 0 */

/*
 * A range list: three groups of ranges stored one after another in ranges.
 * Group A (inputRangeCount entries, at least 1) is the alphabet of clear
 * text.  Groups B (finalRangeCount) and C (otherRangeCount) exist together or
 * not at all; when protected text uses them, its last character is drawn
 * from group B and every other one from group C (a one-character text from
 * group B).
 *
 * With ZK_FPE_RANGE_KIND_ALPHABET the ranges of a group form one alphabet,
 * every range carrying that alphabet's radix.  With ZK_FPE_RANGE_KIND_CLASSES
 * every range is an alphabet of its own: a character's digit is its position
 * within its range, and protected text keeps the class of each position.
 */
typedef struct ZkFPERangeList {
    ZkU32 inputRangeCount; /* group A */
    ZkU32 rangeKind;       /* ZK_FPE_RANGE_KIND_... */
    ZkU32 finalRangeCount; /* group B */
    ZkU32 otherRangeCount; /* group C */
    ZkU32 rangeFlags;      /* ZK_FPE_RANGE_FLAG_... */
    ZkFPERange *ranges;    /* A, then B, then C */
} ZkFPERangeList;

/* What a cipher hands to a packing-scheme function: the packing info its
 * caller gave (meaning belongs to the packer) and the cipher's FPE context. */
typedef struct ZkFPEPackingInfo {
    void *packingInfo;
    CorxFPECtx *fpeCtx;
} ZkFPEPackingInfo;

/*
 * A packing-scheme function: with selector ZK_SEL_PACKING_SCHEME (574) it
 * installs its packer in info->fpeCtx of the cipher object.  Any other
 * selector answers ZK_ERROR_INVALID_TYPE (34).
 */
typedef int (*ZkFPEPacking)(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);

/* The info of ZkAlgorithmParamFPEPackingScheme. */
typedef struct ZkFPEPackingSchemeInfo {
    ZkFPEPacking packing;
    void *packingInfo;
} ZkFPEPackingSchemeInfo;

/* The packing info of ZkFPEPacking32BitString: a range list (the radix of
 * the string is that of its first range) and the multiple-precision context
 * (NULL: the library context's default). */
typedef struct ZkFPE32BitStringPackingInfo {
    ZkFPERangeList rangeList;
    ZkMpIntCtx *mpCtx;
} ZkFPE32BitStringPackingInfo;

/* ------------------------------------------------------------------------
 * Algorithm parameters of the FPE ciphers.
 */

/*
 * Set only: installs a packer on an FPE cipher.  info is a
 * ZkFPEPackingSchemeInfo; its packing function runs with {packingInfo, the
 * cipher's FPE context} and selector 574, and its status is returned.  On
 * the FPE-choose cipher the scheme is installed on each of its three inner
 * ciphers in order; the first failure ends the set.  Returns 0; ZK_ERROR_INVALID_GET (14) to a get;
 * ZK_ERROR_INVALID_TYPE (34) to another selector; ZK_ERROR_INVALID_SET (12) for an object that is
 * not an FPE cipher (class 0x80, subtype 20..27); ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info or
 * packing function; or the packing function's status.
 */
ZK_EXPORT int ZkAlgorithmParamFPEPackingScheme(ZkAlgorithmObject *object, void *info, ZkU32 selector);

/*
 * The range list of an FPE cipher.  Set (560): info is a ZkFPERangeList,
 * copied (the caller keeps its own); only the range list is replaced, the
 * packer stays.  Get (564): *(ZkFPERangeList **)info receives a pointer to
 * the cipher's own range list, valid until the next set or packer install.
 * On FPE choose a set goes to each inner cipher, a get to the first.
 * Returns 0; ZK_ERROR_INVALID_TYPE (34) to another selector; ZK_ERROR_INVALID_SET (12) to a set and
 * ZK_ERROR_INVALID_GET (14) to a get on an object that is not an FPE cipher;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a set with a NULL info, no group A, a range kind other than 1
 * and 2, groups B and C inconsistent with the flags (group C with flag bits 0-3 not 1 or 2,
 * without group B or with flag bits 4-7 neither 0x10 nor 0x20; no group C
 * with group B or any of flag bits 4-7), NULL ranges, or a range that names
 * a character (zeroChar included) of 0x80 or above, has lastChar below
 * firstChar, radix 0, index words that contradict its offset, or digit
 * values outside its radix; ZK_ERROR_MEMORY (3), after which the
 * cipher holds no range list.  After a refused set the old list stays.
 */
ZK_EXPORT int ZkAlgorithmParamFPERangeList(ZkAlgorithmObject *object, void *info, ZkU32 selector);

/* The bit length of the unsigned big-endian number in item: leading zero
 * bytes and then the leading zero bits of the first non-zero byte are not
 * counted.  Returns 0 for a NULL item or data, a length of 0 or an all-zero
 * number.  Reads item only. */
ZK_EXPORT ZkU32 CorxDetermineBitLength(const ZkItem *item);

/* ------------------------------------------------------------------------
 * Packing-scheme functions (ZkFPEPacking members).  Each answers ZK_ERROR_INVALID_TYPE (34) to a
 * selector other than 574, releases what an earlier packer installed, and
 * takes the multiple-precision context from its packing info (NULL: the
 * library context's default), on which the cipher then holds a reference.
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object, info or FPE context; ZK_ERROR_INVALID_ALG_OBJ (26)
 * for an object that is not an algorithm object; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) when there is no
 * multiple-precision context or the info is not one; ZK_ERROR_MEMORY (3).  After a failure the cipher has
 * no packer.
 */

/*
 * The ranges packer with the classes digits 0-9, upper-case A-Z and
 * lower-case a-z (range kind 2), with key-number embedding and the cipher's
 * RetrieveKeyNum (ZkRetrieveKeyNum).  packingInfo: a ZkMpIntCtx or NULL.
 */
ZK_EXPORT int ZkFPEPackingASCII(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);

/*
 * Decimal clear text, Base64 (RFC 4648, section 4) protected text: the
 * protected value's big-endian bytes are Base64-encoded and padded on the
 * right with '-' to the clear text's length.  packingInfo: a ZkMpIntCtx or
 * NULL.
 */
ZK_EXPORT int ZkFPEPackingNumBase64(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);

/* Numbers with sign, fraction digits and width; packingInfo is the numbers
 * format's context. */
ZK_EXPORT int ZkFPEPackingNumbers(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);

/* Strings of 32-bit symbols; packingInfo is a ZkFPE32BitStringPackingInfo. */
ZK_EXPORT int ZkFPEPacking32BitString(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);

/* Dates and times; packingInfo must be NULL. */
ZK_EXPORT int ZkFPEPackingDateTime(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);

/* ------------------------------------------------------------------------
 * Character-set, specified-range and card-track packers.
 *
 * Their alphabets are character specifications: NUL-terminated texts in
 * which "x-y" stands for every character from x to y, "--" for the hyphen
 * and any other character for itself (repeats count once).  Characters are
 * single bytes from 0x20 to 0x7E; a byte of 0x80 or above (inside a
 * multi-byte UTF-8 sequence) is refused rather than split.  A specification
 * must name at least two distinct characters.  The characters of an
 * alphabet take their digit values in ascending code order.
 *
 * Each answers ZK_ERROR_INVALID_TYPE (34) to a selector other than 574; ZK_ERROR_NULL_ARG (8) for a NULL
 * object, info or FPE context; ZK_ERROR_INVALID_ALG_OBJ (26) for an object that is not an algorithm object;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL packing info or
 * specification, no multiple-precision context or another object in its
 * place, a second control character, a byte above 0x7E or fewer than two
 * characters in an alphabet; ZK_ERROR_INVALID_INPUT (17) for a specification
 * ending in a single hyphen, a range with nothing before it or a descending
 * range ("F-A"); ZK_ERROR_MEMORY (3).  On success the cipher holds a reference on the
 * multiple-precision context and owns the packer's tables; the mp-int
 * reference and packer context of an earlier packer are released (its range
 * list stays).  After a failure the cipher keeps the packer it had.
 *
 * These packers run the ranges packer with no protected groups: with a key
 * that carries a key number (or range flag 0x100) PackData answers
 * ZK_ERROR_GENERAL (1).
 */

/*
 * Packing info of ZkFPEPackingSpecRanges: clear and protected text have the
 * same number of characters.  With a non-zero width the value is a number
 * of width digits: clear text shorter than width is padded on the left with
 * the clear alphabet's first character (a longer one fails with ZK_ERROR_INVALID_INPUT_LENGTH (18)), and
 * protected and decrypted texts lose their leading run of their alphabet's
 * first character; a clear text that begins with that character therefore
 * does not come back with it.
 */
typedef struct ZkFPESpecRangesPackingInfo {
    ZkMpIntCtx *mpCtx;       /* NULL: the library context's default */
    const char *inputChars;  /* clear alphabet (specification) */
    const char *outputChars; /* protected alphabet (specification) */
    ZkU32 padChar;           /* must be 0 */
    ZkU32 width;             /* 0 = none */
} ZkFPESpecRangesPackingInfo;

/*
 * Packing info of ZkFPEPackingCharSets: protected text has as many
 * characters m as the protected alphabet needs to write every clear value of
 * the input's length, and the cipher works in the domain (protected radix)^m.
 * The clear alphabet is the code 0x01 (digit 0, padding) followed by the
 * caller's characters; 0x01 itself is refused in the alphabet text and in
 * clear text (ZK_ERROR_INVALID_INPUT (17)), so that decryption gives back exactly the clear text.
 */
typedef struct ZkFPECharSetsPackingInfo {
    ZkMpIntCtx *mpCtx;       /* NULL: the library context's default */
    const char *inputChars;  /* clear alphabet (specification) */
    const char *outputChars; /* protected alphabet (specification) */
} ZkFPECharSetsPackingInfo;

/*
 * Packing info of ZkFPEPackingCCTrack: the specified-range packer with the
 * magnetic-stripe alphabet of track 1 (the 64 codes 0x20..0x5F) or tracks 2
 * and 3 (the 16 codes 0x30..0x3F, ISO/IEC 7811-2) as clear alphabet.  The
 * protected alphabet needs at least as many distinct characters (else ZK_ERROR_INVALID_ASSOCIATED_INFO (13));
 * with exactly as many the width is 0, with more it is 79 (track 1), 40
 * (track 2) or 107 (track 3).  A NULL outputChars or a track other than 1, 2
 * and 3 answers ZK_ERROR_INVALID_ASSOCIATED_INFO (13).
 */
typedef struct ZkFPECCTrackPackingInfo {
    ZkMpIntCtx *mpCtx;       /* NULL: the library context's default */
    ZkU32 track;             /* 1, 2 or 3 */
    const char *outputChars; /* protected alphabet (specification) */
} ZkFPECCTrackPackingInfo;

/* packingInfo: a ZkFPESpecRangesPackingInfo. */
ZK_EXPORT int ZkFPEPackingSpecRanges(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);

/* packingInfo: a ZkFPECharSetsPackingInfo. */
ZK_EXPORT int ZkFPEPackingCharSets(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);

/* packingInfo: a ZkFPECCTrackPackingInfo. */
ZK_EXPORT int ZkFPEPackingCCTrack(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_FPE_PACKING_H */
