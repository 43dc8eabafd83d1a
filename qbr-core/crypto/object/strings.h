// strings.h - string, number-text and character-set utilities.
//
// The toolkit never calls the C library's string functions: length, copy,
// comparison and case mapping go through the memory table of a library
// context, so that a platform can supply its own.  When the context passed in
// is not a library context, the string functions fall back to plain byte
// loops of their own (ASCII case mapping) rather than failing, since they
// have no status to report it with.
//
// Strings are NUL-terminated unless a length is given.  Every conversion
// checks its arguments and output room before it writes anything: on failure
// its outputs are left as they were (CorxStrdup alone clears its out pointer
// first).  Failures are recorded in the library context's error record.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/charset_hook.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_string.h"

// ---------------------------------------------------------------------------
// String functions.  They carry the contracts of their C library namesakes:
// the destination of a copy or append must have room for the result, and the
// caller sees to that.  A NULL destination or source copies nothing.

// Copies source with its terminator; returns destination.
char *CorxStrcpy(char *destination, const char *source, ZkLibCtx *ctx);

// When source is shorter than n: copies it and fills the rest of the n bytes
// with zeros; otherwise copies n bytes and no terminator.  Reads at most n
// bytes of source.  Returns destination.
char *CorxStrncpy(char *destination, const char *source, std::uint32_t n, ZkLibCtx *ctx);

// Appends source with its terminator at the end of destination; returns
// destination.
char *CorxStrcat(char *destination, const char *source, ZkLibCtx *ctx);

// -1, 0 or 1.  Equal lengths compare bytewise; otherwise the common prefix
// decides, and a string that is a prefix of the other is the smaller.  NULL
// sorts before every string.
int CorxStrcmp(const char *first, const char *second, ZkLibCtx *ctx);

// CorxCaseInsensitiveCompareBuffers over both strings and their lengths.
int CorxStricmp(const char *first, const char *second, ZkLibCtx *ctx);

// Maps the bytes at the same index with Tolower and compares them up to the
// end of the shorter buffer: the first difference (first minus second, as
// unsigned bytes) is the result; without one, first length minus second
// length (clamped to the int range).  Negative, zero or positive.
int CorxCaseInsensitiveCompareBuffers(const char *first, std::uint32_t firstLength, const char *second,
                                      std::uint32_t secondLength, ZkLibCtx *ctx);

// The first occurrence of pattern in text (bytewise); text itself for an
// empty pattern; NULL when absent or either is NULL.
const char *CorxStrstr(const char *text, const char *pattern, ZkLibCtx *ctx);

// As CorxStrstr comparing Tolower of both sides; NULL also when the pattern
// is longer than the text.
const char *CorxStristr(const char *text, const char *pattern, ZkLibCtx *ctx);

// The first position of character (as a char) among the first length bytes
// of text; length 0 means the string's own length, and an empty string gives
// NULL.  NULL when absent.
const char *CorxStrchr(const char *text, std::uint32_t length, int character, ZkLibCtx *ctx);

// Length of the initial run of text made of bytes in accepted / not in
// rejected.  0 for NULL.
std::uint32_t CorxStrspn(const char *text, const char *accepted);
std::uint32_t CorxStrcspn(const char *text, const char *rejected);

// ---------------------------------------------------------------------------
// Conversions between numbers and text.  Each returns a status; ctx is the
// library context failures are recorded in (NULL: ZK_ERROR_NULL_ARG; not a context:
// ZK_ERROR_INVALID_LIB_CTX).

// The value of a string of decimal digits; the empty string is 0.
// ZK_ERROR_NUMERIC_CONVERSION for any other character and for a value
// above 2^64 - 1; ZK_ERROR_NULL_ARG for a NULL argument.
int CorxDecimalStringToNum(const char *text, std::uint64_t *value, ZkLibCtx *ctx);

// Writes the decimal text of value, with a leading '-' when negative and a
// terminator, at the start of buffer.  ZK_ERROR_BUFFER_TOO_SMALL when
// bufferLength is below the text's length with its terminator; needed (when
// given) receives that length on success and on ZK_ERROR_BUFFER_TOO_SMALL.  ZK_ERROR_NULL_ARG for a NULL
// buffer or context.
int CorxNumToDecimalString(std::int64_t value, char *buffer, std::uint32_t bufferLength, ZkLibCtx *ctx,
                           std::uint32_t *needed = nullptr);

// The value of a string of hexadecimal digits (either case); the empty string
// is 0.  ZK_ERROR_INVALID_ENCODING for any other character;
// ZK_ERROR_NUMERIC_CONVERSION for a value above 2^64 - 1.
int CorxHexStringToNum(const char *text, std::uint64_t *value, ZkLibCtx *ctx);

// The month 1 to 12 of a text whose first three characters are exactly one of
// JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC (upper case; later
// characters are not looked at).  ZK_ERROR_INVALID_INPUT otherwise.
int CorxMonthCodeToNum(const char *text, std::uint64_t *month, ZkLibCtx *ctx);

// The three-letter code of month 1 to 12 with a terminator.  ZK_ERROR_BUFFER_TOO_SMALL for a buffer
// of 3 bytes or less (needed, when given, receives 4), then ZK_ERROR_INVALID_INPUT for any other
// month.
int CorxNumToMonthCode(std::uint64_t month, char *buffer, std::uint32_t bufferLength, ZkLibCtx *ctx,
                       std::uint32_t *needed = nullptr);

// Decodes length characters of hexadecimal text (either case, high half of
// each byte first) into a new block of length / 2 bytes, handed out with its
// count; empty text gives NULL and 0.  ZK_ERROR_INVALID_ENCODING for an
// odd length or any character that is not a hexadecimal digit; ZK_ERROR_MEMORY when the
// block cannot be allocated.  Free the bytes with ZkFree.
int CorxConvertHexStringToBinaryAlloc(ZkLibCtx *ctx, const char *hex, std::uint32_t length, unsigned char **bytes,
                                      std::uint32_t *count);

// Two upper-case hexadecimal digits per byte, high half first, in a new block
// of 2 x length characters followed by a terminator that textLength does not
// count.  ZK_ERROR_INVALID_INPUT_LENGTH when 2 x length does not fit 32
// bits; ZK_ERROR_NULL_ARG for NULL bytes with a non-zero length; ZK_ERROR_MEMORY on allocation failure.
// Free the text with ZkFree.
int CorxConvertBinaryToHexStringAlloc(ZkLibCtx *ctx, const unsigned char *bytes, std::uint32_t length, char **text,
                                      std::uint32_t *textLength);

// Clears *copy, then hands out an owned copy of string with its terminator.
// ZK_ERROR_NULL_ARG for a NULL string or out pointer; ZK_ERROR_INVALID_LIB_CTX when ctx is not a library
// context; ZK_ERROR_MEMORY on allocation failure.  Free the copy with ZkFree.
int CorxStrdup(const char *string, char **copy, ZkLibCtx *ctx);

// Character sets: see qbr-core/crypto/object/charset_hook.h.
