// district_keyserver.h - points an identity's district at a key server
// (host[:port]) for the transport tests, in the district's own memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/identity/identity.h"

namespace qbr::test {

// Gives the identity's district its key-server address.
inline void setKeyServer(ZkIdentityObject *identity, const std::string &host) {
    ZkDistrictObject *district = identity->district;
    ASSERT_NE(district, nullptr);
    ZkMemoryCtx *memory = district->header.libCtx->memory;
    auto *copy = static_cast<char *>(memory->Malloc(static_cast<ZkU32>(host.size() + 1), memory, 0, "test", __LINE__));
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy, host.c_str(), host.size() + 1);
    if (district->keyServer != nullptr)
        memory->Free(district->keyServer, memory);
    district->keyServer = copy;
}

} // namespace qbr::test
