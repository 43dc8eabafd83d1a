// district_key_server_support.h - what the tests of the key-server address
// (activation_url_test.cpp, transport_delegated_test.cpp) share: a district
// given its own key-server address, as its parameters would give it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/identity/identity.h"
#include "unit/identity_fixture.h"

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

// ivy@d1.example twice: *withServer in the district d1.example#3, whose key
// server is keys.d1.example:8443, and *noDistrict in none.  Call it under
// ASSERT_NO_FATAL_FAILURE.
inline void identitiesOfD1(qbr::test::IdentityContext &ic, qbr::test::IdentityHandle *withServer,
                           qbr::test::IdentityHandle *noDistrict) {
    ASSERT_EQ(ic.email(*withServer, "ivy@d1.example", qbr::test::timeOf("20240101093000Z"), "d1.example#3"), 0);
    setKeyServer(withServer->id, "keys.d1.example:8443");
    ASSERT_EQ(ic.email(*noDistrict, "ivy@d1.example", qbr::test::timeOf("20240101093000Z"), nullptr), 0);
}

} // namespace transport_test
