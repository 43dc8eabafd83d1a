/*
 * qj_errors.h - statuses and error texts of the Lumo (Qx) and embedded (Qj)
 * APIs.
 *
 * Every Lumo and embedded function returns a QjErrorCode: 0 for success.  A
 * failure is recorded where it happens on the calling thread's error stack of
 * the context; the functions below turn that stack into one text per thread
 * and per context.  A successful Lumo operation clears the stack just before
 * it returns; nothing clears it when a call begins, so the records of
 * consecutive failures accumulate until a call succeeds.
 */
#ifndef QUIBLUMO_QJ_ERRORS_H
#define QUIBLUMO_QJ_ERRORS_H

#include "qj_error_codes.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* The library context of the Lumo and embedded APIs (see qj_libctx.h);
 * declared once, so that C99 accepts both headers together. */
#ifndef QUIBLUMO_QJ_LIBCTX_TYPEDEF
#define QUIBLUMO_QJ_LIBCTX_TYPEDEF
typedef struct QjLibCtx QjLibCtx;
#endif

/* The name of a status ("QJ_ERROR_NULL_ARG" for 8), or NULL for 0 and every
 * value without a name.  1602 reads "QJ_ERROR_INVALID_ENCODING", as 20 does.
 * The string is static: never free it. */
ZK_EXPORT const char *qj_GetLumoAPIErrorCodeStringOrNull(int status);

/* As above, but "Unknown error" where there is no name (0 included). */
ZK_EXPORT const char *qj_GetLumoAPIErrorCodeString(int status);

/*
 * The error text of the calling thread for ctx: "C API error stack from Lumo
 * API 4.2.1:" followed by one block per recorded failure, the latest call's
 * outermost function first, each with its "Status: ", "External error code: ",
 * "Description: " and "In: " lines.  Never fails: without records the text is
 * "(No error details to report. Always call QjGetErrorDetails immediately
 * after any failure.)", and a context that cannot give a text yields a fixed
 * text in parentheses naming the problem.
 *
 * The text belongs to ctx: it stays valid until the same thread calls this
 * function (or QxGetLastError) again with the same context, the thread ends,
 * or the context is destroyed.  Do not free it.
 */
ZK_EXPORT const char *qj_GetErrorDetails(QjLibCtx *ctx);

/*
 * Copies the text of qj_GetErrorDetails into buffer: the whole text when it
 * is shorter than length, else its first length - 1 characters, always
 * terminated.  A length of 4 or less writes nothing; with a NULL context the
 * buffer holds "FAIL".  Returns 0 (the text is cut, never refused).  NULL
 * buffer: nothing is written, 0.
 */
ZK_EXPORT int qj_GetErrorDetailsPreAlloc(QjLibCtx *ctx, char *buffer, ZkU32 length);

/* The text of qj_GetErrorDetails, also stored through *text (when text is
 * not NULL).  Returns the same pointer; same ownership. */
ZK_EXPORT const char *QxGetLastError(QjLibCtx *ctx, const char **text);

/* As qj_GetErrorDetailsPreAlloc. */
ZK_EXPORT int QxGetLastErrorPreAlloc(QjLibCtx *ctx, char *buffer, ZkU32 length);

/* Discards the calling thread's recorded errors.  A NULL context or one
 * without an error context: nothing happens. */
ZK_EXPORT void qj_clearErrorStack(QjLibCtx *ctx);

/*
 * Appends text at *cursor while *cursor is below end (the last writable
 * position) and the text lasts; advances *cursor.  Never writes a terminator.
 * NULL cursor, *cursor, end or text: nothing happens.
 */
ZK_EXPORT void qj_strSafeAppend(char **cursor, const char *end, const char *text);

/* Appends value in decimal ("-" first when negative), same rules. */
ZK_EXPORT void qj_strSafeAppendInt(char **cursor, const char *end, int value);

/* Wipes and frees memory of the context's memory table (a block from
 * qj_DupBytes, qj_Strdup, QxintSplitString or an ...Alloc function).  NULL
 * context or block: nothing. */
ZK_EXPORT void qj_Free(QjLibCtx *ctx, void *block);

/*
 * *copy receives a new block of exactly length bytes holding source (freed
 * with qj_Free).  A NULL source gives *copy = NULL and 0.  Returns 0,
 * QJ_ERROR_NULL_ARG (8) for a NULL context or copy pointer, QJ_ERROR_MEMORY
 * (3) when the block cannot be allocated; *copy is not written on failure.
 * A length of 0 gives a one-byte block holding 0.
 */
ZK_EXPORT int qj_DupBytes(QjLibCtx *ctx, void **copy, const void *source, ZkU32 length);

/* As qj_DupBytes for a NUL-terminated text: the copy holds length + 1 bytes
 * and is terminated. */
ZK_EXPORT int qj_Strdup(QjLibCtx *ctx, char **copy, const char *source);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_QJ_ERRORS_H */
