/*
 * fpe_format.h - the Lumo FPE formats: format names and options to a
 * toolkit FPE object, and the text forms of dates and packed decimals.
 *
 * A Lumo FPE object is described by a format name ("cc", "date", "packed",
 * ...) and an options string of name=value pairs split at colons.  These
 * functions turn the two into a toolkit FPE object (zk_fpe.h) and hand back
 * the option values the Lumo layer keeps itself (QxFPEFormatExtras).  The
 * date and packed converters sit around the toolkit calls of the "date"
 * and "packed" formats.
 *
 * Texts are in the library context's character set; keywords, digits, the
 * minus sign, "=" and ":" are taken in that set.  Every function returns a
 * status (0 success) unless said otherwise.  Failures are recorded on the
 * calling thread's error stack of the context (qj_errors.h) under the
 * function's own name, except where a function says it records nothing.
 * These are Lumo API functions (Qx prefix) and are exported like the
 * utilities of qj_utils.h.
 */
#ifndef QUIBLUMO_C_SRC_FPE_FPE_FORMAT_H
#define QUIBLUMO_C_SRC_FPE_FPE_FORMAT_H

#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_types.h"

ZK_EXTERN_C_BEGIN

/* Lumo format numbers, as QxintGetFormat returns them. */
typedef enum QxFPEFormat {
    QX_FPE_FORMAT_UNKNOWN = 0,         /* any other name: no object is built */
    QX_FPE_FORMAT_LETTERSNUMBERS = 1,  /* "lettersnumbers" */
    QX_FPE_FORMAT_SPECIFIEDFORMAT = 2, /* "specifiedformat" */
    QX_FPE_FORMAT_NUMBER = 3,          /* "number" */
    QX_FPE_FORMAT_CC = 4,              /* "cc" */
    QX_FPE_FORMAT_SSN = 5,             /* "ssn" */
    QX_FPE_FORMAT_DATE = 6,            /* "date" */
    QX_FPE_FORMAT_SPECIFIEDCHARS = 7,  /* "specifiedchars" */
    QX_FPE_FORMAT_PACKED = 8,          /* "packed": packed-decimal bytes */
    QX_FPE_FORMAT_INTEGER = 9,         /* "integer": binary integers of 2, 4 or 8 bytes */
    QX_FPE_FORMAT_CUSTOM = 10,         /* "custom": a format of the client policy */
    QX_FPE_FORMAT_SPECIFIEDIO = 11     /* "specifiedio" */
} QxFPEFormat;

/* customType before a custom format has been resolved. */
#define QX_FPE_CUSTOM_TYPE_NONE 0xFFFFFFFFu

/*
 * The option values the Lumo layer keeps beside the toolkit object.  The
 * caller allocates the record; QxintCreateFPEObject sets it to the initial
 * values below and fills it from the options.
 */
typedef struct QxFPEFormatExtras {
    ZkU32 ssnFirstFiveOnly; /* 1 when "firstfiveonly" was non-zero; initially 0 */
    char *maskIdentity;     /* copy of "maskidentity" (qj_Free); owned by the caller; initially NULL */
    int32_t digits;         /* "digits" of a packed format; initially -1 */
    int32_t sign;           /* "sign" of packed and integer formats; -1 (not given) counts as signed */
    int32_t bytes;          /* "bytes" of an integer format: 2, 4 or 8; initially 0 */
    ZkU32 customType;       /* the policy's type of a custom format; initially QX_FPE_CUSTOM_TYPE_NONE */
} QxFPEFormatExtras;

/* ---------------------------------------------------------------------------
 * Format names and options. */

/* The format number of an already lower-cased name (QX_FPE_FORMAT_UNKNOWN
 * when it names none of the eleven formats, or when the names cannot be
 * converted into the context's character set, or for NULL arguments).
 * Records nothing. */
ZK_EXPORT QxFPEFormat QxintGetFormat(QjLibCtx *ctx, const char *lowerName);

/*
 * *format receives the number of formatName, matched without regard to
 * case.  An unknown name is no failure: *format is QX_FPE_FORMAT_UNKNOWN
 * and the answer 0.  QJ_ERROR_NULL_ARG (8) for a NULL context, name or
 * format pointer ("Failed to determine length of format string."), and
 * QJ_ERROR_MEMORY (3) when the lower-cased copy or a format name in the
 * context's character set cannot be made (never taken for an unknown
 * name), the conversion's status for a character set without a
 * converter; *format is not written on failure.
 */
ZK_EXPORT int QxintGetFormatIntFromString(QjLibCtx *ctx, const char *formatName, ZkU32 *format);

