// shatype.h - the digest algorithm objects over digest_core.h, shared by the
// SHA and MD5 implementation functions and read by HMAC and PBKDF2.
#pragma once
#include "qbr-core/crypto/algorithms/sha/digest_core.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithm.h"

namespace qbr::digest {

// Checks the object's class (0 proceeds, a MAC answers ZK_ERROR_UNIMPLEMENTED, any other
// ZK_ERROR_INVALID_ALG_OBJ), then allocates and installs a digest class context holding a copy of
// prototype (set up, not yet fed).  impl is recorded as the implementation.
// Failures are recorded through err; after an allocation failure the object
// is unusable.
int installDigestObject(const ErrorSite &err, ZkAlgorithmObject *object, ZkAlgorithmImpl impl,
                        const Digest &prototype);

// The digest core state inside a digest object built by one of the toolkit's
// own digest implementations, else NULL (another class, another
// implementation).  The object keeps it.
const Digest *digestOfObject(ZkAlgorithmObject *object);

// The body of a digest implementation without info: the selector (ZK_ERROR_INVALID_TYPE), a
// NULL info (ZK_ERROR_INVALID_ASSOCIATED_INFO), then installDigestObject with core's standard set-up.
int makeStandardDigest(const char *function, ZkAlgorithmObject **object, void *info, ZkU32 selector,
                       ZkAlgorithmImpl impl, const DigestCore &core);

} // namespace qbr::digest
