// ZkGenerateCertRequest (the PKCS#10 request builder) with every allocation
// failing in turn, for ECDSA keys of two curves: each failure answers
// ZK_ERROR_MEMORY with the request object left empty, none is taken for
// success, and nothing is left behind.
#include <gtest/gtest.h>

#include "identity_fixture.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_p10.h"
#include "signed_support.h"
#include "support/counting_memory.h"

namespace p10_memory_test {
namespace {

TEST(P10MemoryTest, EveryAllocationOfTheBuilderFailingInTurn) {
    // The closing check wants live back at 0, so the reset comes before the context makes its
    // first allocation.
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        // No error context: an error record kept between calls would count
        // as a live block.
        qbr::test::TestContext context(false, qbr::test::countingMemoryImpl);
        ZkLibCtx *ctx = context.ctx();
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(0, ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp));
        ASSERT_EQ(0, ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp));
        ZkDestroyMpIntCtx(&mp); // the context holds its own reference
        qbr::test::signedtest::Random random(ctx, false);
        ASSERT_EQ(0, random.status());
        qbr::test::IdentityHandle identity;
        ASSERT_EQ(0, ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &identity.id));
        ZkEmailInfo email{"alice@example.com", qbr::test::timeOf("20261215101500")};
        ASSERT_EQ(0, ZkSetIdentityParam(identity.id, ZkIdentityParam822Email, &email));
        {
            // The district handle ends with this block, before the identity is encoded, so the
            // encoding below works from what the identity kept of the district.
            qbr::test::DistrictHandle district;
            ASSERT_EQ(0, ZkCreateDistrictObject(ctx, ZkDistrictImplMpCtx, nullptr, &district.district));
            ASSERT_EQ(0, ZkSetDistrictParam(district.district, ZkDistrictParamQualifiedName,
                                            const_cast<char *>("example.com#1")));
            ASSERT_EQ(0, ZkSetIdentityParam(identity.id, ZkIdentityParamDistrict, district.district));
        }
        ZkU32 length = 0;
        // Asking with a zero-size buffer is enough: the call answers "too small" but leaves the
        // identity encoded, and the builder refuses an identity that never was.
        ASSERT_EQ(ZK_ERROR_BUFFER_TOO_SMALL,
                  ZkEncodeIdentity(identity.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, nullptr, nullptr,
                                   nullptr, nullptr, 0, &length));
        for (ZkU32 size : {ZkU32(ZK_ECDSA_P192), ZkU32(ZK_ECDSA_P256)}) {
            SCOPED_TRACE(size);
            ZkKeyObject *publicKey = nullptr, *privateKey = nullptr;
            ASSERT_EQ(0, ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &publicKey));
            ASSERT_EQ(0, ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &privateKey));
            ZkU32 curve = size;
            ASSERT_EQ(0, ZkGenerateKeyPair(ZkKeyPairGenECDSA, &curve, random, publicKey, privateKey));
            // One full cycle of create, generate, read back and destroy. Creation is inside, so
            // its allocations are failed too. The codes -1 and -2 match neither 0 nor
            // ZK_ERROR_MEMORY, so the checks in the loop catch both.
            auto attempt = [&]() {
                ZkCertRequestObject *request = nullptr;
                int status = ZkCreateCertRequestObject(ctx, ZkCertRequestImplBasic, nullptr, &request);
                if (status == 0)
                    status = ZkGenerateCertRequest(identity.id, publicKey, privateKey, ZkCertRequestTypeP10ECDSA,
                                                   random, request);
                void *der = nullptr;
                const int got = request != nullptr
                                    ? ZkGetCertRequestParam(request, ZkCertRequestParamP10DerData, &der)
                                    : ZK_ERROR_GET_INFO_UNAVAILABLE;
                if (status == 0 && (got != 0 || der == nullptr))
                    status = -1; // success without a request
                if (status != 0 && request != nullptr && got == 0)
                    status = -2; // a failure that leaves a request behind
                ZkDestroyCertRequestObject(&request);
                return status;
            };
            ASSERT_EQ(attempt(), 0); // warm: what the first call keeps
            const long before = memory.mallocCalls.load();
            ASSERT_EQ(attempt(), 0);
            // total is how many allocations a warmed-up attempt makes, and baseline is what stays
            // live after one.
            const long total = memory.mallocCalls.load() - before;
            const long baseline = memory.live.load();
            int failures = 0;
            // With a total of 40, k from 1 to 40 each hits one allocation and must fail, while k =
            // 41 lies past the last one and must succeed.
            for (long k = 1; k <= total + 1; ++k) {
                memory.failAt = memory.mallocCalls.load() + k;
                const int status = attempt();
                // Disarmed at once: after the successful last round the armed number is still
                // ahead, and would strike the key creation of the next curve.
                memory.failAt = -1;
                EXPECT_EQ(memory.live.load(), baseline) << "allocation " << k;
                if (status == 0) {
                    EXPECT_GT(k, total) << "allocation " << k << " failed and the builder answered 0";
                    break;
                }
                ++failures;
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << k;
                // Stops at the first bad allocation, so that one defect is not repeated for each
                // later k.
                if (HasFailure())
                    break;
            }
            // If total were 0, the loop would succeed at k = 1 and pass without testing a thing.
            // This shows that the builder really draws on the counted memory.
            EXPECT_GT(failures, 10);
            ZkDestroyKeyObject(&privateKey);
            ZkDestroyKeyObject(&publicKey);
        }
    }
    // Checked after the inner block, once the identity, the random object and the context have
    // been destroyed.
    EXPECT_EQ(memory.live.load(), 0);
}

} // namespace
} // namespace p10_memory_test
