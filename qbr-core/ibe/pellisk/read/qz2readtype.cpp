// qz2readtype.cpp - the version-2 secure-file reader implementation.
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "quiblumo/zk_status.h"

extern "C" ZK_EXPORT int ZkTarnix2ImplRead(ZkTarnixObject **, void *, ZkU32) { return ZK_ERROR_UNIMPLEMENTED; }
