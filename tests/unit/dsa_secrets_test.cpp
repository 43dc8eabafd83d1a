// dsa_secrets_test.cpp - where DSA secrets go: the nonce k through the
// provider's exponent-independent exponentiation and inversion (seen through
// a recording operation table), and allocation failures at every step of
// key generation and signing answer ZK_ERROR_MEMORY and leave nothing behind.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsa_support.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace dsa_secrets_test { // file-local names, distinct in a unity build
namespace {

using namespace dsatest;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;

// Borrows the vector's storage rather than copying it, so the Bytes must stay alive and unresized
// for as long as the item is read. The cast only fits the item's non-const pointer.
ZkItem item(const Bytes &b) { return ZkItem{const_cast<unsigned char *>(b.data()), static_cast<ZkU32>(b.size())}; }

struct Recorded {
    std::string op;
    Bytes a, b;
};
// Global, like gOriginal, because the operation table holds plain function pointers and the
// recorders have nowhere else to keep state.
std::vector<Recorded> gCalls;
// A copy of the whole table. It must be filled before a recorder or valueOf runs, and it is also
// what the test puts back afterwards.
ZkMpIntOps gOriginal;

// Asks for the length with a null buffer, then writes into a buffer of that size. Going through
// gOriginal keeps these reads out of gCalls.
Bytes valueOf(const ZkMpInt *v) {
    int neg = 0;
    ZkU32 len = 0;
    gOriginal.MpIntToOctetString(v, &neg, nullptr, 0, &len);
    Bytes out(len);
    gOriginal.MpIntToOctetString(v, &neg, out.data(), len, &len);
    return out;
}

// Operands are read before the real call, so a result that shares storage with an input cannot
// change what is recorded. Here a is the exponent and b the modulus; the base is not kept.
int recordModExp(const ZkMpInt *base, const ZkMpInt *exponent, const ZkMpInt *n, ZkMpInt *r) {
    gCalls.push_back({"ModExp", valueOf(exponent), valueOf(n)});
    return gOriginal.ModExp(base, exponent, n, r);
}
int recordModInvert(const ZkMpInt *a, const ZkMpInt *n, ZkMpInt *r) {
    gCalls.push_back({"ModInvert", valueOf(a), valueOf(n)});
    return gOriginal.ModInvert(a, n, r);
}
// Both factors are kept, since a nonce could come in on either side.
int recordMultiply(const ZkMpInt *a, const ZkMpInt *b, ZkMpInt *r) {
    gCalls.push_back({"Multiply", valueOf(a), valueOf(b)});
    return gOriginal.Multiply(a, b, r);
}

struct RfcKey {
    Bytes p, q, g, x;
};
RfcKey rfcKey() {
    const auto lines = readDataFile("dsa/rfc6979_dsa.txt");
    const auto &f = lines[0].fields;
    return {hexBytes(f[2]), hexBytes(f[3]), hexBytes(f[4]), hexBytes(f[5])};
}

// The nonce goes into exactly one exponentiation, as its exponent modulo p,
// and one inversion modulo q; it is multiplied with nothing.
TEST(DsaSecrets, NonceGoesThroughTheConstantTimeOperations) {
    TestContext tc;
    MpCtx mp(tc.ctx());
    gOriginal = mp.get()->ops;
    // The swap is made in place in this context's table, so code that calls through the context
    // reaches the recorders.
    auto &ops = const_cast<ZkMpIntOps &>(mp.get()->ops);
    const RfcKey key = rfcKey();
    ZkKeyObject *pri = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &pri), 0);
    ZkDSAPrivateKeyInfo info{item(key.p), item(key.q), item(key.g), {nullptr, 0}, item(key.x)};
    ASSERT_EQ(ZkSetKeyParam(pri, ZkKeyParamDSAPrivate, &info), 0);
    ZkSignatureForm form = ZK_SIGNATURE_FORM_RAW;
    ZkAlgorithmObject *signer = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplDSASign, &form, &signer), 0);

    const Bytes k = hexBytes("7BDB6B0FF756E1BB5D53583EF979082F9AD5BD5B");
    // The draw is |q| + 8 = 28 bytes: eight zero bytes, then the 20 bytes of k - 1. The signer
    // adds the 1 back. The last byte of k is 5B, so subtracting 1 gives 5A with no borrow.
    Bytes draw(28, 0);
    Bytes km1 = k;
    km1.back() -= 1;
    std::copy(km1.begin(), km1.end(), draw.end() - static_cast<long>(km1.size()));
    Script script;
    script.push(draw);
    ScriptedRandom random(tc.ctx(), script);

    // Installed only after the key is set, so the log holds the operations of the signature alone.
    ops.ModExp = recordModExp;
    ops.ModInvert = recordModInvert;
    ops.Multiply = recordMultiply;
    gCalls.clear();
    const Bytes digest(20, 0x42);
    Bytes sig(40);
    ZkU32 len = 0;
    const int status = ZkSign(signer, pri, random.get(), ZK_DIGEST_ID_SHA1, digest.data(), 20, sig.data(), 40, &len);
    // Restored before the status is asserted, because a failed ASSERT returns from the test at
    // once.
    ops = gOriginal;
    ASSERT_EQ(status, 0);

    int exps = 0, inverts = 0;
    // Only k as exponent or as the value to invert is counted. In other calls, such as a Multiply,
    // k in either recorded position fails the test.
    for (const auto &c : gCalls) {
        if (c.op == "ModExp" && c.a == k) {
            ++exps;
            EXPECT_EQ(c.b, key.p);
        } else if (c.op == "ModInvert" && c.a == k) {
            ++inverts;
            EXPECT_EQ(c.b, key.q);
        } else {
            EXPECT_NE(c.a, k) << c.op;
            EXPECT_NE(c.b, k) << c.op;
        }
    }
    EXPECT_EQ(exps, 1);
    EXPECT_EQ(inverts, 1);
    // The provider's exponentiation is the exponent-independent one for an
    // odd modulus (zk_mpint.h); p and q are odd.
    EXPECT_EQ(key.p.back() & 1, 1);
    ZkDestroyAlgorithmObject(&signer);
    ZkDestroyKeyObject(&pri);
}

