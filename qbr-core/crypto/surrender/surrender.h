// surrender.h - installing progress callbacks on objects.
#pragma once

#include <cstdint>

#include "quiblumo/zk_surrender.h"
#include "quiblumo/zk_types.h"

// Installs a surrender record built from info on an object made by
// CorxCreateObject.  A non-zero getSelector equal to selector answers ZK_ERROR_INVALID_GET, a
// non-zero setSelector different from it ZK_ERROR_INVALID_TYPE; a second installation
// ZK_ERROR_INVALID_SURRENDER_SET; an incomplete info ZK_ERROR_INVALID_ASSOCIATED_INFO.  With a copy
// function the record holds the copy.
int CorxSetObjectSurrender(ZkObject *object, const ZkSurrenderCallback *info, std::uint32_t selector,
                           std::uint32_t setSelector, std::uint32_t getSelector);

// Gives an inner object the same callback and data as record (no copy and
// free functions).  A NULL record does nothing.
int CorxSetObjectSurrenderCtx(ZkObject *object, const ZkSurrenderCtx *record);
