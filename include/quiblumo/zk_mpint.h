/*
 * zk_mpint.h - multiple-precision integers.
 *
 * All big-integer arithmetic of the toolkit runs through a multiple-precision
 * context (ZkMpIntCtx): a shared object whose table of operations
 * (ZkMpIntOps) a provider fills.  The provider over OpenSSL's BIGNUM is
 * ZkMpIntImplOpenSSL.
 *
 * Integers (ZkMpInt) are made and destroyed through the table.  Each thread
 * keeps, per context, a pool of destroyed integers that its next creations
 * reuse, so steady-state arithmetic allocates nothing.  An integer is used by
 * one thread at a time; it may be handed to another thread, which may destroy
 * it.  Every integer given to one operation belongs to the same context, and
 * every integer is destroyed before its context.
 *
 * Unless an operation says otherwise, its result integer may be the same
 * object as any of its inputs; a failed operation leaves its result with an
 * unspecified value and its inputs unchanged.  Every operation returns 0 or a
 * ZK_ERROR_ status, recorded in the calling thread's error record (zk_error.h)
 * when the integers' library context has an error context.  Common statuses:
 * ZK_ERROR_NULL_ARG (8) for a NULL integer or out pointer, ZK_ERROR_MEMORY (3)
 * when memory or a simple arithmetic step fails, ZK_ERROR_MP_PROVIDER (50)
 * when exponentiation or Montgomery arithmetic fails.
 */
#ifndef QUIBLUMO_ZK_MPINT_H
#define QUIBLUMO_ZK_MPINT_H

#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkMpIntCtx ZkMpIntCtx;         /* a multiple-precision context */
typedef struct ZkMpInt ZkMpInt;               /* one integer of a context */
typedef struct ZkMpIntMontCtx ZkMpIntMontCtx; /* Montgomery arithmetic modulo one odd n */

/* Classes answered by EvenOddZeroPositiveNegative. */
#define ZK_MP_INT_ZERO          0
#define ZK_MP_INT_POSITIVE_ODD  1
#define ZK_MP_INT_POSITIVE_EVEN 2
#define ZK_MP_INT_NEGATIVE_ODD  (-1)
#define ZK_MP_INT_NEGATIVE_EVEN (-2)

/*
 * The operations of a context, in table order.  "a", "b" are inputs, "r" the
 * result.  R is the Montgomery radix of a ZkMpIntMontCtx: 2 to the power of
 * the bit length of n rounded up to a multiple of 64.
 */
