// symkey_bench_support.h - what the symmetric-key benchmarks share: a
// library context with a multiple-precision context and a random object,
// and an application identity in a symmetric-only district held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/quiblumo.h"

namespace qbr::bench {

// Clones of the district's parameter object keep its kind.
inline int keepParamKind(ZkParameterObject *source, ZkParameterObject *clone) {
    clone->flags = source->flags;
    return 0;
}

// A library context with an OpenSSL multiple-precision context and an
// auto-seeded random object; nullptr when a step fails.
inline ZkLibCtx *makeSymKeyBenchContext() {
    ZkLibCtx *ctx = nullptr;
    if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) != 0)
        return nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    const bool ok = ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0 &&
                    ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp) == 0 &&
                    ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &random) == 0 &&
                    ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, random) == 0;
    ZkDestroyMpIntCtx(&mp);
    ZkDestroyRandomObject(&random);
    if (!ok)
        ZkDestroyLibCtx(&ctx);
    return ctx;
}

// An identity (commonName, application "payroll", 2026-01-01, algorithm,
// 128-bit key) in district qualifiedName, whose parameters are of paramKind
// and which names the e-mail and application schemas; a keyServer host,
// when not empty, is the district's key-server extension.  False when a
// step fails (*identity may then hold a half-made identity the caller
// destroys).
inline bool makeSymKeyBenchIdentity(ZkLibCtx *ctx, const char *qualifiedName, std::uint32_t paramKind,
                                    ZkU32 algorithm, const char *commonName, const std::string &keyServer,
                                    ZkIdentityObject **identity) {
    ZkDistrictObject *district = nullptr;
    ZkParameterObject *params = nullptr;
    bool ok = ZkCreateDistrictObject(ctx, ZkDistrictImplMpCtx, nullptr, &district) == 0 &&
              ZkSetDistrictParam(district, ZkDistrictParamQualifiedName, const_cast<char *>(qualifiedName)) == 0 &&
              ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, nullptr, &params) == 0;
    if (ok) {
        params->flags = ZK_PARAMETER_HELD_IN_OBJECT | paramKind;
        params->cloneData = keepParamKind;
        const ZkItem schemas[] = {
            {const_cast<unsigned char *>(qbr::oid::kSchemaEmail.data()), ZkU32(qbr::oid::kSchemaEmail.size())},
            {const_cast<unsigned char *>(qbr::oid::kSchemaAppId.data()), ZkU32(qbr::oid::kSchemaAppId.size())}};
        ok = CorxDistrictAdoptParamObject(district, &params) == 0 &&
             CorxDistrictSetKeySchemas(district, schemas, 2) == 0;
    }
    if (ok && !keyServer.empty()) {
        std::vector<unsigned char> value{0x0C, static_cast<unsigned char>(keyServer.size())};
        value.insert(value.end(), keyServer.begin(), keyServer.end());
        ok = CorxDistrictAddExtension(district, qbr::oid::kDistrictExtKeyServer.data(),
                                      ZkU32(qbr::oid::kDistrictExtKeyServer.size()), 0, value.data(),
                                      ZkU32(value.size())) == 0;
    }
    if (ok) {
        ZkAppIdInfo app{};
        app.commonName = commonName;
        app.time = ZkTime{2026, 1, 1, 0, 0, 0};
        app.application = "payroll";
        app.algorithm = algorithm;
        app.keySize = 128;
        ok = ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, identity) == 0 &&
             ZkSetIdentityParam(*identity, ZkIdentityParamAppId, &app) == 0 &&
             ZkSetIdentityParam(*identity, ZkIdentityParamDistrict, district) == 0;
    }
    ZkDestroyParameterObject(&params);
    ZkDestroyDistrictObject(&district);
    return ok;
}

} // namespace qbr::bench
