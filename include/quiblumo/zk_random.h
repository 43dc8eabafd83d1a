/*
 * zk_random.h - random objects.
 *
 * Random bytes come from a random object (ZkRandomObject): a shared object
 * with a lock of its own.  A random implementation (ZkRandomImpl) installs
 * the generator: a seed operation, a generate operation and the generator's
 * state.  The object runs every seeding, generation and parameter change
 * under its lock, so any number of threads may share one object, and it
 * disables itself for good when its generator fails: every later seeding or
 * generation answers ZK_ERROR_INVALID_RANDOM_OBJ (57).
 *
 * The library context keeps a default random object (ZkLibCtxParamRandomObj,
 * zk_libctx.h) for operations that are given none.
 *
 * Failures are recorded in the calling thread's error record (zk_error.h),
 * except those about a missing object or an object of another kind, which
 * name no library context to record into.
 */
#ifndef QUIBLUMO_ZK_RANDOM_H
#define QUIBLUMO_ZK_RANDOM_H

#include "zk_mpint.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkRandomObject ZkRandomObject;

/* A random implementation: installs its generator into the object being made;
 * runs with (&object, info, ZK_SEL_RANDOM_IMPL (544)). */
typedef int (*ZkRandomImpl)(ZkRandomObject **object, void *info, ZkU32 selector);

/* A random parameter function: (object, info, 544, reserved 0).  It runs
 * under the object's lock (ZkSetRandomParam). */
typedef int (*ZkRandomParam)(ZkRandomObject *object, void *info, ZkU32 selector, ZkU32 reserved);

/*
 * Creates a random object in ctx into *object (which must be NULL).  Without
 * an implementation the object is usable but has no generator (its first
 * seeding or generation answers ZK_ERROR_INVALID_RANDOM_OBJ (57) and disables it).  With one, impl runs with
 * (&object, info, 544).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL out pointer;
 * ZK_ERROR_NON_NULL_ARG (9) when *object is set; ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_MEMORY (3); the
 * thread table's status when the lock cannot be made; or the implementation's status.  After a failure
 * *object stays NULL and nothing is left allocated.  The caller owns the
 * object and releases it with ZkDestroyRandomObject.
 */
ZK_EXPORT int ZkCreateRandomObject(ZkLibCtx *ctx, ZkRandomImpl impl, void *info, ZkRandomObject **object);

/* Releases the caller's reference and clears *object; the last release
 * destroys the generator's state and the lock.  NULL or a NULL *object
 * answers 0; ZK_ERROR_INVALID_RANDOM_OBJ (57) for another kind (the pointer
 * is kept). */
ZK_EXPORT int ZkDestroyRandomObject(ZkRandomObject **object);

/*
 * Feeds length bytes of seed to the generator, under the object's lock.
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object, or a NULL seed with a non-zero length;
 * ZK_ERROR_INVALID_RANDOM_OBJ (57) for another kind, for a disabled object, or when no seed operation is
 * installed (the object is then disabled); the lock's or the generator's
 * status.  Any failure of the lock or the generator other than
 * ZK_ERROR_INSUFFICIENT_SEED (37) disables the object.
 */
ZK_EXPORT int ZkSeedRandom(ZkRandomObject *object, const unsigned char *seed, ZkU32 length);

/*
 * Writes length random bytes to output, under the object's lock.  A length of
 * 0 answers 0 at once, whatever the other arguments.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL
 * object or output; ZK_ERROR_INVALID_RANDOM_OBJ (57) for another kind, a disabled object, or when no
 * generate operation is installed (the object is then disabled); the lock's
 * or the generator's status.  Any such failure other than ZK_ERROR_NULL_ARG (8) and
 * ZK_ERROR_INSUFFICIENT_SEED (37) disables the object.  After a failure the
 * contents of output are undefined: never use them.
 */
ZK_EXPORT int ZkGenerateRandomBytes(ZkRandomObject *object, unsigned char *output, ZkU32 length);

/* As ZkGenerateRandomBytes; a NULL object is replaced by the library
 * context's default random object (ZkLibCtxParamRandomObj), whose lookup
 * failure is returned: ZK_ERROR_NULL_ARG (8) or ZK_ERROR_INVALID_LIB_CTX (23) for a missing or wrong context,
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15) when none is loaded. */
ZK_EXPORT int ZkGenerateRandomBytesLibCtx(ZkLibCtx *ctx, ZkRandomObject *object, unsigned char *output,
                                          ZkU32 length);

/*
 * Runs param with (object, info, 544, 0) under the object's lock.  Returns 0;
 * ZK_ERROR_NULL_ARG (8) for a NULL object or function; ZK_ERROR_INVALID_RANDOM_OBJ (57) for another kind
 * or a disabled object; the lock's or the function's status.  The call never changes whether the
 * object is usable: a disabled object stays disabled.
 */
ZK_EXPORT int ZkSetRandomParam(ZkRandomObject *object, ZkRandomParam param, void *info);

