// certdownload.h - the HTTPS transports' signing-certificate download: the
// PKCS#10 request of a new signing key sent to the identity's key server,
// and the <qx:cert> of its answer loaded into a certificate object.
#pragma once

#include <cstdint>

#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_cert.h"

// The DownloadKeyAndCert slot of the HTTPS transport.  certRequest (a
// certificate-request object holding a request) and cert come together;
// the identity must be encoded and know its district (with a qualified
// name and a key-server address).  The certificate object is emptied
// first and, on success, holds the certificate of the answer.
//
// ZK_ERROR_UNKNOWN_DISTRICT when the library context has network access
// off; ZK_ERROR_INVALID_PROVIDER_USE for a request without a certificate,
// a certificate without a request, or neither; ZK_ERROR_UNIMPLEMENTED when
// an IBE private key is asked for (this transport downloads none) or the
// server asks for browser activation; ZK_ERROR_INVALID_CERT_REQ_OBJ for a
// request object without a request; ZK_ERROR_INVALID_ID_OBJ for an identity
// without encoding or district; ZK_ERROR_INVALID_INPUT for a key-server
// address that is no host name or an answer without a certificate;
// ZK_ERROR_IDENTITY_MISMATCH for an answer naming another identity; the
// exchange's statuses.  The certificate object stays empty after a failure.
int CorxDefaultDownloadKeyAndCert(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                                  ZkStorageCtx *storage, ZkObject *certRequest, ZkCertObject *cert,
                                  ZkKeyObject *ibeKey, std::uint32_t reserved);
