/*
 * qj_version.h - the version of the Lumo and embedded APIs and the data that
 * the library exports beside its functions.
 */
#ifndef QUIBLUMO_QJ_VERSION_H
#define QUIBLUMO_QJ_VERSION_H

#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* The version as text ("Lumo API 4.2.1") and as a number (4020100 for
 * 4.2.1: major * 1000000 + minor * 10000 + patch * 100). */
#define QJ_LUMO_API_VERSION_TEXT "Lumo API 4.2.1"
#define QJ_LUMO_API_VERSION_NUMBER 4020100

/* The constant text "Lumo API 4.2.1" (static: never free it). */
ZK_EXPORT const char *QxGetLumoAPIStringVersion(void);
ZK_EXPORT const char *QjGetVersion(void);

/* 4020100. */
ZK_EXPORT int QxGetLumoAPINumericVersion(void);
ZK_EXPORT int QjGetVersionNumber(void);

/*
 * Copies as much of "Lumo API 4.2.1" as fits into buffer (at most *length - 1
 * characters), terminated, and sets *length to the characters copied.  A
 * *length of 1 gives an empty text; 0 writes nothing and leaves 0.  Returns
 * 0, or QJ_ERROR_NULL_ARG (8) for a NULL length, or a NULL buffer with a
 * non-zero *length (nothing written).
 */
ZK_EXPORT int QxGetLumoAPIStringVersionPrealloc(char *buffer, ZkU32 *length);

/* Stores 4020100 in *number and the version text in *text (either pointer
 * may be NULL) and returns the text. */
ZK_EXPORT const char *QxGetLumoAPIVersionNumber(int *number, const char **text);

/* The same values for callers of the toolkit's version signature; the first
 * two arguments are not used.  Returns 0. */
ZK_EXPORT int QxGetToolkitVersionNumber(void *unused, void *unused2, int *number, const char **text);

/* The policy download rate in seconds that Lumo library contexts hand to
 * their policy context: 86400 at load; set it before creating a context. */
ZK_EXPORT extern ZkU32 _LumoAPIRefreshRate;

/* "Corvane Ferrow Lumo API version 4.2.1". */
ZK_EXPORT extern const char *QjVersionString;

ZK_EXTERN_C_END

#endif /* QUIBLUMO_QJ_VERSION_H */
