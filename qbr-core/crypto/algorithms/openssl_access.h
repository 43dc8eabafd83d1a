// openssl_access.h - how an algorithm that runs OpenSSL code holds OpenSSL.
//
// An object whose implementation calls into OpenSSL keeps a reference on the
// process-wide OpenSSL binding for its whole life:
//
//     CorxLoadSpecial(object, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr)
//
// The binding itself (reference count, owner context, version check) is the
// OpenSSL provider's (providers/opensslthread/openssl_binding.h), which
// implements these two functions; algorithms see only this pair.
#pragma once

#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_libctx.h"

// The set-up and clean-up pair for CorxLoadSpecial: an object holds a
// reference for its life (ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED, nothing
// attached, when its context holds the ZkOpenSSLInit one).  The set-up's info
// is the toolkit lock handle when the caller holds it, else NULL.  The
// clean-up clears node->data on success and records a failure.
int CorxSpecialOpenSSLSetup(ZkLibCtx *ctx, CorxSpecialNode *node, void *lockHandle);
void CorxSpecialOpenSSLCleanup(ZkLibCtx *ctx, CorxSpecialNode *node);
