// identity_fixture.h - a library context with a multiple-precision context
// for identity tests, and the small steps they share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_identity.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace qbr::test {

// Owns an identity and destroys it at scope end.
struct IdentityHandle {
    ZkIdentityObject *id = nullptr;
    IdentityHandle() = default;
    IdentityHandle(const IdentityHandle &) = delete;
    IdentityHandle &operator=(const IdentityHandle &) = delete;
    ~IdentityHandle() { ZkDestroyIdentityObject(&id); }
};

struct DistrictHandle {
    ZkDistrictObject *district = nullptr;
    DistrictHandle() = default;
    DistrictHandle(const DistrictHandle &) = delete;
    DistrictHandle &operator=(const DistrictHandle &) = delete;
    ~DistrictHandle() { ZkDestroyDistrictObject(&district); }
};

class IdentityContext {
public:
    explicit IdentityContext(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {
        ZkMpIntCtx *mp = nullptr;
        if (ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp) != 0 ||
            ZkSetLibCtxParam(tc_.ctx(), ZkLibCtxParamMpCtx, mp) != 0)
            ADD_FAILURE() << "no multiple-precision context";
        ZkDestroyMpIntCtx(&mp); // the library context holds its own reference
    }
    ZkLibCtx *ctx() const { return tc_.ctx(); }
    const TestContext &tc() const { return tc_; }

    // A fresh empty identity (ZkIdentityImplBasic).
    int create(IdentityHandle &h) const { return ZkCreateIdentityObject(ctx(), ZkIdentityImplBasic, nullptr, &h.id); }

    // A district named by a qualified name.
    int district(DistrictHandle &h, const char *qualified) const {
        int status = ZkCreateDistrictObject(ctx(), ZkDistrictImplMpCtx, nullptr, &h.district);
        if (status == 0)
            status = ZkSetDistrictParam(h.district, ZkDistrictParamQualifiedName, const_cast<char *>(qualified));
        return status;
    }

    // An e-mail identity (default validity settings) with its district.
    int email(IdentityHandle &h, const char *address, const ZkTime &time, const char *qualified) const {
        int status = create(h);
        ZkEmailInfo info{address, time};
        if (status == 0)
            status = ZkSetIdentityParam(h.id, ZkIdentityParam822Email, &info);
        if (status == 0 && qualified != nullptr) {
            DistrictHandle d;
            status = district(d, qualified);
            if (status == 0)
                status = ZkSetIdentityParam(h.id, ZkIdentityParamDistrict, d.district);
        }
        return status;
    }

    int app(IdentityHandle &h, const ZkAppIdInfo &info) const {
        int status = create(h);
        if (status == 0)
            status = ZkSetIdentityParam(h.id, ZkIdentityParamAppId, const_cast<ZkAppIdInfo *>(&info));
        return status;
    }

private:
    TestContext tc_;
};

// ZkEncodeIdentity into a vector: the length query first, then the bytes.
inline int encodeIdentity(ZkIdentityObject *id, ZkU32 flags, std::vector<unsigned char> &der) {
    ZkU32 length = 0;
    int status = ZkEncodeIdentity(id, flags, nullptr, nullptr, nullptr, nullptr, 0, &length);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    der.assign(length, 0);
    status = ZkEncodeIdentity(id, flags, nullptr, nullptr, nullptr, der.data(), length, &length);
    der.resize(length);
    return status;
}

// The library's two decoders, e-mail first.
inline std::vector<ZkIdentitySchemaDecode> bothDecoders() {
    return {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
}

// "YYYYMMDDHHMMSSZ" into a ZkTime (no checks: test data).
inline ZkTime timeOf(const std::string &text) {
    ZkTime t{};
    t.year = std::stoi(text.substr(0, 4));
    t.month = std::stoi(text.substr(4, 2));
    t.day = std::stoi(text.substr(6, 2));
    t.hour = std::stoi(text.substr(8, 2));
    t.minute = std::stoi(text.substr(10, 2));
    t.second = std::stoi(text.substr(12, 2));
    return t;
}

inline bool sameTime(const ZkTime &a, const ZkTime &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

} // namespace qbr::test
