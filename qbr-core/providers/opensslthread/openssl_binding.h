// openssl_binding.h - the process-wide binding of OpenSSL to the toolkit.
//
// Every object that uses OpenSSL holds a reference on the binding for its
// whole life (CorxLoadSpecial with CorxSpecialOpenSSLSetup and
// CorxSpecialOpenSSLCleanup); the first reference checks the OpenSSL version
// and makes its library context the owner, which the binding keeps alive
// until the last reference is released.  All binding state changes under the
// process-wide toolkit lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/algorithms/openssl_access.h"
#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_libctx.h"

// Takes a reference into *token: the binding's one token value, or NULL when
// the application sets OpenSSL up itself (ZkDoNotInitOpenSSL).  lock: the
// toolkit lock when the caller already holds it, else NULL.  Returns 0; ZK_ERROR_NULL_ARG for
// a NULL token pointer or context; ZK_ERROR_INVALID_LIB_CTX for something that is not a library
// context; ZK_ERROR_OPENSSL_VERSION_MISMATCH when the run-time OpenSSL is not of the 3.x series (first
// reference only); the status of taking the toolkit lock or of the reference
// on the owner (ZK_ERROR_ACQUIRE_REFERENCE while the owner is being torn down).  On failure *token is
// NULL and the binding is exactly as before.  Failures are recorded.
int CorxAcquireOpenSSLReference(ZkLibCtx *ctx, void **token, ZkLock *lock);

// Gives back a reference taken by CorxAcquireOpenSSLReference with the same
// context; a NULL token does nothing and answers 0.  ZK_ERROR_INVALID_INPUT for a token that is
// not the binding's, or when no reference is held; ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_LIB_CTX and the
// toolkit lock's status as in acquiring (nothing released then).  The last release
// clears the owner; a release by a context that is not the owner drops that
// context's reference on the owner afterwards, which may tear the owner down.
int CorxReleaseOpenSSLReference(ZkLibCtx *ctx, void *token, ZkLock *lock);

// CorxSpecialOpenSSLSetup and CorxSpecialOpenSSLCleanup, the pair an object
// holds the binding with, are declared in crypto/algorithms/openssl_access.h.

// Allocator functions over the owner's memory table (block flags 0x20), for
// libraries that take allocator callbacks (libcurl's global initialisation).
// They may be called from any thread, but only while the caller holds a
// reference on the binding: that reference is what keeps the owner's memory
// table alive.  NULL / nothing while no reference is held.  A request that
// does not fit the table's 32-bit sizes, and a calloc whose product overflows
// or does not fit, fail with NULL; a failed realloc leaves the old block.
void *CorxAltMalloc(std::size_t size);
void *CorxAltRealloc(void *block, std::size_t size);
void CorxAltFree(void *block);
void *CorxAltCalloc(std::size_t count, std::size_t size);
char *CorxAltStrdup(const char *string);

namespace qbr {

// The source of the run-time OpenSSL version number (OpenSSL_version_num()
// by default).  Tests inject another one; NULL restores the default.
using OpenSSLVersionSource = unsigned long (*)();
void setOpenSSLVersionSource(OpenSSLVersionSource source);

// The OpenSSL series the binding accepts at run time: 3.x.
inline constexpr unsigned long kOpenSSLFirstAccepted = 0x30000000ul;
inline constexpr unsigned long kOpenSSLFirstRefused = 0x40000000ul;

enum class OpenSSLBindingState : int {
    NotSetUp = 0,      // no reference held
    ByApplication = 1, // ZkDoNotInitOpenSSL: references are never taken
    ByToolkit = 2,     // at least one reference held
};

struct OpenSSLBindingView {
    std::uint32_t count;
    ZkLibCtx *owner;
    OpenSSLBindingState state;
    bool initFlag; // a context holds the reference of ZkOpenSSLInit
};

// A consistent copy of the binding, read under the toolkit lock taken
// through ctx.  ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_LIB_CTX or the toolkit lock's status; not recorded.
int viewOpenSSLBinding(ZkLibCtx *ctx, OpenSSLBindingView *view);

// TEST ONLY: the binding leaves state 1 only through this.  When no reference
// is held it returns the binding to state 0 with the init flag clear; ZK_ERROR_INVALID_INPUT
// while a reference is held.  Never called by the library itself.
int resetOpenSSLBindingForTest(ZkLibCtx *ctx);

} // namespace qbr
