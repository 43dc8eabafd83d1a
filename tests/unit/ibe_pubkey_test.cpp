// Tests of ZkBuildIBEPublicKey: its argument checks from a table
// (tests/data/privkeys/build_pubkey_args.txt), each leaving the key as it
// was; and a build that cannot find the district leaves the key empty.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "localtest_support.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/zk_privkeys.h"
#include "recipinfo_support.h"

namespace ibe_pubkey_test {
namespace {

using qbr::test::localtest::LocalContext;
using Bytes = std::vector<unsigned char>;

struct ArgCase {
    std::string name;
    int version;
    int status;
};

std::vector<ArgCase> argCases() {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/privkeys/build_pubkey_args.txt");
    std::vector<ArgCase> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        ArgCase c;
        fields >> c.name >> c.version >> c.status;
        out.push_back(c);
    }
    return out;
}

class BuildIBEPublicKey : public ::testing::Test {
protected:
    void SetUp() override {
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders), 0);
        ZkLibCtxFunctionList decoders{2, reinterpret_cast<ZkLibCtxListFunction *>(schemaDecoders_)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &decoders), 0);
        ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        identityDer_ = qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/ibe_server/id_email.der");
        ASSERT_FALSE(identityDer_.empty());
        ASSERT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplMpCtx, mp_, &identity_), 0);
        ASSERT_EQ(ZkDecodeIdentity(identityDer_.data(), static_cast<ZkU32>(identityDer_.size()), nullptr, 0,
                                   nullptr, identity_),
                  0);
    }
    void TearDown() override {
        ZkDestroyIdentityObject(&identity_);
        ZkDestroyMpIntCtx(&mp_);
    }
    ZkLibCtx *ctx() const { return local.ctx(); }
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
        const std::uint32_t typeBefore = key->typeWord;
        ZkIdentityObject *identity = identity_;
        ZkKeyObject *target = key;
        if (c.name == "null-identity")
            identity = nullptr;
        if (c.name == "null-key")
            target = nullptr;
        if (c.name == "identity-not-identity")
            identity = reinterpret_cast<ZkIdentityObject *>(key);
        if (c.name == "key-not-key")
            target = reinterpret_cast<ZkKeyObject *>(identity_);
        EXPECT_EQ(ZkBuildIBEPublicKey(identity, c.version, nullptr, nullptr, nullptr, target), c.status);
        EXPECT_EQ(key->typeWord, typeBefore);
        ZkDestroyKeyObject(&key);
    }
    ZkDestroyParameterObject(&params);
}

TEST_F(BuildIBEPublicKey, NoTransportNoStoreLeavesKeyEmpty) {
    // Without any context the district cannot be found: a failure, and the
    // key stays empty and usable for a later call.
    ZkKeyObject *key = newKey();
    const int status = ZkBuildIBEPublicKey(identity_, 255, nullptr, nullptr, nullptr, key);
    EXPECT_NE(status, 0);
    EXPECT_EQ(key->typeWord, 0u);
    ZkDestroyKeyObject(&key);
}

} // namespace
} // namespace ibe_pubkey_test
