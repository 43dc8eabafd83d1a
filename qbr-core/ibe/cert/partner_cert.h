// partner_cert.h - the certificate a signing key holds as its partner (the
// key read from a key store's key-and-certificate entry), as a
// certificate object of its own.
#pragma once

#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_key.h"

// Loads the DER of key's partner certificate into cert, whose DSA or ECDSA
// public key is decoded with it.  0, or the status of reading the partner
// (ZkGetKeyParam) or of setting cert (ZkSetCertParam; cert is then as that
// call leaves it).
int CorxLoadPartnerCert(ZkKeyObject *key, ZkCertObject *cert);
