/*
 * zk_openssl.h - sharing OpenSSL's libcrypto between the toolkit and the
 * application.
 *
 * Toolkit objects that use libcrypto hold a reference on one process-wide
 * binding for their whole life; the library context that takes the first
 * reference owns the binding (its memory table serves the allocator
 * callbacks the toolkit gives to other libraries) and is kept alive until
 * the last reference is released.  The binding accepts an OpenSSL of the 3.x
 * series at run time (OpenSSL_version_num(3)); it neither replaces OpenSSL's
 * allocators nor runs OPENSSL_cleanup(3): libcrypto initialises and cleans
 * itself up (OPENSSL_init_crypto(3)) and stays usable by the rest of the
 * process.
 */
#ifndef QUIBLUMO_ZK_OPENSSL_H
#define QUIBLUMO_ZK_OPENSSL_H

#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/*
 * Makes ctx hold one reference on the binding for the rest of its life (it
 * is given back when the context is torn down), and sets the context flag
 * ZK_LIBCTX_FLAG_OPENSSL_BOUND (zk_libctx.h): objects created in ctx then
 * take no reference of their own.  The first call in the process takes the
 * reference; while some context holds it, further calls (from any context)
 * answer 0 and change nothing.
 * Returns 0; ZK_ERROR_NULL_ARG (8); ZK_ERROR_INVALID_LIB_CTX (23);
 * ZK_ERROR_OPENSSL_VERSION_MISMATCH (94) when no reference is held yet and
 * the run-time OpenSSL is not of the 3.x series; ZK_ERROR_MEMORY (3);
 * ZK_ERROR_ACQUIRE_REFERENCE (84) when the context owning the binding is
 * being torn down at that very moment (a later call succeeds); or the thread
 * provider's status when the toolkit lock cannot be taken.  After a
 * failure no reference is held for ctx and its flags are unchanged.
 * Failures are recorded (zk_error.h).
 */
ZK_EXPORT int ZkOpenSSLInit(ZkLibCtx *ctx);

/*
 * Tells the toolkit that the application sets OpenSSL up itself: from then
 * on toolkit objects take no reference on the binding, and no library
 * context becomes its owner.  This takes
 * effect only while the toolkit holds no reference; once it does, the call
 * changes nothing.  It cannot be undone in the life of the process.
 * Returns ZK_ERROR_OPENSSL_ALREADY_INITIALIZED (698) on every call that takes
 * the toolkit lock, whether the state changed or not; otherwise ZK_ERROR_NULL_ARG (8),
 * ZK_ERROR_INVALID_LIB_CTX (23), or the thread provider's status when the toolkit lock cannot be taken
 * (nothing
 * changed).  The ZK_ERROR_OPENSSL_ALREADY_INITIALIZED (698) is recorded like a failure.
 */
ZK_EXPORT int ZkDoNotInitOpenSSL(ZkLibCtx *ctx);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_OPENSSL_H */
