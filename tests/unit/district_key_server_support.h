// district_key_server_support.h - what the tests of the key-server address
// (activation_url_test.cpp, transport_delegated_test.cpp) share: a district
// given its own key-server address, as its parameters would give it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/identity/identity.h"

namespace transport_test {

// Gives a district its own key-server address, as its parameters would.
inline void setKeyServer(ZkIdentityObject *identity, const char *host) {
    ZkDistrictObject *district = identity->district;
    ASSERT_NE(district, nullptr);
    ZkMemoryCtx *memory = district->header.libCtx->memory;
    const std::size_t length = std::strlen(host);
    auto *copy = static_cast<char *>(memory->Malloc(static_cast<ZkU32>(length + 1), memory, 0, "test", __LINE__));
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy, host, length + 1);
    if (district->keyServer != nullptr)
        memory->Free(district->keyServer, memory);
    district->keyServer = copy;
}

} // namespace transport_test
