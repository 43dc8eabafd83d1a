// localtest_cert.h - the signing certificates the local test transport
// issues: a PKCS#10 request of a DSA or ECDSA key certified under the
// certificate authority of the information file (item 28), signed with the
// file's signing ECDSA key, else its signing DSA key.
#pragma once

#include "qbr-core/ibe/cert/p10request.h"
#include "qbr-core/providers/transport/localtest/ksinfo.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_cert.h"

// Checks the request's signature and sets into cert a new X.509 version 3
// certificate (RFC 5280) of the request's public key:
//   subject   one common name, the identity's lower-cased text (UTF-8);
//   issuer    the subject of the authority's certificate;
//   validity  the identity's time to seven days later, as UTCTime;
//   serial    the current time in seconds;
//   extensions {arc}.3.1 (not critical: a UTF8String of the Base64 of the
//             identity encoding) and key usage (critical: digital signature);
//   signature ECDSA with SHA-1 under the signing ECDSA key when the file has
//             one, else DSA with SHA-1 under the signing DSA key.
// ZK_ERROR_CERT_REQUEST for a request that does not verify;
// ZK_ERROR_INVALID_ID_OBJ for an identity without encoding, text or time;
// ZK_ERROR_INVALID_INPUT for an authority certificate that does not decode,
// a file without signing keys, or a certificate OpenSSL does not build or
// sign; ZK_ERROR_INVALID_KEY_OBJ when the subject or the public key cannot
// be set; ZK_ERROR_MEMORY; the certificate object's status.  cert is left as
// it was on failure.
int CorxLocalTestIssueCertificate(ZkTransportCtx *transport, const ZkLocalTestCtx *record,
                                  ZkIdentityObject *identity, ZkCertRequestObject *request, ZkCertObject *cert);