/*
 * Builds the toolkit FPE object of format (a QxFPEFormat) from optionCount
 * NUL-terminated "name=value" texts (already split at colons and
 * unescaped; options may be NULL when optionCount is 0).  Option names are
 * matched without regard to case; values keep theirs.  charsetDescriptor is
 * the character-set descriptor given to the specifiedchars and specifiedio
 * formats (NULL for none).
 *
 * On success *fpeObject receives the new object (the caller destroys it
 * with ZkDestroyFPEObject) and *extras is filled; extras->maskIdentity, when
 * set, is a copy the caller frees with qj_Free.  An unknown format number
 * builds nothing: 0 with *fpeObject unchanged.
 *
 * Failures (recorded under "QxintCreateFPEObject"): QJ_ERROR_NULL_ARG (8)
 * for a NULL context, object pointer or extras, or NULL options with a
 * non-zero count; QJ_ERROR_GENERAL (1) for an option without "=", a count
 * the format does not take, or a number format without both "min" and
 * "max"; QJ_ERROR_INVALID_PARAMS (31) for a name that is no keyword of the
 * format; QJ_ERROR_INVALID_INPUT (17) for the length, digits, bytes and
 * range rules of the formats; QJ_ERROR_MIN_OR_MAX_NOT_INTEGER (682);
 * QJ_ERROR_NUMERIC_CONVERSION (654) for a number of 2^32 or more; the
 * status of the keyword conversion, of the memory table and of
 * ZkCreateFPEObject.  A name given twice keeps the later value.  After a
 * failure *fpeObject is unchanged, extras->maskIdentity is NULL and nothing
 * is left allocated.
 */
ZK_EXPORT int QxintCreateFPEObject(QjLibCtx *ctx, void *charsetDescriptor, ZkU32 format, ZkU32 optionCount,
                                   const char *const *options, ZkFPEObject **fpeObject, QxFPEFormatExtras *extras);

/* The Lumo format a custom format behaves as, by the policy's type
 * (1 number, 2 lettersnumbers, 3 specifiedformat, 4 specifiedchars, 5 date,
 * 6 and 9 cc, 7 ssn, 8 specifiedio); any other type, QX_FPE_CUSTOM_TYPE_NONE
 * included, gives format unchanged.  Records nothing. */
ZK_EXPORT ZkU32 QxintCheckFormatInt(ZkU32 format, ZkU32 customType);

/* ---------------------------------------------------------------------------
 * Dates.  The text form is the nine components of ZkFPEDateRecord in
 * order, in decimal, separated by colons; an absent component (-1) is an
 * empty field: "2014:6:30::::::" is 30 June 2014 without a time. */

/*
 * Splits text at colons (a backslash escapes a colon) and fills *date by
 * QxintLoadEncryptDateInfo.  QJ_ERROR_GENERAL (1) for any count of
 * components other than nine; QJ_ERROR_NULL_ARG (8) for NULL arguments; the
 * splitter's and the component reader's statuses.  *date is written only
 * on success.
 */
ZK_EXPORT int QxintStringToDateInfo(QjLibCtx *ctx, const char *text, ZkFPEDateRecord *date);

/*
 * Fills *date from nine texts: -1 for an absent (NULL) or empty text, else
 * its value by QxStringToInt (its status on failure: QJ_ERROR_GENERAL (1)
 * for a non-digit, QJ_ERROR_NUMERIC_CONVERSION (654) beyond 32 bits).
 * QJ_ERROR_NULL_ARG (8) for NULL arguments.  *date is written only on
 * success.
 */
ZK_EXPORT int QxintLoadEncryptDateInfo(QjLibCtx *ctx, const char *const *pieces, ZkFPEDateRecord *date);

/*
 * Writes the text form of date into buf (bufSize bytes).  *textLen receives
 * the text's length without terminator whether or not it fits; *overflow is
 * 1 when bufSize is not above that length (the buffer is then left as it
 * was and callers answer QJ_ERROR_BUFFER_TOO_SMALL, 22), else 0 and the
 * text is terminated.  Returns 0; QJ_ERROR_NULL_ARG (8) for a NULL textLen
 * or overflow pointer, or a NULL buf with a non-zero size.  With overflow
 * nothing is written to buf.  Negative
 * components other than -1 are written with their magnitude and a minus
 * sign (a record the toolkit returns never holds them).  Records nothing.
 */
ZK_EXPORT int QxintDateInfoToString(QjLibCtx *ctx, char *buf, ZkU32 bufSize, ZkU32 *textLen, ZkU32 *overflow,
                                    ZkFPEDateRecord date);

/* Copies the nine components of date into out in reverse order (out[0] is
 * the last sub-second field).  Returns 0; QJ_ERROR_NULL_ARG (8) for NULL
 * out. */
