// fips186type.h - the FIPS 186 generator as a random implementation: the
// glue that installs a generator of fips186impl.h into a random object
// (randomobj.h).  The object's lock serialises every call into the
// generator.
//
// The public implementations (ZkRandomImplFips186Prng,
// ZkRandomImplOpenSSLAutoSeed, ZkRandomImplAutoSeed) and their info are
// declared in quiblumo/zk_random.h; this header holds the internal ones.
#pragma once

#include "qbr-core/crypto/algorithms/fips186/fips186impl.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "quiblumo/zk_random.h"

// A new random object in *place (which must be NULL) with the fixed-seed
// generator of weakrandom.h.  For pair-wise consistency tests and the timing
// of the key store's purge only: never for anything secret.  Returns 0; ZK_ERROR_NULL_ARG;
// ZK_ERROR_NON_NULL_ARG; ZK_ERROR_INVALID_LIB_CTX; or the status of ZkCreateRandomObject.  The caller owns
// the object.
int CorxBuildWeakSeedRandom(ZkLibCtx *ctx, ZkRandomObject **place);

// CorxRandomObjectIsFixedSeed (randomobj.h) is true for the objects this
// builds: the generator marks the object when it is installed.
