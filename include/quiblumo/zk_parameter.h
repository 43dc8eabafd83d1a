/*
 * zk_parameter.h - parameter objects.
 *
 * Algorithm parameters shared by many keys (DSA domain parameters, elliptic
 * curves, the public parameters of the identity-based schemes) live in a
 * parameter object (ZkParameterObject).  What the parameters contain belongs
 * to each scheme, whose parameter functions load them; this header gives the
 * generic object.  Every parameter object holds a reference on a
 * multiple-precision context for its whole life, and can be cloned with
 * ZkCloneObject (zk_object.h): the clone holds its own reference on the same
 * multiple-precision context and its own copies of the parameter data.
 *
 * Failures are recorded in the calling thread's error record (zk_error.h),
 * except those about a missing object or an object of another kind, which
 * name no library context to record into.
 */
#ifndef QUIBLUMO_ZK_PARAMETER_H
#define QUIBLUMO_ZK_PARAMETER_H

#include "zk_mpint.h"
#include "zk_random.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkParameterObject ZkParameterObject;

/* A parameter implementation: runs on the new object with (&object, info,
 * ZK_SEL_PARAMETER_PARAM_SET (608)). */
typedef int (*ZkParameterImpl)(ZkParameterObject **object, void *info, ZkU32 selector);

/* A parameter function: (object, info, 608) to set, (object, &out, 616) to
 * get. */
typedef int (*ZkParameterParam)(ZkParameterObject *object, void *info, ZkU32 selector);

/* A parameter generator: runs with (object, info, 608, random object) and
 * installs the flags word and the generate callback that then makes the
 * parameters. */
typedef int (*ZkParameterGenerator)(ZkParameterObject *object, void *info, ZkU32 selector,
                                    ZkRandomObject *random);

/* The flags word of a parameter object: the key kind of the parameters in
 * the low byte (ZK_KEY_KIND_..., zk_key.h), scheme bits above it, and this
 * value in the top four bits when the object holds its data itself. */
#define ZK_PARAMETER_HELD_IN_OBJECT 0x80000000u
#define ZK_PARAMETER_HOLDER_MASK    0xF0000000u

/*
 * Creates a parameter object in ctx into *object (which must be NULL).  With
 * an implementation, impl runs with (&object, info, 608).  An object that has
 * no multiple-precision context after that takes a reference on the library
 * context's default (ZkLibCtxParamMpCtx).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL out
 * pointer; ZK_ERROR_NON_NULL_ARG (9) when *object is set; ZK_ERROR_INVALID_LIB_CTX (23);
 * ZK_ERROR_MEMORY (3); the implementation's status; ZK_ERROR_INVALID_SET (12) when no
 * multiple-precision context is available.  After a failure *object stays
 * NULL and nothing is left allocated.  The caller owns the object and
 * releases it with ZkDestroyParameterObject.
 */
ZK_EXPORT int ZkCreateParameterObject(ZkLibCtx *ctx, ZkParameterImpl impl, void *info,
                                      ZkParameterObject **object);

/* The implementation without settings: 608 with NULL info answers 0; another
 * selector ZK_ERROR_INVALID_TYPE (34); non-NULL info
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13). */
ZK_EXPORT int ZkParameterImplDefault(ZkParameterObject **object, void *info, ZkU32 selector);

/* The implementation that names the multiple-precision context: info, or
 * with NULL the library context's default.  ZK_ERROR_INVALID_TYPE (34) for a selector other than
 * 608; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) when there is no context or info is not a multiple-precision
 * context; ZK_ERROR_INVALID_SET (12) when the object already holds one; the status of taking the
 * reference.  Clones run it again with the same context. */
ZK_EXPORT int ZkParameterImplMpCtx(ZkParameterObject **object, void *info, ZkU32 selector);

/* Releases the caller's reference and clears *object; the last release frees
 * the parameters.  NULL or a NULL *object answers 0;
 * ZK_ERROR_INVALID_PARAM_OBJ (29) for another kind (the pointer is kept). */
ZK_EXPORT int ZkDestroyParameterObject(ZkParameterObject **object);

/* Runs param with (object, info, 608).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object or
 * function; ZK_ERROR_INVALID_PARAM_OBJ (29) for another kind; or the function's status. */
ZK_EXPORT int ZkSetParameterParam(ZkParameterObject *object, ZkParameterParam param, void *info);

/* Clears *out, then runs param with (object, out, 616).  Returns 0; ZK_ERROR_NULL_ARG (8) for a
 * NULL object, function or out pointer; ZK_ERROR_INVALID_PARAM_OBJ (29) for another kind; or the
 * function's status.  What *out receives belongs to the object. */
ZK_EXPORT int ZkGetParameterParam(ZkParameterObject *object, ZkParameterParam param, void **out);

/* Installs a progress callback (zk_surrender.h) on the object: info is a
 * ZkSurrenderCallback; set selector 608 only, a get answers ZK_ERROR_INVALID_GET (14). */
ZK_EXPORT int ZkParameterParamSurrenderCallback(ZkParameterObject *object, void *info, ZkU32 selector);

/*
 * Generates parameters into an object that holds none: generator runs with
 * (object, info, 608, random) and must leave a flags word and a generate
 * callback, which then makes the parameter data.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL
 * object or generator; ZK_ERROR_INVALID_PARAM_OBJ (29) for another kind, for an object that already holds
 * parameters, or when the generator left no flags word or no callback; or the
 * generator's or the callback's status.  After a failure the object holds no
 * parameters, so that generation can be tried again.
 */
ZK_EXPORT int ZkGenerateParameters(ZkParameterGenerator generator, void *info, ZkRandomObject *random,
                                   ZkParameterObject *object);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_PARAMETER_H */
