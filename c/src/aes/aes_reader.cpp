// aes_reader.cpp - the EncryptedData reader and writer of the Lumo AES
// calls and the read of one message: stop at the identity, check its
// district, obtain its key, decrypt.
#include <openssl/crypto.h>

#include "c/src/aes/aes_internal.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_status.h"

namespace {

// What the reader may meet: the digests of the identity-bound
// identifiers, the six identity-bound ciphers and AES-192-CBC.
ZkDerCoder readerCoders[] = {ZkDerCoderSHA1,          ZkDerCoderSHA256,        ZkDerCoderIBSEAES128EMES,
                             ZkDerCoderIBSEAES192EMES, ZkDerCoderIBSEAES256EMES, ZkDerCoderIBSEAES128CBC,
                             ZkDerCoderIBSEAES192CBC,  ZkDerCoderIBSEAES256CBC,  ZkDerCoderPkcs7AES192CBC};
ZkIdentitySchemaDecode readerDecoders[] = {ZkIdentitySchemaDecodeAppId, ZkIdentitySchemaDecode822Email};

} // namespace

namespace qx::aes {

int createReader(QjLibCtx *libCtx, ZkPkcs7Object **reader, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    // The counts 9 and 2 are the lengths of readerCoders and readerDecoders and change together
    // with them: too high a count reads past the end, too low a count hides the last entries.
    ZkPkcs7ReadInfo info{readerCoders, 9, readerDecoders, 2, nullptr};
    const int status = ZkCreatePkcs7Object(ctx, ZkPkcs7ImplReadEncryptedData, &info, reader);
    return logPass(ctx, status, function, __LINE__, status != 0 ? kCreatePkcs7 : nullptr);
}

// The object stays in a local holder until its parameter is set, so a failure leaves *writer as it
// was. On success release() passes ownership to the caller.
int createWriter(QjLibCtx *libCtx, ZkIdentityObject *identity, const unsigned char *vector, ZkPkcs7Object **writer,
                 const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    Pkcs7Holder made;
    int status = ZkCreatePkcs7Object(ctx, ZkPkcs7ImplWriteEncryptedData, nullptr, &made.p);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, kCreatePkcs7);
    ZkPkcs7EncSymFromIdInfo info{identity, vector, vector != nullptr ? kVectorLength : 0, nullptr, 0};
    status = ZkSetPkcs7Param(made.p, ZkPkcs7ParamEncSymFromId, &info);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, kSetParam);
    *writer = made.release();
    return 0;
}

int readToRecipient(QjLibCtx *libCtx, ZkPkcs7Object *reader, const unsigned char *input, ZkU32 inputLen,
                    ZkU32 *consumed, const char *function) {
    ZkU32 written = 0;
    *consumed = 0;
    // With a null output of size 0 this pass is meant to stop at the recipient, so the status
    // asking for one is the success here. Plain 0 is refused like any other status, and so is a
    // consumed count above inputLen, because accessOne subtracts it from the unsigned inputLen.
    const int status = ZkPkcs7ReadFinal(reader, input, inputLen, consumed, nullptr, 0, &written);
    if (status != ZK_ERROR_CHOOSE_RECIPIENT || written != 0 || *consumed > inputLen)
        return logNew(toolkitOf(libCtx), QJ_ERROR_GENERAL, function, __LINE__, kNotOurs);
    return 0;
}

int accessOne(QjLibCtx *libCtx, ZkPkcs7Object *reader, ZkIdentityObject *callerIdentity, ZkTransportCtx *transport,
              const unsigned char *input, ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen,
              const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    *outputLen = 0;
    ZkU32 consumed = 0;
    if (int s = readToRecipient(libCtx, reader, input, inputLen, &consumed, function); s != 0)
        return s;
    void *messageIdentity = nullptr;
    int status = ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientIdentity, &messageIdentity);
    if (status != 0 || messageIdentity == nullptr)
        return logNew(ctx, QJ_ERROR_GENERAL, function, __LINE__, kNotOurs);
    // Runs before the reader is given the transport below, so a message that fails the check ends
    // here without it.
    status = checkDistrict(libCtx, static_cast<ZkIdentityObject *>(messageIdentity), callerIdentity, function);
    if (status != 0)
        return status;
    ZkPkcs7RecipientIndexInfo index{0, nullptr, nullptr, transport};
    status = ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipientIndex, &index);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, kSetParam);
    ZkU32 used = 0;
    // Resumes where the first pass stopped: with 300 input bytes and 120 consumed, this call gets
    // 180 bytes from offset 120.
    status = ZkPkcs7ReadFinal(reader, input + consumed, inputLen - consumed, &used, output, outputSize, outputLen);
    if (status == 0)
        return 0;
    // Bytes decrypted before the padding failed are no plaintext anyone
    // may see.
    if (output != nullptr && outputSize != 0)
        OPENSSL_cleanse(output, outputSize);
    // Returns after the wipe but before *outputLen is zeroed, so the caller still gets the length
    // reported by the read and can retry with a larger buffer. Nothing is recorded for this
    // status.
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    *outputLen = 0;
    return logPass(ctx, status, function, __LINE__, nullptr);
}

} // namespace qx::aes
