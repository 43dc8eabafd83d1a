// ibeprivatekey_districts.h - the shared body of the encrypted-key district
// parameters (zk_ibe_server.h).
#pragma once

#include "quiblumo/zk_transport.h"
#include "quiblumo/zk_types.h"

// The shared body of ZkTransportParamEncryptedKeyDistrict and
// ZkTransportParamAcceptEncryptedKeys over a ZkEncryptedKeyDistrictInfo
// whose texts are UTF-8 already; the checks and statuses are those of
// ZkTransportParamEncryptedKeyDistrict.
int CorxTransportParamEncryptedKeyDistrict(ZkTransportCtx *transport, void *info, ZkU32 selector);
