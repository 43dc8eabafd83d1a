// getdsaparams.cpp - the DSA domain parameters of an identity's district.
#include "qbr-core/ibe/district/getdsaparams.h"

#include <array>
#include <cstddef>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/object_header.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/ibe/district/getdsaparams.cpp";

constexpr unsigned char hexDigit(char c) {
    return static_cast<unsigned char>(c <= '9' ? c - '0' : c - 'a' + 10);
}

// Big-endian octets of a lower-case hexadecimal text of 2 * N digits.
template <std::size_t N>
constexpr std::array<unsigned char, N> fromHex(const char (&text)[2 * N + 1]) {
    std::array<unsigned char, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = static_cast<unsigned char>(hexDigit(text[2 * i]) << 4 | hexDigit(text[2 * i + 1]));
    return out;
}

constexpr auto kP = fromHex<128>(
    "f4f1a89550ac56412587c9274baba8c170d7a9cf405794ae1964673989666af5"
    "ea11b81abc2deedf92c4e95c7096b8ff4f90e9936f4ef92fc9d7ddcbd497b0e7"
    "e866d26a6a075a5f932342d3b47c5db2acfc713dc0be97207f63556d6a1cb8e8"
    "62938c630daec181daa11399bdb9198452aa65590518e16e3743ccfac6682ddf");
constexpr auto kQ = fromHex<20>("ebf763956754087f63dfe76612b5f405ce0b2997");
constexpr auto kG = fromHex<128>(
    "e785713c1ec4e65f655a30d822650c0e06dc94037b361a79b38839c22b8e11bb"
    "c8531c1d3ebc8a2587bd66bae9bbef34df7de56f66dbfcbe9a4c95486c7ae17f"
    "71c38f208cba550f80246d6deccd59f18a1e196bacc5ad255c28b216dd7315fe"
    "626e2f2fc47775bce03dad4b49030f51aba70299602873d371d83224e8e5aaf3");

ZkItem itemOf(const unsigned char *data, std::size_t size) {
    return ZkItem{const_cast<unsigned char *>(data), static_cast<ZkU32>(size)};
}

}  // namespace

const ZkDSAParamsInfo &CorxBuiltinDsaParams() {
    static const ZkDSAParamsInfo builtin{itemOf(kP.data(), kP.size()), itemOf(kQ.data(), kQ.size()),
                                         itemOf(kG.data(), kG.size())};
    return builtin;
}

int CorxGetDsaParamsCreate(ZkIdentityObject *identity, ZkDistrictObject *district, ZkMpIntCtx *mpCtx,
                           ZkU32 *source, ZkParameterObject **params) {
    const auto *districtObject = reinterpret_cast<const ZkObject *>(district);
    const auto *identityObject = reinterpret_cast<const ZkObject *>(identity);
    return qbr::Entry(kSource, "CorxGetDsaParamsCreate")
        .clear(source)
        .clear(params)
        .notNull(source, params)
        .check(district == nullptr || qbr::isKind(districtObject, qbr::ObjectKind::District),
               ZK_ERROR_INVALID_DIST_OBJ)
        .check(district != nullptr || identity != nullptr, ZK_ERROR_NULL_ARG)
        .check(identity == nullptr || qbr::isKind(identityObject, qbr::ObjectKind::Identity),
               ZK_ERROR_INVALID_ID_OBJ)
        .recordAgainst(identityObject, qbr::ObjectKind::Identity)
        .recordAgainst(districtObject, qbr::ObjectKind::District)
        .run([&](qbr::ErrorSite &err) {
            ZkLibCtx *ctx = district != nullptr ? qbr::header(const_cast<ZkObject *>(districtObject))->libCtx
                                                : qbr::header(const_cast<ZkObject *>(identityObject))->libCtx;
            ZkDistrictObject *consulted = district;
            if (consulted == nullptr) {
                void *found = nullptr;
                const int status = ZkIdentityParamDistrict(identity, &found, ZK_SEL_IDENTITY_PARAM_GET);
                if (status != 0 && status != ZK_ERROR_GET_INFO_UNAVAILABLE)
                    return err.pass(status, __LINE__);
                consulted = static_cast<ZkDistrictObject *>(found);
            }
            const bool fromDistrict = consulted != nullptr && consulted->dsaParams != nullptr;
            ZkDSAParamsInfo info = fromDistrict ? *consulted->dsaParams : CorxBuiltinDsaParams();

            ZkParameterObject *made = nullptr;
            if (int status = ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mpCtx, &made); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ZkSetParameterParam(made, ZkParameterParamDSAParams, &info); status != 0) {
                ZkDestroyParameterObject(&made);
                return err.pass(status, __LINE__);
            }
            *params = made;
            *source = fromDistrict ? kDsaParamsFromDistrict : kDsaParamsBuiltin;
            return 0;
        });
}
