// Tests of ZkBuildIBEPublicKey: its argument checks from a table
// (tests/data/privkeys/build_pubkey_args.txt), each leaving the key as it
// was; a build that cannot find the district leaves the key empty; and,
// for each identity-based scheme over the model districts of the
// recipient-info tests (tests/data/pkcs7/recipinfo_schemes.txt), the key
// built for an identity whose district holds the public parameters wraps a
// content key that the private key derived from the master secret unwraps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localtest_support.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "ibe_pubkey_support.h"
#include "quiblumo/zk_privkeys.h"
#include "recipinfo_support.h"
#include "support/counting_memory.h"
#include "support/data_file.h"

namespace ibe_pubkey_test {
namespace {

using qbr::test::localtest::LocalContext;
using Bytes = std::vector<unsigned char>;

// One row of the argument table. The name picks which argument ArgumentTable spoils, the version
// is passed on unchanged, and the status is the exact return value expected. A name the test does
// not compare against leaves all the other arguments valid, so such a row exercises the version
// alone.
struct ArgCase {
    std::string name;
    int version;
    int status;
};

// A short row or a non-numeric field throws from at() or stoi, so a damaged table fails the test
// instead of silently dropping cases.
std::vector<ArgCase> argCases() {
    std::vector<ArgCase> out;
    for (const auto &line : qbr::test::readDataFile("privkeys/build_pubkey_args.txt"))
        out.push_back(ArgCase{line.fields.at(0), std::stoi(line.fields.at(1)), std::stoi(line.fields.at(2))});
    return out;
}

// Gives each test a context with the DER coders and schema decoders installed, plus an identity
// decoded from a file. Keys from newKey share the identity's integer context, so tests must
// destroy them before TearDown runs.
class BuildIBEPublicKey : public ::testing::Test {
protected:
    void SetUp() override {
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders), 0);
        // The count must match the size of schemaDecoders_. The array is a member, so the pointer
        // stays valid through the test body and TearDown.
        ZkLibCtxFunctionList decoders{2, reinterpret_cast<ZkLibCtxListFunction *>(schemaDecoders_)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &decoders), 0);
        ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        // The encoding is kept in a member because ArgumentTable also uses it as the identity of
        // its loaded key.
        identityDer_ = qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/ibe_server/id_email.der");
        ASSERT_FALSE(identityDer_.empty());
        ASSERT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplMpCtx, mp_, &identity_), 0);
        ASSERT_EQ(ZkDecodeIdentity(identityDer_.data(), static_cast<ZkU32>(identityDer_.size()), nullptr, 0,
                                   nullptr, identity_),
                  0);
    }
    // The identity was created over mp_, so it goes first; the library context is a member and
    // outlives both.
    void TearDown() override {
        ZkDestroyIdentityObject(&identity_);
        ZkDestroyMpIntCtx(&mp_);
    }
    ZkLibCtx *ctx() const { return local.ctx(); }
    // Only the MpCtx implementation is given the integer context; the other one gets null, which
    // yields the key without math. The caller owns the result and must check it, since a failed
    // creation is only recorded here and null is returned.
    ZkKeyObject *newKey(ZkKeyImpl impl = ZkKeyImplMpCtx) {
        ZkKeyObject *key = nullptr;
        EXPECT_EQ(ZkCreateKeyObject(ctx(), impl, impl == ZkKeyImplMpCtx ? mp_ : nullptr, &key), 0);
        return key;
    }

    LocalContext local;
    ZkMpIntCtx *mp_ = nullptr;
    ZkIdentityObject *identity_ = nullptr;
    Bytes identityDer_;
    ZkIdentitySchemaDecode schemaDecoders_[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
};

