// district_from_cert.h - the district of a certificate's signer.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/district/district_layout.h"
#include "quiblumo/zk_object.h"

// What CorxDistrictObjectFromCert reports of a signer's certificate; the
// pointers point into the certificate or the district.
struct ZkCertIdentityInfo {
    const char *subjectCommonName;
    std::uint32_t subjectCommonNameLength;
    const char *subjectDomain; // after the first '@' of the subject's common name
    std::uint32_t subjectDomainLength;
    const char *encodedCommonName; // the identity's lower-cased common name inside its encoding
    std::uint32_t encodedCommonNameLength;
    const char *issuerCommonName;
    std::uint32_t issuerCommonNameLength;
    const char *qualifiedName; // the district's
    std::uint32_t qualifiedNameLength;
    std::uint32_t state; // 772 while the district's parameters are being obtained, 0 afterwards
};

// The district of a signer: from the encoded identity the certificate
// carries (decoded with the given schema decoders, else the library
// context's), with its parameters obtained (ZkObtainIBEParams with the
// three contexts).  *info is zeroed first, then filled as the steps go:
// the names point into the certificate; state is
// ZK_VFY_FAIL_REASON_DIST_UNAVAILABLE while the parameters are obtained
// (and stays so when that fails), 0 afterwards, with the qualified name
// pointing into the district handed out in *district (the caller destroys
// it).  ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_CERT_OBJ,
// ZK_ERROR_UNKNOWN_DISTRICT for a certificate without an identity or whose
// identity's common name is not in its encoding, ZK_ERROR_NO_SCHEMA_DECODERS,
// the decoder's and the parameter download's failures; *district stays
// NULL after a failure.
int CorxDistrictObjectFromCert(ZkLibCtx *ctx, ZkObject *certificate, ZkObject *policy, ZkObject *storage,
                               ZkObject *transport, void *schemaDecoders, std::uint32_t decoderCount,
                               ZkCertIdentityInfo *info, ZkDistrictObject **district);
