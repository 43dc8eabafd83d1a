// qj_aes.cpp - the AES workers of QjProtect and QjAccess: the mode of the
// object, then the Lumo object call (which rebuilds an object 60 seconds
// old first), with a short output buffer reported as 1606.
#include "c/src/aes/aes_object_record.h"
#include "c/src/qjapi/qj_internal.h"
#include "quiblumo/qj_error_codes.h"

namespace {

constexpr char kSource[] = "c/src/qjapi/qj_aes";

} // namespace

int qj_AESProtect(QxAESObject *aes, QjProtectParams_v1 *params) {
    const qbr::ErrorSite err(qx::toolkitOfObject(aes), nullptr, kSource, "qj_AESProtect");
    // The mode is tested before the object call, so a refused object is not refreshed and
    // params->ciphertextLen keeps the value it had.
    if (aes->mode != QX_AES_MODE_PROTECT)
        return err.raise(QJ_ERROR_INVALID_AES_MODE, __LINE__,
                         "An AES object created for access operations cannot be used for a protect operation.");
    // Zero is what the caller sees as the length when the object call fails without setting one.
    ZkU32 length = 0;
    const int status = QxAESObjectProtect(aes, params->plaintext, params->plaintextLen, params->ciphertext,
                                          params->ciphertextBufferSize, &length);
    // The length is stored before the status is examined, because a short buffer must still report
    // the size needed: if 48 bytes are needed and 32 are offered, the caller gets 1606 with
    // ciphertextLen 48 and can retry.
    params->ciphertextLen = length;
    if (status == QJ_ERROR_BUFFER_TOO_SMALL)
        return err.raise(QJ_ERROR_INSUFFICIENT_BUFFER_SIZE, __LINE__, "Insufficient buffer size for ciphertext.");
    return err.pass(status, __LINE__);
}

int qj_AESAccess(QxAESObject *aes, QjAccessParams_v1 *params) {
    const qbr::ErrorSite err(qx::toolkitOfObject(aes), nullptr, kSource, "qj_AESAccess");
    if (aes->mode != QX_AES_MODE_ACCESS)
        return err.raise(QJ_ERROR_INVALID_AES_MODE, __LINE__,
                         "An AES object created for protect operations cannot be used for an access operation.");
    ZkU32 length = 0;
    const int status = QxAESObjectAccess(aes, params->ciphertext, params->ciphertextLen, params->plaintext,
                                         params->plaintextBufferSize, &length);
    // As in qj_AESProtect, the length is handed back on failure too, so a caller told that the
    // plaintext buffer is short can size the next one from plaintextLen.
    params->plaintextLen = length;
    if (status == QJ_ERROR_BUFFER_TOO_SMALL)
        return err.raise(QJ_ERROR_INSUFFICIENT_BUFFER_SIZE, __LINE__, "Insufficient buffer size for plaintext.");
    return err.pass(status, __LINE__);
}