typedef struct ZkMpIntOps {
    /* 1. *r = a new integer of value 0, from the calling thread's pool when
     * one waits there.  *r is overwritten. */
    int (*CreateMpInt)(ZkMpIntCtx *ctx, ZkMpInt **r);
    /* 2. Gives a fresh integer record its provider value, 0.  Internal to
     * CreateMpInt; applications never call it. */
    int (*CreateMpIntSpecific)(ZkMpIntCtx *ctx, ZkMpInt *r);
    /* 3. Returns *r to the calling thread's pool when that thread made it,
     * else frees it; clears *r.  The value is wiped either way.  NULL and a
     * NULL *r answer 0. */
    int (*DestroyMpInt)(ZkMpInt **r);
    /* 4. Wipes and frees the provider value.  Internal to the pool. */
    int (*DestroyMpIntSpecific)(ZkMpInt *r);

    /* 5. r = the big-endian unsigned bytes (leading zeros allowed), negated
     * when negative is non-zero.  Zero is never negative.
     * ZK_ERROR_INVALID_INPUT_LENGTH (18) for length 0 or above INT_MAX. */
    int (*OctetStringToMpInt)(int negative, const unsigned char *bytes, ZkU32 length, ZkMpInt *r);
    /* 6. isSigned non-zero: r = value.  isSigned 0: r = value read as an
     * unsigned 32-bit number. */
    int (*IntToMpInt)(int isSigned, int value, ZkMpInt *r);
    /* 7. r = value. */
    int (*UInt32ToMpInt)(ZkU32 value, ZkMpInt *r);
    /* 8. r = a. */
    int (*MpIntToMpInt)(const ZkMpInt *a, ZkMpInt *r);
    /* 9. *negative = 1 for a negative a, else 0; *length = the byte length of
     * |a| (1 for zero).  Both are set first; then a NULL buffer or one shorter
     * than *length answers ZK_ERROR_BUFFER_TOO_SMALL (22), else |a| is written
     * big-endian without leading zeros (zero as one 0 byte) at the start of
     * buffer. */
    int (*MpIntToOctetString)(const ZkMpInt *a, int *negative, unsigned char *buffer, ZkU32 bufferLength,
                              ZkU32 *length);
    /* 10. *value = 0, then: isSigned 0: |a| when it fits 32 bits (the sign is
     * ignored; a magnitude from 2^31 comes back as a negative int).  isSigned
     * non-zero: a when -2^31 < a < 2^31.  Otherwise ZK_ERROR_MP_INT_RANGE (51),
     * recorded only when recordRangeError is non-zero. */
    int (*MpIntToInt)(const ZkMpInt *a, int isSigned, int *value, int recordRangeError);
    /* 11. *value = 0, then a when 0 <= a <= 0xFFFFFFFF, else ZK_ERROR_MP_INT_RANGE (51) (recorded only
     * when recordRangeError is non-zero). */
    int (*MpIntToUInt32)(const ZkMpInt *a, ZkU32 *value, int recordRangeError);
    /* 12. *cls = one of the ZK_MP_INT_ classes above. */
    int (*EvenOddZeroPositiveNegative)(const ZkMpInt *a, int *cls);
    /* 13. *result = -1, 0 or 1 as a < b, a == b, a > b (signed). */
    int (*Compare)(const ZkMpInt *a, const ZkMpInt *b, int *result);
    /* 14. Sets (value non-zero) or clears bit index of |a|, in place. */
    int (*SetBit)(ZkMpInt *a, ZkU32 index, int value);
    /* 15. *bit = bit index of |a|; 0 at or beyond the bit length. */
    int (*GetBit)(const ZkMpInt *a, ZkU32 index, int *bit);
    /* 16. *bits = the number of significant bits of |a|; 1 for zero. */
    int (*GetBitLength)(const ZkMpInt *a, int *bits);
    /* 17, 18. |a| shifted right / left by count bits in place, sign kept
     * (so a right shift rounds toward zero).  A negative count answers ZK_ERROR_MEMORY (3). */
    int (*ShiftRightBits)(ZkMpInt *a, int count);
    int (*ShiftLeftBits)(ZkMpInt *a, int count);
    /* 19 - 25. r = a + b, a + w, a - b, a - w, a * b, a * w, a * a. */
    int (*Add)(const ZkMpInt *a, const ZkMpInt *b, ZkMpInt *r);
    int (*AddUInt32)(const ZkMpInt *a, ZkU32 w, ZkMpInt *r);
    int (*Subtract)(const ZkMpInt *a, const ZkMpInt *b, ZkMpInt *r);
    int (*SubtractUInt32)(const ZkMpInt *a, ZkU32 w, ZkMpInt *r);
    int (*Multiply)(const ZkMpInt *a, const ZkMpInt *b, ZkMpInt *r);
    int (*MultiplyUInt32)(const ZkMpInt *a, ZkU32 w, ZkMpInt *r);
    int (*Square)(const ZkMpInt *a, ZkMpInt *r);
    /* 26. Truncating division: quotient = a / d rounded toward zero,
     * remainder = a - quotient * d (the sign of a).  ZK_ERROR_DIVIDE_BY_ZERO
     * (52) for d = 0; ZK_ERROR_INVALID_INPUT (17) when quotient and remainder
     * are the same integer. */
    int (*Divide)(const ZkMpInt *a, const ZkMpInt *d, ZkMpInt *quotient, ZkMpInt *remainder);
    /* 27. quotient = a / w toward zero; *remainder = |a| mod w.  ZK_ERROR_DIVIDE_BY_ZERO (52) for w = 0. */
    int (*DivideUInt32)(const ZkMpInt *a, ZkU32 w, ZkMpInt *quotient, ZkU32 *remainder);
    /* 28. r = gcd(|a|, |b|).  ZK_ERROR_DIVIDE_BY_ZERO (52) when a or b is 0. */
    int (*GCD)(const ZkMpInt *a, const ZkMpInt *b, ZkMpInt *r);
    /* 29. r = a mod n, from 0 to |n| - 1.  ZK_ERROR_DIVIDE_BY_ZERO (52) for n = 0. */
    int (*ModReduce)(const ZkMpInt *a, const ZkMpInt *n, ZkMpInt *r);
    /* 30. r = a^-1 mod n, from 0 to |n| - 1, in time independent of the
     * values.  ZK_ERROR_NO_INVERSE (53) when gcd(a, n) != 1, n is 0 or 1, or
     * the step fails. */
    int (*ModInvert)(const ZkMpInt *a, const ZkMpInt *n, ZkMpInt *r);
    /* 31. r = base^exponent mod n, from 0 to |n| - 1; a negative exponent
     * gives the inverse of base^|exponent| (ZK_ERROR_MP_PROVIDER (50) when there is none).  With an
     * odd n the time does not depend on the exponent's value, so exponents
     * may be secret; an even n uses the ordinary method.  ZK_ERROR_MP_PROVIDER (50) for n = 0. */
    int (*ModExp)(const ZkMpInt *base, const ZkMpInt *exponent, const ZkMpInt *n, ZkMpInt *r);
    /* 32. r = base^d mod p*q for the exponent d given in CRT form (PKCS #1,
     * RFC 8017 section 5.1.2): dP = d mod (p-1), dQ = d mod (q-1),
     * qInv = q^-1 mod p; p and q odd.  Constant-time exponentiations. */
    int (*ModExpCRT)(const ZkMpInt *base, const ZkMpInt *p, const ZkMpInt *q, const ZkMpInt *dP,
                     const ZkMpInt *dQ, const ZkMpInt *qInv, ZkMpInt *r);
    /* 33. *mont = a new Montgomery context for modulus n (the sign of n is
     * ignored).  ZK_ERROR_NULL_ARG (8) for a NULL out pointer, ZK_ERROR_NON_NULL_ARG (9) when
     * *mont is set, ZK_ERROR_MP_PROVIDER (50) for an even or zero n.  The caller destroys it with
     * DestroyMontCtx, before the integers' context. */
    int (*CreateMontCtx)(const ZkMpInt *n, ZkMpIntMontCtx **mont);
    /* 34. Frees *mont and clears it; NULL accepted. */
    int (*DestroyMontCtx)(ZkMpIntMontCtx **mont);
    /* 35 - 39.  n is the context's modulus (the context's own copy is used).
     * A Montgomery context may be shared by threads once made.  Inputs
     * outside 0 to n - 1 are reduced first. */
    /* 35. r = a*R mod n. */
    int (*ConvertToMont)(const ZkMpInt *a, const ZkMpInt *n, ZkMpIntMontCtx *mont, ZkMpInt *r);
    /* 36. r = a*R^-1 mod n. */
    int (*ConvertFromMont)(const ZkMpInt *a, const ZkMpInt *n, ZkMpIntMontCtx *mont, ZkMpInt *r);
    /* 37. r = a*b*R^-1 mod n. */
    int (*MontMultiply)(const ZkMpInt *a, const ZkMpInt *b, const ZkMpInt *n, ZkMpIntMontCtx *mont, ZkMpInt *r);
    /* 38. r = a*a*R^-1 mod n. */
    int (*MontSquare)(const ZkMpInt *a, const ZkMpInt *n, ZkMpIntMontCtx *mont, ZkMpInt *r);
    /* 39. For a = x*R mod n: r = x^-1*R mod n.  ZK_ERROR_NO_INVERSE (53) when x has no inverse. */
    int (*MontInvert)(const ZkMpInt *a, const ZkMpInt *n, ZkMpIntMontCtx *mont, ZkMpInt *r);
} ZkMpIntOps;

