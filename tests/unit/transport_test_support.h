// transport_test_support.h - a transport implementation for tests that sets
// the flags a test asks for (and, with the delegated flag, a delegated
// record), and a transport owned for a scope.
#pragma once

#include <gtest/gtest.h>

#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"

namespace transport_test {

struct TestTransportInfo {
    ZkU32 flags;
    ZkU32 timeoutMs;
};

inline int testTransportImpl(ZkTransportCtx **ctx, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_PARAM_SET)
        return ZK_ERROR_INVALID_TYPE;
    if (info == nullptr)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    ZkTransportCtx *transport = *ctx;
    const auto *given = static_cast<const TestTransportInfo *>(info);
    transport->flags.store(given->flags);
    transport->timeoutMs = given->timeoutMs;
    if ((given->flags & ZK_TRANSPORT_FLAG_DELEGATED) != 0) {
        ZkDelegatedProviderCtx *record = nullptr;
        if (int status = CorxNewDelegatedProviderCtx(transport, "dir:/nonexistent", &record); status != 0)
            return status;
        transport->providerCtx = record;
        transport->providerCtxDestroy = LocalTokenTransCtxDestroy;
    }
    return 0;
}

struct Transport {
    ZkTransportCtx *ctx = nullptr;
    Transport(ZkLibCtx *lib, ZkU32 flags) {
        TestTransportInfo info{flags, 30000};
        EXPECT_EQ(ZkCreateTransportCtx(lib, testTransportImpl, &info, &ctx), 0);
    }
    ~Transport() { ZkDestroyTransportCtx(&ctx); }
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;
};

// The flags of the transports of this library.
inline constexpr ZkU32 kHttpsFlags = ZK_TRANSPORT_FLAG_HTTPS | ZK_TRANSPORT_FLAG_USER_PASS |
                                     ZK_TRANSPORT_FLAG_RESTRICTABLE;
inline constexpr ZkU32 kDelegatedFlags = ZK_TRANSPORT_FLAG_DELEGATED | ZK_TRANSPORT_FLAG_RESTRICTABLE;

inline int registerSecret(ZkTransportCtx *transport, const char *district, const char *pattern, const char *secret) {
    ZkDelegatedSecretInfo info{district, pattern, reinterpret_cast<const unsigned char *>(secret),
                               secret != nullptr ? static_cast<ZkU32>(std::strlen(secret)) : 0u};
    return ZkSetTransportParam(transport, ZkTransportParamDelegatedSecret, &info);
}

} // namespace transport_test
