// The IBE public key of an identity as a key parameter
// (CorxKeyParamIBEIdPublic): its refusals from a table (a get, another
// selector, no info, another encoding request, an info naming no identity,
// a key that holds a key, a key without a multiple-precision context), each
// leaving the key as it was; and, for each identity-based scheme over a
// model district of the recipient-info tests, the key it sets is the key
// ZkBuildIBEPublicKey builds for the same identity: the same kind, and the
// same identity read back through the scheme's public-key parameter.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ibe_pubkey_support.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/api/ibepubkey_param.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_selectors.h"
#include "recipinfo_support.h"
#include "support/data_file.h"

namespace keyproto_ibe_idpublic_test {
namespace {

using Bytes = std::vector<unsigned char>;

ZkKeyParam publicParamOf(ZkU32 typeWord) {
    switch (typeWord & ZK_KEY_KIND_MASK) {
    case 1: return ZkKeyParamBFType1IBEPublic;
    case 4: return ZkKeyParamBBType1IBEPublic;
    default: return ZkKeyParamBBXPublic;
    }
}

// The identity bytes the key's public view names.
Bytes identityOf(ZkKeyObject *key) {
    void *view = nullptr;
    if (ZkGetKeyParam(key, publicParamOf(key->typeWord), &view) != 0 || view == nullptr)
        return {};
    const ZkItem &id = static_cast<const ZkIBEPublicKeyInfo *>(view)->identity;
    return Bytes(id.data, id.data + id.len);
}

TEST(KeyParamIBEIdPublic, KeyOfEachSchemeIsTheBuiltKey) {
    using namespace qbr::test::ri;
    Env env;
    bool first = true;
    std::set<std::string> seen;
    for (const auto &line : qbr::test::readDataFile("pkcs7/recipinfo_schemes.txt")) {
        const auto &f = line.fields;
        // One district per scheme: the larger BBX sizes add time, not cases.
        if (!seen.insert(f[0]).second)
            continue;
        const Scheme s = scheme(f[0], f[1]);
        SCOPED_TRACE(s.name + " " + s.district);
        const Bytes identityDer = golden(f[2]);
        Identity viaParam = env.identity(identityDer);
        Identity viaBuild = env.identity(identityDer);
        ASSERT_NO_FATAL_FAILURE(ibepub::giveDistrictParams(env, s, viaParam.get()));
        ASSERT_NO_FATAL_FAILURE(ibepub::giveDistrictParams(env, s, viaBuild.get()));

        ZkKeyObject *set = nullptr;
        ZkKeyObject *built = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &set), 0);
        ASSERT_EQ(ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &built), 0);
        ibeobj::Key ownSet(set), ownBuilt(built);
        ZkIBEIdPublicKeyInfo info{viaParam.get(), ZK_ID_VERSION_DEFAULT, nullptr, nullptr, nullptr};
        ASSERT_EQ(ZkSetKeyParam(set, CorxKeyParamIBEIdPublic, &info), 0);
        ASSERT_EQ(ZkBuildIBEPublicKey(viaBuild.get(), 255, nullptr, nullptr, nullptr, built), 0);
        EXPECT_NE(set->typeWord, 0u);
        EXPECT_EQ(set->typeWord, built->typeWord);
        EXPECT_EQ(identityOf(set), identityDer);
        EXPECT_EQ(identityOf(set), identityOf(built));

        if (!first)
            continue;
        first = false;
        // The refusals, on the first scheme's identity: the key stays as
        // it was (empty, or the key it held).
        ZkKeyObject *empty = nullptr;
        ZkKeyObject *bare = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &empty), 0);
        ASSERT_EQ(ZkCreateKeyObject(env.ctx(), ZkKeyImplDefault, nullptr, &bare), 0);
        ibeobj::Key ownEmpty(empty), ownBare(bare);
        ZkIBEIdPublicKeyInfo request4{viaParam.get(), 4, nullptr, nullptr, nullptr};
        ZkIBEIdPublicKeyInfo noIdentity{reinterpret_cast<ZkIdentityObject *>(set), 255, nullptr, nullptr, nullptr};
        struct Refusal {
            const char *what;
            ZkKeyObject *key;
            void *info;
            ZkU32 selector;
            int status;
        } refusals[] = {
            {"a get", empty, &info, ZK_SEL_KEY_PARAM_GET, ZK_ERROR_GET_INFO_UNAVAILABLE},
            {"another selector", empty, &info, 999, ZK_ERROR_INVALID_TYPE},
            {"no info", empty, nullptr, ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"encoding request 4", empty, &request4, ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"no identity", empty, &noIdentity, ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"a key already held", set, &info, ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_SET},
            {"no multiple-precision context", bare, &info, ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_KEY_OBJ},
        };
        const ZkU32 heldType = set->typeWord;
        for (const Refusal &r : refusals) {
            SCOPED_TRACE(r.what);
            EXPECT_EQ(CorxKeyParamIBEIdPublic(r.key, r.info, r.selector), r.status);
            EXPECT_EQ(r.key->typeWord, r.key == set ? heldType : 0u);
        }
        EXPECT_EQ(identityOf(set), identityDer);
    }
    EXPECT_FALSE(first) << "no scheme was read";
}

} // namespace
} // namespace keyproto_ibe_idpublic_test
