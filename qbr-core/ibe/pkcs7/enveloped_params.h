// enveloped_params.h - the EnvelopedData sides of the parameters it shares
// with EncryptedData (content cipher, given key, recipient index); the
// exported parameter functions pass enveloped objects to these.
#pragma once

#include "qbr-core/ibe/pkcs7/enveloped.h"

namespace qbr::p7 {

int envParamCipher(const char *function, ZkPkcs7Object *object, void *info, ZkU32 selector, ContentCipherId id);
int envParamSpecifiedSymKey(const char *function, ZkPkcs7Object *object, void *info, ZkU32 selector);
int envParamRecipientIndex(const char *function, ZkPkcs7Object *object, void *info, ZkU32 selector);

} // namespace qbr::p7
