// aes_onecall.h - the set-up of one-call and list forms: the identity,
// transport and PKCS #7 object of one call, and the steps each item runs.
#pragma once

#include "c/src/aes/aes_internal.h"

namespace qx::aes {

struct CallBinding {
    IdentityHolder identity;
    TransportHolder transport;
    Pkcs7Holder pkcs7;
};

// Protect set-up: the algorithm checks, identity, transport, writer with
// the vector, data length.  Failures recorded under function.
int bindProtect(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
                const unsigned char *iv, ZkU32 dataLength, CallBinding &binding, const char *function);

// One message: WriteInit with transport, WriteFinal over the whole input.
// 22 with the needed length is not recorded.
int protectOne(QjLibCtx *libCtx, ZkPkcs7Object *writer, ZkTransportCtx *transport, const unsigned char *input,
               ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, const char *function);

// Access set-up: the algorithm check, identity, transport, reader.
int bindAccess(QjLibCtx *libCtx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
               CallBinding &binding, const char *function);

// ZkPkcs7ReadInit, its failure recorded under function.
int startRead(QjLibCtx *libCtx, ZkPkcs7Object *reader, const char *function);

} // namespace qx::aes
