// certdownload.h - the HTTPS transports' signing-certificate download: the
// PKCS#10 request of a new signing key sent to the identity's key server,
// and the <qx:cert> of its answer loaded into a certificate object.
#pragma once

#include <cstdint>

#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_cert.h"

// The DownloadKeyAndCert slot of the HTTPS transport: one key request to
// the identity's key server for a signing certificate (certRequest, a
// certificate-request object holding a request, and cert come together),
// an IBE private key (ibeKey, a key object with a multiple-precision
// context), or both.  The identity must be encoded and know its district
// (with a qualified name, a key-server address and, for a private key, the
// public parameters of its scheme: BF for an e-mail identity, else its
// algorithm and key size).  The objects asked for are emptied first; on
// success cert holds the answer's certificate and ibeKey the answer's
// private key (qx:privateKey) over the district's parameters, with the
// answer's message as its text.
//
// ZK_ERROR_UNKNOWN_DISTRICT when the library context has network access
// off; ZK_ERROR_INVALID_PROVIDER_USE for a request without a certificate,
// a certificate without a request, or nothing asked for;
// ZK_ERROR_INVALID_KEY_OBJ for an IBE key that is no key object or has no
// multiple-precision context; ZK_ERROR_UNIMPLEMENTED when the server asks
// for browser activation or sends an encrypted private key;
// ZK_ERROR_INVALID_CERT_REQ_OBJ for a request object without a request;
// ZK_ERROR_INVALID_ID_OBJ for an identity without encoding or district;
// ZK_ERROR_ALG_UNSUPPORTED_BY_DIST (or the district's failure) when the
// district has no parameters of the identity's IBE scheme;
// ZK_ERROR_INVALID_INPUT for a key-server address that is no host name or
// an answer without the certificate or key asked for; ZK_ERROR_IDENTITY_MISMATCH
// for an answer naming another identity; CorxSetPrivateKeyObject's
// failures for a key portion that does not read; the exchange's statuses.
// After a failure the certificate and the key hold nothing.
int CorxDefaultDownloadKeyAndCert(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                                  ZkStorageCtx *storage, ZkObject *certRequest, ZkCertObject *cert,
                                  ZkKeyObject *ibeKey, std::uint32_t reserved);
