// distpending.h - the district's entry into work of another component of
// the library: the key-server address a district without one falls back
// to (built with the key-server exchange).
#pragma once

#include <cstdint>

#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/district/distread.h"


// The key-server host of the district's qualified name, as a new text the
// caller frees through the memory table (*host NULL on failure).
// ZK_ERROR_INVALID_DIST_OBJ without a qualified name.  Built with the
// key-server exchange (qbr-core/ibe/keyrequest).
int mQyDistrictToServerAlloc(ZkLibCtx *ctx, ZkDistrictObject *district, char **host);
