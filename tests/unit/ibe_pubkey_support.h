// ibe_pubkey_support.h - identities whose district holds the public
// parameters of a model district (recipinfo_support.h), so that their IBE
// public key is built without a key server.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/identity/identity.h"
#include "recipinfo_support.h"

namespace ibepub {

// The district's public parameters only, as a key server publishes them.
inline ZkParameterObject *publicParams(const qbr::test::ri::Env &env, const qbr::test::ri::Scheme &s, std::uint32_t *alg) {
    ZkParameterObject *made = nullptr;
    if (ZkCreateParameterObject(env.ctx(), ZkParameterImplMpCtx, env.mp(), &made) != 0)
        return nullptr;
    int status = 0;
    if (s.name == "bf" || s.name == "bf256") {
        ibederive::BfDistrict d = ibederive::bfDistrict(s.district);
        ZkBFType1IBEParamsInfo info = d.info();
        status = ZkSetParameterParam(made, ZkParameterParamBFType1IBEParams, &info);
        *alg = 1;
    } else if (s.name == "bb") {
        ibederive::BbDistrict d = ibederive::bbDistrict(s.district);
        ZkBBType1IBEParamsInfo info = d.info();
        status = ZkSetParameterParam(made, ZkParameterParamBBParamsNoCheck, &info);
        *alg = 2;
    } else {
        const ibederive::BbxDistrict &d = ibederive::bbxDistrict(std::stoi(s.district));
        ZkBBXParamsInfo info = d.info();
        status = ZkSetParameterParam(made, ZkParameterParamBBXParams, &info);
        *alg = 3;
    }
    if (status != 0)
        ZkDestroyParameterObject(&made);
    return made;
}

// Gives the identity's district the scheme's public parameters and makes
// the identity name that scheme and the parameters' size.
inline void giveDistrictParams(const qbr::test::ri::Env &env, const qbr::test::ri::Scheme &s, ZkIdentityObject *identity) {
    ASSERT_NE(identity->district, nullptr);
    std::uint32_t alg = 0;
    ZkParameterObject *params = publicParams(env, s, &alg);
    ASSERT_NE(params, nullptr);
    CorxDistrictReleaseParamObjects(identity->district);
    ASSERT_EQ(CorxDistrictAdoptParamObject(identity->district, &params), 0);
    identity->algorithm = alg;
    for (std::uint32_t bits : {0u, 1024u, 2048u, 3072u, 7680u, 15360u}) {
        identity->keySize = bits;
        ZkParameterObject *found = nullptr;
        if (CorxGetIdAlgParams(identity, &found) == 0 && found != nullptr)
            return;
    }
    FAIL() << "no parameter size fits";
}

} // namespace ibepub
