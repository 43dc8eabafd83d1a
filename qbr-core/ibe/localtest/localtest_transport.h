// localtest_transport.h - the download operations of the local test
// transport (ZkTransportImplLocalTest, zk_localtest.h).  Each answers from
// the record read at set-up (ksinfo.h); none touches a network.
#pragma once

#include <cstdint>

#include "qbr-core/providers/transport/localtest/ksinfo.h"
#include "qbr-core/providers/transport/transport_layout.h"

// Fills district from the file's parameter text: form 2 the IETF text,
// any other the PKCS#7 text.  *resultFlags 0 until it succeeds, then
// 0x1001.  ZK_ERROR_UNKNOWN_DISTRICT for a district the file does not
// hold (an unqualified name that does not begin with the file's district
// name, no name, a qualified name other than the file's) or a text the
// file lacks; the parameter reader's status.
int LocalTestDownloadParameters(ZkTransportCtx *transport, ZkDistrictObject *district, std::uint32_t *resultFlags,
                                std::uint32_t form);

// The scheme choice of the identity (ZK_ERROR_UNSUPPORTED,
// ZK_ERROR_SCHEMA_UNSUPPORTED_BY_DIST, ZK_ERROR_ALG_UNSUPPORTED_BY_DIST,
// ZK_ERROR_INVALID_KEY_LENGTH, ZK_ERROR_DIST_UNSUPPORTED_ALG); then, with a
// certificate-request object and an empty certificate object, the signing
// certificate of the request (localtest_cert.h); then, with ibeKey, the IBE
// private key derived from the file's master secret of the scheme over the
// district's parameters (BF, BB type 1, BBX; the identity must hold its
// encoding: ZK_ERROR_INVALID_ID_OBJ otherwise).  ZK_ERROR_INVALID_PROVIDER_USE
// for a request without a certificate object or the reverse, or nothing
// asked; ZK_ERROR_INVALID_CERT_REQ_OBJ and ZK_ERROR_INVALID_CERT_OBJ for
// objects of another kind.  A certificate object that already holds a
// certificate is left as it is.  On failure the key is left empty and the
// certificate object as it was.
int LocalTestDownloadKeyAndCert(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                                ZkStorageCtx *storage, ZkObject *certRequest, ZkCertObject *cert,
                                ZkKeyObject *ibeKey, std::uint32_t reserved);

// The first keySize / 8 bytes of HMAC-SHA-256(master key of the
// algorithm, identity encoding), loaded into key with request->keyParam.
// ZK_ERROR_INVALID_ID_OBJ, ZK_ERROR_DIST_UNSUPPORTED_ALG (zk_localtest.h);
// ZK_ERROR_INVALID_PROVIDER_USE without a request naming a key parameter
// or without a key; the key parameter's status.  On failure the key is as
// it was; the HMAC output is wiped on every path.
int LocalTestDownloadSymmetricKey(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkSymKeyRequest *request,
                                  ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkKeyObject *key,
                                  std::uint32_t reserved);

// Installs the policy text into *policy when url equals the file's policy
// URL byte for byte (else ZK_ERROR_URL); *resultFlags 0, then 0x1001.  The
// policy parser's status leaves the policy as it was.
int LocalTestDownloadPolicy(ZkTransportCtx *transport, const char *url, ZkPolicyCtx **policy,
                            std::uint32_t *resultFlags);

// The master-key item and the key lengths (in bytes) allowed for a
// symmetric identity algorithm; false for an algorithm without one.
struct CorxLocalTestKeyRule {
    std::uint32_t item;
    std::uint32_t lengths[3]; // 0 ends the list
};
bool CorxLocalTestSymKeyRule(std::uint32_t algorithm, CorxLocalTestKeyRule *rule);
