/*
 * zk_object.h - generic calls on any toolkit object.
 *
 * Every toolkit object starts with a common header that carries its kind, its
 * library context and a reference count.  The creator holds the first
 * reference; each ZkAcquireObjectReference adds one that its taker releases;
 * whoever releases the last reference destroys the object.  Failures are
 * recorded in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_OBJECT_H
#define QUIBLUMO_ZK_OBJECT_H

#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* Adds one reference.  Returns 0; ZK_ERROR_NULL_ARG (8) for NULL;
 * ZK_ERROR_INVALID_OBJ (25) for something that is not an object;
 * ZK_ERROR_ACQUIRE_REFERENCE (84) for an object whose count already reached
 * 0; or the thread provider's status when its toolkit lock cannot be taken
 * (the count is then unchanged). */
ZK_EXPORT int ZkAcquireObjectReference(ZkObject *object);

/* Releases one reference through *object and clears *object.  A NULL pointer
 * or NULL object answers 0 and does nothing.  The last release runs the
 * object's destroy function and returns its status.  ZK_ERROR_INVALID_OBJ (25) for something that is
 * not an object (the pointer is kept). */
ZK_EXPORT int ZkReleaseObjectReference(ZkObject **object);

/* The same for an object passed by value: the caller's variable is not
 * cleared. */
ZK_EXPORT int ZkReleaseObjectReferencePtr(ZkObject *object);

/* Makes a copy of an object of a kind that can be cloned into *clone, which
 * must be NULL.  Returns ZK_ERROR_NULL_ARG (8), ZK_ERROR_INVALID_OBJ (25), ZK_ERROR_NOT_CLONABLE (38) when
 * the kind has no clone function, ZK_ERROR_NON_NULL_ARG (9) when *clone is set, or the clone
 * function's status.  The caller owns the clone. */
ZK_EXPORT int ZkCloneObject(ZkObject *object, ZkObject **clone);

/* Hands out the library context of an object without taking a reference.
 * Returns ZK_ERROR_NULL_ARG (8), ZK_ERROR_INVALID_OBJ (25), or ZK_ERROR_INVALID_LIB_CTX (23). */
ZK_EXPORT int ZkGetLibCtxFromObject(ZkObject *object, ZkLibCtx **ctx);

/* Not implemented: always ZK_ERROR_UNIMPLEMENTED (2). */
ZK_EXPORT int ZkSetObjectState(ZkObject *object, void *state);
ZK_EXPORT int ZkGetObjectState(ZkObject *object, void **state);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_OBJECT_H */
