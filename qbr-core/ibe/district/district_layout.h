// district_layout.h - the district object's layout, for the district code
// and for the readers that fill a district (district_fill.h).
//
// Every block a district owns comes from its library context's memory table.
// Texts are kept NUL-terminated, their ZkItem length not counting the NUL.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/object_header.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_time.h"

// A usage-specific parameter set: the usage identifier's octets and the
// parameter object (one reference owned by the district).
struct CorxDistrictNamedSet {
    ZkItem identifier;
    ZkParameterObject *params;
};

struct ZkDistrictObject {
    CorxObjectHeader header;
    ZkDistrictImpl impl;
    void *implInfo;                   // what the implementation keeps for cloning
    ZkItem domainName;                // the unqualified name
    ZkItem qualifiedName;             // domain#serial
    std::uint32_t symmetric;          // 1: an identity of the district uses a symmetric algorithm
    ZkDistrictSerialNumber serialFull; // computed on first get; 0 = not yet
    std::uint32_t serial;             // computed on first get; 0 = not yet
    std::uint32_t domainDerived;      // 1: the domain name came from a qualified name given first
    ZkTime validityStart;
    ZkTime validityEnd;
    ZkDistrictExtensionList extensions;
    char *keyServer;                  // cached key-server text
    char *jktServer;                  // cached JKT-server text
    std::uint32_t jkwVersion;         // kJkwVersionUnread until read, then 1 to 3
    std::uint32_t ibeSchemes;         // 0 until computed
    ZkDistrictOidList keySchemas;
    void *authTokens;                 // the district's authentication tokens (none kept yet)
    ZkMpIntCtx *mpCtx;                // held reference
    ZkDSAParamsInfo *dsaParams;   // one block: the record, then p, q and g
    ZkParameterObject *currentParams; // one of paramObjects (no reference of its own), or NULL
    ZkParameterObject **paramObjects; // each holds one reference owned by the district
    std::uint32_t paramCount;
    std::uint32_t namedCount;
    CorxDistrictNamedSet *namedSets;
    ZkDistrictCertList trustedCerts;  // DER of each certificate
    char *url;
    ZkItem paramsText;
    std::uint32_t fromEmailDomain;    // 1: the names were worked out from an identity's e-mail domain, which
                                      // is outside data: no credentials go to its key server.  Kept by clone,
                                      // dropped with the names.
    std::uint32_t readOutsideValidity; // 1 while a name lookup reads current-district records: a stored name
                                       // whose validity does not take in now is handed over with that
                                       // validity, for the lookup to judge (a fallback when the server cannot
                                       // be reached).  Never cloned.
};

static_assert(qbr::hasObjectLayout<ZkDistrictObject>());

namespace qbr::district {

inline constexpr std::uint32_t kJkwVersionUnread = 0x8000u;

// Parameter kinds (the low byte of a parameter object's flags word) of the
// symmetric parameter sets.
inline constexpr std::uint32_t kParamKindAesCbc = 65;
inline constexpr std::uint32_t kParamKindTripleDesCbc = 66;
inline constexpr std::uint32_t kParamKindFpe = 67;
inline constexpr std::uint32_t kParamKindRuxKdf = 68;
inline constexpr std::uint32_t kParamKindDukptBdk = 69;

inline bool isDistrict(const ZkObject *object) { return isKind(object, ObjectKind::District); }

inline ZkLibCtx *ctxOf(const ZkDistrictObject *district) { return district->header.libCtx; }

} // namespace qbr::district
