// qyutils.h - the qy library's string helpers: wildcard matching, trimming,
// concatenation with reallocation, substring replacement and Base64.
#pragma once

#include <cstdint>

#include "quiblumo/zk_types.h"

// 1 when text matches pattern as a whole, else 0.  "*" matches any run of
// characters (also an empty one), "?" exactly one; every other character
// matches itself, compared through the memory table's Toupper (so ASCII
// letters match in either case).  Iterative: a failing character backs up
// to the last star only, so time stays within pattern length x text length.
int qyPatimat(const char *pattern, const char *text, ZkLibCtx *ctx);

// 0 when pattern or text is NULL, else qyPatimat: a match gives 1.
int qyXstricmpsafe(const char *pattern, const char *text, ZkLibCtx *ctx);

// "A" to "Z" become lower case in place; returns 0.
int qyStringlower(char *buffer, ZkLibCtx *ctx);

// Returns 1 for every string (callers rely on it).
int qyIsStringlower(const char *string, ZkLibCtx *ctx);

// Removes spaces, line feeds and carriage returns (tabs are kept) from both
// ends in place.  ZK_ERROR_NULL_ARG for NULL or the empty string;
// ZK_ERROR_INVALID_INPUT for a string of nothing but those characters.
int qyTrim(char *string, ZkLibCtx *ctx);

// *string becomes a new block holding the old string (NULL counts as "")
// followed by suffix (NULL: nothing).  On memory exhaustion the old string is
// freed, *string cleared and ZK_ERROR_MEMORY returned.
int qyStrcatalloc(char **string, const char *suffix, ZkLibCtx *ctx);
// The same with prefix placed first.
int qyStrprependalloc(char **string, const char *prefix, ZkLibCtx *ctx);

// With all of them given and n non-zero: CorxStrncpy of n bytes, then byte
// n - 1 set to 0.  Always returns 0.
int qySafeStrncpy(char *destination, const char *source, std::uint32_t n, ZkLibCtx *ctx);

// Replaces every occurrence of search in *string by replacement, scanning on
// after each inserted replacement (a replacement that contains search is not
// replaced again).  ZK_ERROR_INVALID_INPUT (string unchanged) for an empty
// search text; ZK_ERROR_NULL_ARG for a NULL argument or *string.  On memory
// exhaustion ZK_ERROR_MEMORY, *string holding the string as far as it was
// rewritten.
int qyStrrepl(char **string, const char *search, const char *replacement, ZkLibCtx *ctx);

// Base64 (the toolkit's coder: standard alphabet, '=' padding) of count
// bytes in a new NUL-terminated block (*text, *textLength
// without the terminator): lines of 64 characters each ended by CR LF, or one
// line without break when noLineBreak is non-zero.
int qyBase64Encode(char **text, std::uint32_t *textLength, const unsigned char *bytes, std::uint32_t count,
                   int noLineBreak, ZkLibCtx *ctx);

// The bytes of length characters of Base64 text (negative: the text's string
// length) in a new block followed by one 0 byte that *count does not count.
// CR, LF and anything else outside the alphabet are skipped (lenient); a
// missing '=' is supplied, but a single symbol left over (six bits, no byte)
// gives ZK_ERROR_INVALID_ENCODING.
int qyBase64Decode(unsigned char **bytes, std::uint32_t *count, const char *text, std::int32_t length,
                   ZkLibCtx *ctx);
