// partner_cert.cpp - a signing key's partner certificate loaded into a
// certificate object of its own.
#include "qbr-core/ibe/cert/partner_cert.h"

#include "qbr-core/ibe/cert/x509der.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_ecdsa.h"

int CorxLoadPartnerCert(ZkKeyObject *key, ZkCertObject *cert) {
    void *partner = nullptr;
    if (int status = ZkGetKeyParam(key, ZkKeyParamPartnerCert, &partner); status != 0)
        return status;
    const ZkItem &der = static_cast<const ZkCertObject *>(partner)->der;
    ZkDerCoder coders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderECDSAPublicKey};
    ZkCertDerInfo info{coders, 2, der.data, der.len};
    return ZkSetCertParam(cert, ZkCertParamX509Der, &info);
}
