// paramobj.h - the parameter object's layout, for the schemes' parameter
// functions and the DER coders that load and read it.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_random.h"

// Makes the parameter data after a generator installed it.
using CorxParameterGenerate = int (*)(ZkParameterObject *object, ZkRandomObject *random, std::uint32_t flags);
// Contexts and data blocks the object owns are freed by a CorxCtxDestroy
// (keyobj.h), so that a plain block can go through CorxSimpleCtxDestroy.
// Copies the parameter data (and whatever goes with it: flags word,
// callbacks) of source into the fresh clone.
using CorxParameterClone = int (*)(ZkParameterObject *source, ZkParameterObject *clone);
// Hands out the parameter data when the object does not hold it itself.
using CorxParameterFetch = int (*)(ZkParameterObject *object, void **data);

struct ZkParameterObject {
    CorxObjectHeader header;
    ZkParameterImpl impl;
    void *implInfo;      // what the implementation keeps for cloning
    std::uint32_t flags; // 0 = no parameters; see ZK_PARAMETER_HELD_IN_OBJECT
    ZkMpIntCtx *mpCtx;   // held reference; every parameter object has one
    CorxParameterGenerate generate;
    void *generatorCtx;
    CorxCtxDestroy generatorCtxDestroy;
    void *data;
    ZkItem encoding; // owned: the DER form the coders keep
    CorxParameterClone cloneData;
    CorxParameterFetch fetch;
    CorxCtxDestroy dataDestroy;
    std::uint32_t cloneWord; // copied to clones
    ZkItem second;           // owned, copied to clones
};

static_assert(qbr::hasObjectLayout<ZkParameterObject>());

namespace qbr {

inline bool isParameterObject(const ZkObject *object) { return isKind(object, ObjectKind::Parameter); }

} // namespace qbr

// The header's clone function: a new object in the source's library context
// made by the source's implementation with its kept info, holding its own
// reference on the source's multiple-precision context; the clone callback
// copies the parameter data; the stored encoding, the second item and the
// clone word are copied.  ZK_ERROR_INVALID_PARAM_OBJ for another kind; on failure nothing is left.
int CorxCloneParameterObject(ZkObject *object, ZkObject **clone);

// The header's destroy function: the generator context, the parameter data,
// the multiple-precision context, the owned items, then CorxDestroyObject.
int CorxDestroyParameterObject(ZkObject **object);