TEST_F(BuildIBEPublicKey, ArgumentTable) {
    // A loaded key: a BF public key of the model district p512q160.
    ibederive::BfDistrict district = ibederive::bfDistrict("p512q160");
    // One parameter object serves every key-loaded row, so it is destroyed only after the loop,
    // when the keys set from it are gone.
    ZkParameterObject *params = nullptr;
    ASSERT_EQ(ZkCreateParameterObject(ctx(), ZkParameterImplMpCtx, mp_, &params), 0);
    ZkBFType1IBEParamsInfo info = district.info();
    ASSERT_EQ(ZkSetParameterParam(params, ZkParameterParamBFType1IBEParams, &info), 0);
    const std::vector<ArgCase> cases = argCases();
    ASSERT_FALSE(cases.empty());
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.version));
        ZkKeyObject *key = newKey(c.name == "key-without-math" ? ZkKeyImplDefault : ZkKeyImplMpCtx);
        ASSERT_NE(key, nullptr);
        if (c.name == "key-loaded") {
            ZkIBEPublicKeyInfo pub{params, ZkItem{identityDer_.data(), static_cast<ZkU32>(identityDer_.size())}};
            ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamBFType1IBEPublic, &pub), 0);
        }
        // Read after the optional load, so the later comparison proves both that an empty key
        // stays empty and that a loaded key keeps its type.
        const std::uint32_t typeBefore = key->typeWord;
        ZkIdentityObject *identity = identity_;
        ZkKeyObject *target = key;
        if (c.name == "null-identity")
            identity = nullptr;
        if (c.name == "null-key")
            target = nullptr;
        // The wrong-type cases pass a live object of the other kind, so the call has to tell them
        // apart by what the object holds, not by a null check.
        if (c.name == "identity-not-identity")
            identity = reinterpret_cast<ZkIdentityObject *>(key);
        if (c.name == "key-not-key")
            target = reinterpret_cast<ZkKeyObject *>(identity_);
        EXPECT_EQ(ZkBuildIBEPublicKey(identity, c.version, nullptr, nullptr, nullptr, target), c.status);
        // Checks key rather than target, which may be null or the identity by now.
        EXPECT_EQ(key->typeWord, typeBefore);
        ZkDestroyKeyObject(&key);
    }
    ZkDestroyParameterObject(&params);
}

TEST_F(BuildIBEPublicKey, NoTransportNoStoreLeavesKeyEmpty) {
    // Without any context the district cannot be found: a failure, and the
    // key stays empty and usable for a later call.
    ZkKeyObject *key = newKey();
    // The same version and null contexts succeed in the scheme test below, where the district
    // already holds its parameters. Here the identity was only decoded, so the missing parameters
    // are what makes the build fail.
    const int status = ZkBuildIBEPublicKey(identity_, 255, nullptr, nullptr, nullptr, key);
    EXPECT_NE(status, 0);
    EXPECT_EQ(key->typeWord, 0u);
    ZkDestroyKeyObject(&key);
}


TEST(BuildIBEPublicKeySchemes, KeyOfEachSchemeWrapsForTheMasterSecret) {
    using namespace qbr::test::ri;
    Env env;
    for (const auto &line : qbr::test::readDataFile("pkcs7/recipinfo_schemes.txt")) {
        const auto &f = line.fields;
        const Scheme s = scheme(f[0], f[1]);
        SCOPED_TRACE(s.name + " " + s.district);
        const Bytes identityDer = golden(f[2]);
        District district(env, s);
        Identity identity = env.identity(identityDer);
        // An ASSERT inside the helper returns only from the helper; this wrapper stops the test
        // too, before a build with no parameters in place.
        ASSERT_NO_FATAL_FAILURE(ibepub::giveDistrictParams(env, s, identity.get()));

        ZkKeyObject *built = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &built), 0);
        // The wrapper takes over the key, while the raw pointer stays in use for the calls below.
        ibeobj::Key publicKey(built);
        ASSERT_EQ(ZkBuildIBEPublicKey(identity.get(), 255, nullptr, nullptr, nullptr, built), 0);
        // The helper changed the identity's algorithm and key size, and the build ran on it. Its
        // encoding must still be the original bytes, because the private key below is derived from
        // those.
        EXPECT_EQ(Bytes(identity->encoding.data, identity->encoding.data + identity->encoding.len), identityDer);

        // A recipient info under the built key, read back and unwrapped.
        const Bytes content(std::stoul(f[3]), 0x5A);
        Object object = env.object();
        ZkItem keyItem{const_cast<unsigned char *>(content.data()), static_cast<ZkU32>(content.size())};
        ASSERT_EQ(ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIdObject, identity.get()), 0);
        ASSERT_EQ(ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgorithm,
                                          reinterpret_cast<void *>(s.coder)),
                  0);
        ASSERT_EQ(ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamSymmetricKey, &keyItem), 0);
        ZkU32 length = 0;
        // The first pass has no buffer and only reports the needed length; the second writes into
        // a buffer of exactly that size.
        ASSERT_EQ(CorxEncodeRecipientInfoWithKey(object.get(), 4, built, env.random(), nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes der(length);
        ASSERT_EQ(CorxEncodeRecipientInfoWithKey(object.get(), 4, built, env.random(), der.data(), length, &length),
                  0);
        // A fresh object is decoded into, so the content key found at the end can only come from
        // unwrapping and not from the object it was set on.
        Object read = env.object();
        ASSERT_EQ(ZkDecodeRecipientInfo(der.data(), length, nullptr, 0, nullptr, nullptr, 0, nullptr, read.get()), 0);
        ibeobj::Key privateKey = district.privateKey(identityDer);
        ASSERT_EQ(CorxDecryptRecipientInfoWithKey(read.get(), privateKey.get()), 0);
        ZkItem *clear = nullptr;
        ASSERT_EQ(ZkGetRecipientInfoParam(read.get(), ZkRecipientInfoParamSymmetricKey,
                                          reinterpret_cast<void **>(&clear)),
                  0);
        EXPECT_EQ(Bytes(clear->data, clear->data + clear->len), content);
    }
}