// Every allocation of a key-pair generation and of a signature made to fail
// in turn: each answers a failure and leaves no block behind.
TEST(DsaSecrets, AllocationFailuresLeaveNothing) {
    auto &memory = qbr::test::countingMemory();
    const RfcKey key = rfcKey();
    bool succeeded = false;
    int failures = 0;
    // The failure point moves on by one allocation per turn until a turn gets through without a
    // failure; 400 only bounds the loop.
    for (long failAt = 1; failAt < 400 && !succeeded; ++failAt) {
        SCOPED_TRACE(failAt);
        memory.reset();
        {
            // The inner block destroys the contexts before the live blocks are counted below.
            TestContext tc(false, qbr::test::countingMemoryImpl);
            MpCtx mp(tc.ctx());
            ZkRandomObject *random = nullptr;
            ASSERT_EQ(ZkCreateRandomObject(tc.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
            ZkParameterObject *params = nullptr;
            ASSERT_EQ(ZkCreateParameterObject(tc.ctx(), ZkParameterImplMpCtx, mp.get(), &params), 0);
            ZkDSAParamsInfo pinfo{item(key.p), item(key.q), item(key.g)};
            ASSERT_EQ(ZkSetParameterParam(params, ZkParameterParamDSAParams, &pinfo), 0);
            ZkKeyObject *pri = nullptr, *pub = nullptr;
            ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &pri), 0);
            ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &pub), 0);
            ZkSignatureForm form = ZK_SIGNATURE_FORM_DER;
            ZkAlgorithmObject *signer = nullptr;
            ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplDSASignVerify, &form, &signer), 0);

            // Counted from the allocations the set-up has already made, so those are not hit:
            // after 30 calls, failAt = 2 gives 32.
            memory.failAt = memory.mallocCalls.load() + failAt;
            int status = ZkGenerateKeyPair(ZkKeyPairGenDSA, params, random, pub, pri);
            const Bytes digest(20, 7);
            // 48 is the DER bound for a 20-byte q, 2 * 20 + 8.
            Bytes sig(48);
            ZkU32 len = 0;
            int verified = 0;
            // Later steps run only on status 0, so the first failure is the one judged.
            if (status == 0)
                status = ZkSign(signer, pri, random, ZK_DIGEST_ID_SHA1, digest.data(), 20, sig.data(), 48, &len);
            if (status == 0)
                status = ZkVerifySignature(signer, pub, nullptr, ZK_DIGEST_ID_SHA1, digest.data(), 20, sig.data(),
                                           len, &verified);
            // Switched off before the checks and the clean-up, which must run undisturbed.
            memory.failAt = -1;
            if (status == 0) {
                EXPECT_EQ(verified, 1);
                succeeded = true;
            } else {
                EXPECT_EQ(status, ZK_ERROR_MEMORY);
                ++failures;
            }
            ZkDestroyAlgorithmObject(&signer);
            ZkDestroyKeyObject(&pri);
            ZkDestroyKeyObject(&pub);
            ZkDestroyParameterObject(&params);
            ZkDestroyRandomObject(&random);
        }
        EXPECT_EQ(memory.live.load(), 0);
    }
    // False here would mean the loop ran out at 399 with later allocations still untried.
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 5); // the generation, the pair test and the signature allocate
    std::printf("allocations failed in turn: %d\n", failures);
}

} // namespace
} // namespace dsa_secrets_test