ZK_EXPORT int QxintUnloadEncryptDateInfo(int32_t out[9], ZkFPEDateRecord date);

/* ---------------------------------------------------------------------------
 * Packed decimals: L bytes hold 2L - 1 decimal digits, most significant
 * first, and a trailing sign nibble (input: A, C, E, F positive, B, D
 * negative; output: C or D when signed, F when unsigned). */

/* The longest text the numbers format takes, and so the most digits a
 * packed value may carry (one character is kept for the sign). */
#define QX_FPE_PACKED_MAX_TEXT 65535u
#define QX_FPE_PACKED_MAX_DIGITS (QX_FPE_PACKED_MAX_TEXT - 1u)

/* The buffer sizes of one packed conversion, computed without wrap. */
typedef struct QxPackedSizes {
    ZkU32 digits;         /* digit count passed to QxintConvertPackedToString */
    ZkU32 packedLength;   /* bytes of the packed value: L, or digits / 2 + 1 */
    ZkU32 clearTextSize;  /* text buffer of the clear value: digits + 2 (2L + 1) */
    ZkU32 resultTextSize; /* text buffer of the toolkit's result: digits + 4 (2L + 3) */
} QxPackedSizes;

/*
 * Sizes for a packed value of packedLength bytes (the object calls, which
 * take L from the input).  QJ_ERROR_INVALID_INPUT_LENGTH (18) for 0 bytes or
 * more digits than QX_FPE_PACKED_MAX_DIGITS; QJ_ERROR_NULL_ARG (8) for NULL
 * sizes.  Failures are recorded under "QxintPackedSizesFromLength"; *sizes
 * is written only on success.
 */
ZK_EXPORT int QxintPackedSizesFromLength(QjLibCtx *ctx, ZkU32 packedLength, QxPackedSizes *sizes);

/*
 * Sizes for the "digits" option of a packed format (the one-call and list
 * calls).  QJ_ERROR_INVALID_INPUT (17) for digits below 1 ("Digits member
 * of FPE Object is less than 1"); QJ_ERROR_INVALID_INPUT_LENGTH (18) above
 * QX_FPE_PACKED_MAX_DIGITS; QJ_ERROR_NULL_ARG (8) for NULL sizes.  Recorded
 * under "QxintPackedSizesFromDigits"; *sizes is written only on success.
 */
ZK_EXPORT int QxintPackedSizesFromDigits(QjLibCtx *ctx, int32_t digits, QxPackedSizes *sizes);

/*
 * Writes the decimal text of a packed value of digits digits into text
 * (textSize bytes): packed must hold digits / 2 + 1 bytes (the caller passes
 * 2L - 1 for L bytes).  *textLen receives the text's length without
 * terminator: digits, or digits + 1 with a leading minus.  Digit nibbles
 * above 9 are not refused here: they come out as the characters after "9",
 * which the numbers format refuses.  QJ_ERROR_BUFFER_TOO_SMALL (22, not
 * recorded) when textSize is below *textLen + 1 (nothing written);
 * QJ_ERROR_INVALID_INPUT (17) for a sign nibble 0 to 9 (*textLen 0);
 * QJ_ERROR_NULL_ARG (8) for NULL arguments; QJ_ERROR_INVALID_INPUT_LENGTH
 * (18) for digits 0 or above QX_FPE_PACKED_MAX_DIGITS.
 */
ZK_EXPORT int QxintConvertPackedToString(QjLibCtx *ctx, const unsigned char *packed, ZkU32 digits, char *text,
                                         ZkU32 textSize, ZkU32 *textLen);

/*
 * Packs the decimal text (textLen bytes; a leading minus for a negative
 * value) into packedLen bytes at packed (packedSize bytes): digits, then the
 * sign nibble (F when sign is 0, else C or D), two per byte, high nibble
 * first, zero bytes in front when the value is shorter than packedLen.
 * *digitCount receives the number of nibbles before the sign (digits plus
 * padding), so that *digitCount / 2 + 1 is the packed length.
 * QJ_ERROR_INVALID_INPUT (17) for a minus with sign 0 or a character that
 * is no digit; QJ_ERROR_BUFFER_TOO_SMALL (22) when the value does not fit
 * packedSize or packedLen does; QJ_ERROR_NULL_ARG (8) for NULL arguments.
 * On failure *message points to a static text that the caller records;
 * this function records nothing and writes no partial output.
 */
ZK_EXPORT int QxintConvertStringToPacked(QjLibCtx *ctx, const char *text, ZkU32 textLen, int sign, ZkU32 packedLen,
                                         unsigned char *packed, ZkU32 packedSize, ZkU32 *digitCount,
                                         const char **message);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_C_SRC_FPE_FPE_FORMAT_H */
