// qz2write.cpp - the version-2 secure-file writer.
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "quiblumo/zk_status.h"

extern "C" ZK_EXPORT int ZkTarnix2ImplWrite(ZkTarnixObject **, void *, ZkU32) { return ZK_ERROR_UNIMPLEMENTED; }