// Allocations of a build failing in turn (every one for a short build,
// else an even spread with the last) answer 3 with the key left empty, and
// leave no block behind.
TEST(BuildIBEPublicKeyMemory, AllocationFailuresLeaveNothing) {
    using namespace qbr::test::ri;
    auto &memory = qbr::test::countingMemory();
    const Scheme s = scheme("bf", "p512q160");
    const Bytes identityDer = golden("email_v1");
    // failAt 0 counts the build's allocations; the others fail the n-th.
    auto run = [&](long n, long *calls) {
        memory.reset();
        int status = 0;
        {
            // The inner block destroys the environment, identity and key before live is read, so a
            // block left by any of them counts as a leak.
            Env env(qbr::test::countingMemoryImpl);
            Identity identity = env.identity(identityDer);
            ZkKeyObject *made = nullptr;
            EXPECT_EQ(ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &made), 0);
            ibeobj::Key key(made);
            ibepub::giveDistrictParams(env, s, identity.get());
            // Setup allocations are excluded by counting from here. The failing index is absolute:
            // with 500 calls made so far and n = 3, call 503 fails.
            const long before = memory.mallocCalls;
            if (n > 0)
                memory.failAt = before + n;
            status = ZkBuildIBEPublicKey(identity.get(), 255, nullptr, nullptr, nullptr, made);
            // Switched off before the checks and destructors, so only the build can meet the
            // failure.
            memory.failAt = -1;
            if (calls != nullptr)
                *calls = memory.mallocCalls - before;
            if (status == 0)
                EXPECT_NE(made->typeWord, 0u);
            else
                EXPECT_EQ(made->typeWord, 0u) << "failing allocation " << n;
        }
        EXPECT_EQ(memory.live, 0) << "failing allocation " << n;
        return status;
    };
    long calls = 0;
    ASSERT_EQ(run(0, &calls), 0);
    ASSERT_GT(calls, 0);
    // Up to 399 calls give step 1, so every allocation is tried. With 450 calls the step is 2: n
    // runs 1, 3, up to 449, and the loop header then picks 450 because 451 would overshoot, so the
    // last allocation is still covered.
    const long step = calls <= 200 ? 1 : calls / 200;
    for (long n = 1; n <= calls; n = (n + step <= calls || n == calls) ? n + step : calls) {
        const int status = run(n, nullptr);
        // Any other status, success included, would mean the build swallowed or mistranslated a
        // failed allocation.
        EXPECT_EQ(status, ZK_ERROR_MEMORY) << "failing allocation " << n << " of " << calls;
        // HasFailure also sees the checks made inside run, so the first bad allocation ends the
        // loop instead of repeating its report for the later ones.
        if (::testing::Test::HasFailure() || n == calls)
            break;
    }
}

} // namespace
} // namespace ibe_pubkey_test
