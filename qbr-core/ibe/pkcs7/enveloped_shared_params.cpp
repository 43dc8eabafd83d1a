// enveloped_shared_params.cpp - the parameters EnvelopedData shares with
// EncryptedData, for EnvelopedData objects.
#include "qbr-core/ibe/pkcs7/enveloped_params.h"

using namespace qbr::p7;

// Each exported parameter function forwards its object, info and selector unchanged to a shared
// helper, together with its own exported name, and the two AES entries use the same helper and
// differ only in the content cipher id they pass.
extern "C" ZK_EXPORT int ZkPkcs7ParamEnvAES128CBC(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return envParamCipher("ZkPkcs7ParamEnvAES128CBC", object, info, selector, ContentCipherId::Aes128);
}

extern "C" ZK_EXPORT int ZkPkcs7ParamEnvAES256CBC(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return envParamCipher("ZkPkcs7ParamEnvAES256CBC", object, info, selector, ContentCipherId::Aes256);
}

extern "C" ZK_EXPORT int ZkPkcs7ParamSpecifiedSymKey(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return envParamSpecifiedSymKey("ZkPkcs7ParamSpecifiedSymKey", object, info, selector);
}

extern "C" ZK_EXPORT int ZkPkcs7ParamRecipientIndex(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return envParamRecipientIndex("ZkPkcs7ParamRecipientIndex", object, info, selector);
}