/* The number of operations in ZkMpIntOps. */
#define ZK_MP_INT_OP_COUNT 39

/* A provider: fills the context being built; selector ZK_SEL_MP_INT_IMPL
 * (368). */
typedef int (*ZkMpIntImpl)(ZkMpIntCtx **ctx, void *info, ZkU32 selector);
/* A parameter function of a context: (context, info, 368). */
typedef int (*ZkMpIntParam)(ZkMpIntCtx *ctx, void *info, ZkU32 selector);

/*
 * Creates a context in ctx over a provider into *mpCtx (which must be NULL),
 * e.g. ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, NULL, &mp).  Returns 0;
 * ZK_ERROR_NO_IMPL (69) without a provider; ZK_ERROR_NULL_ARG (8) for a NULL out pointer,
 * ZK_ERROR_NON_NULL_ARG (9) when *mpCtx is set, ZK_ERROR_INVALID_LIB_CTX (23), ZK_ERROR_MEMORY (3); or the
 * provider's or the thread table's status.  After a failure *mpCtx is unchanged and nothing is
 * left allocated.  The caller owns the context (a shared object: any thread
 * may use it); ZkCloneObject makes another over the same provider with pools
 * of its own.
 */
ZK_EXPORT int ZkCreateMpIntCtx(ZkLibCtx *ctx, ZkMpIntImpl impl, void *info, ZkMpIntCtx **mpCtx);

/* Releases the caller's reference and clears *mpCtx.  NULL answers 0;
 * ZK_ERROR_INVALID_MP_INT_CTX (33) for another kind.  The last release frees
 * the pools of every thread. */
ZK_EXPORT int ZkDestroyMpIntCtx(ZkMpIntCtx **mpCtx);

/* Runs param with (mpCtx, info, 368).  ZK_ERROR_NULL_ARG (8) for a NULL context or function,
 * ZK_ERROR_INVALID_MP_INT_CTX (33) for another kind, or the function's status. */
ZK_EXPORT int ZkSetMpIntParam(ZkMpIntCtx *mpCtx, ZkMpIntParam param, void *info);

/* *ops = the context's operation table, read-only and valid while the context
 * lives.  ZK_ERROR_NULL_ARG (8) for a NULL argument, ZK_ERROR_INVALID_MP_INT_CTX (33) for another kind. */
ZK_EXPORT int ZkGetMpIntOps(ZkMpIntCtx *mpCtx, const ZkMpIntOps **ops);

/*
 * The provider over OpenSSL's BIGNUM.  Returns 0; ZK_ERROR_INVALID_TYPE (34)
 * for a selector other than 368; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for
 * non-NULL info; ZK_ERROR_NULL_ARG (8) / ZK_ERROR_INVALID_MP_INT_CTX (33) for a missing or wrong context;
 * or the status of the toolkit lock or of the OpenSSL binding.  The context holds a reference on
 * the OpenSSL binding for its life.
 */
ZK_EXPORT int ZkMpIntImplOpenSSL(ZkMpIntCtx **mpCtx, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_MPINT_H */