/* ------------------------------------------------------------------------ */
/* The FIPS 186-2 generator.
 *
 * The random generator of FIPS 186-2 with change notice 1, appendix 3.1 and
 * 3.2: a 256-bit secret XKEY, seed material XSEED added into every step, and
 * the G function of appendix 3.3 (the SHA-1 compression, FIPS 180-4).  Each
 * step computes w0 and w1 as in appendix 3.1 step 3 and yields the 40 bytes
 * w0 || w1, or, with a modulus q, those 40 bytes read as a big-endian number
 * and reduced modulo q, as 20 big-endian bytes.  Every block is compared
 * with the one before it and an equal pair stops the generator for good (the
 * continuous random number generator test of FIPS 140-2 section 4.9.2); the
 * random object is then disabled.
 *
 * Seed given with ZkSeedRandom becomes XSEED 32 bytes at a time; the last 1
 * to 32 bytes of a call wait until the next seeding or generation.  Until 32
 * seed bytes have been given, every generation answers
 * ZK_ERROR_INSUFFICIENT_SEED (37) while still writing all the bytes asked
 * for; the object stays usable so that seed can follow.  When the first 32
 * seed bytes equal the XKEY seed the seeding answers ZK_ERROR_INSUFFICIENT_SEED (37) and is dropped
 * (FIPS 186-2 asks for an XSEED independent of XKEY).
 */

/* Variants: the G function's initial value t, and whether the first block is
 * put out (after the second has been checked against it) or kept only as the
 * reference of the continuous test. */
#define ZK_FIPS186_VARIANT_GENERAL              49u   /* t of appendix 3.1 */
#define ZK_FIPS186_VARIANT_PER_MESSAGE          50u   /* t of appendix 3.2 */
#define ZK_FIPS186_VARIANT_REFERENCE_ONLY       0x800u /* flag: first block never put out */
#define ZK_FIPS186_VARIANT_GENERAL_REF_ONLY     2097u /* 49 | 0x800 */
#define ZK_FIPS186_VARIANT_PER_MESSAGE_REF_ONLY 2098u /* 50 | 0x800 */

/* The info of ZkRandomImplFips186Prng.  Nothing in it is kept: the XKEY seed
 * and the modulus are copied, and with a modulus the multiple-precision
 * context gains a reference of the generator's own. */
typedef struct ZkFips186PrngInfo {
    const unsigned char *xkeySeed; /* the initial XKEY: exactly 32 bytes; secret */
    ZkU32 xkeySeedLen;             /* 32 */
    const unsigned char *modulus;  /* q, big-endian, top bit of the first byte set, */
                                   /* at most 20 bytes (the 160-bit q of FIPS 186-2); */
                                   /* NULL for unreduced 40-byte blocks */
    ZkU32 modulusLen;              /* 0 without a modulus */
    ZkMpIntCtx *mpCtx;             /* NULL: the library context's default; read */
                                   /* only with a modulus */
    ZkU32 variant;                 /* one of ZK_FIPS186_VARIANT_... */
} ZkFips186PrngInfo;

/*
 * The FIPS 186-2 generator for ZkCreateRandomObject, with a
 * ZkFips186PrngInfo * as info; the caller's XKEY seed must be secret and
 * unpredictable.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object pointer or object;
 * ZK_ERROR_INVALID_RANDOM_OBJ (57) for an object of another kind;
 * ZK_ERROR_INVALID_TYPE (34) for a selector other than 544;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for no info, an XKEY seed missing or
 * not 32 bytes, a modulus length without a modulus, a modulus whose first
 * byte lacks its top bit or that is longer than 20 bytes, or an unknown
 * variant; ZK_ERROR_NO_MATH_LIBRARY (49) for a modulus with no
 * multiple-precision context given or loaded in the library context;
 * ZK_ERROR_INVALID_MP_INT_CTX (33) when the given one is not such a context;
 * ZK_ERROR_INVALID_SET (12) when the object has a generator already; ZK_ERROR_MEMORY (3); or
 * the status of the integer operations.  On success the object owns the
 * generator, which is wiped and freed with it.  On failure the object is
 * unchanged (ZkCreateRandomObject then destroys it).
 */
ZK_EXPORT int ZkRandomImplFips186Prng(ZkRandomObject **object, void *info, ZkU32 selector);

/*
 * A FIPS 186-2 generator seeded from OpenSSL's RAND_bytes(3): 160 bytes are
 * drawn, the first 32 become XKEY and the other 128 are given as seed;
 * variant ZK_FIPS186_VARIANT_GENERAL_REF_ONLY, no modulus.  info is ignored.
 * The object holds a reference on the library's OpenSSL binding for its
 * life.  The drawn bytes are wiped on every path.  Returns 0; ZK_ERROR_NULL_ARG (8);
 * ZK_ERROR_INVALID_RANDOM_OBJ (57); ZK_ERROR_INVALID_TYPE (34); ZK_ERROR_RANDOM_OBJECT (36) when
 * RAND_bytes fails; ZK_ERROR_INVALID_SET (12) when the object has a generator already;
 * ZK_ERROR_MEMORY (3); or the binding's status.  On success the object owns the generator; on failure it
 * holds no generator (ZkCreateRandomObject then destroys it).  ZkRandomImplAutoSeed is the same and also
 * records a failure under its own name; it is the one meant for a library context's
 * default random object.
 */
ZK_EXPORT int ZkRandomImplOpenSSLAutoSeed(ZkRandomObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkRandomImplAutoSeed(ZkRandomObject **object, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_RANDOM_H */
