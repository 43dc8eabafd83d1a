/*
 * qx_aes_class.hpp - QX::AES, a long-lived Lumo AES object (QxAESObject,
 * qx_aes.h) as a C++ object: made once for an identity, an algorithm and
 * credentials, then protecting or accessing any number of byte strings as
 * PKCS #7 EncryptedData messages.
 *
 * Failures throw QX::Exception (qx_exception.hpp) with the Lumo status.
 * A text argument of a constructor holding a NUL character throws 17
 * (QJ_ERROR_INVALID_INPUT) before any Lumo call: the Lumo API would read
 * it cut short (another identity, another secret) and no object is made.
 * Outputs are sized as QX::LibraryContext does: a first buffer, one retry
 * at the reported length + 1 after status 22, no third call.
 *
 * Ownership: the object owns its Lumo object and destroys it; it is not
 * copied.  The QX::LibraryContext it was made from must outlive it.
 *
 * Threads: no lock; one thread at a time uses an object.  Separate objects
 * on one context run in parallel.
 */
#ifndef QUIBLUMO_QX_AES_CLASS_HPP
#define QUIBLUMO_QX_AES_CLASS_HPP

#include <string>

#include "qx_class_export.hpp"
#include "qx_data.hpp"
#include "qx_exception.hpp"
#include "qx_library_context.hpp"

namespace QX {

class QX_CLASS_EXPORT AES {
public:
    /*
     * qxAuth_BuildAESObject with the context's handle, the identity, the
     * record {sharedSecret, userName, password, authMethod} (1 shared
     * secret, 2 user name and password), algorithm (IBSE_AES_EMES,
     * IBSE_AES_CBC, QJ_IBSE_AES_EMES, QJ_IBSE_AES_CBC), no vector, and
     * mode (MODE_PROTECT or MODE_ACCESS).  Without a vector a protect
     * object of IBSE_AES_CBC fails with 8; QJ_IBSE_AES_CBC draws a fresh
     * vector per message.  A failure throws; no object exists then.
     */
    AES(const LibraryContext &context, const std::string &identity, int authMethod, const std::string &sharedSecret,
        const std::string &userName, const std::string &password, unsigned int algorithm, unsigned int mode);
    /*
     * QxBuildAESObject with a method name and its information text.  iv:
     * empty (no vector) or exactly 16 bytes, which a protect object copies
     * and uses for every message (IBSE_AES_CBC needs it; the QJ_...
     * algorithms refuse it with 9); any other length throws 18
     * (QJ_ERROR_INVALID_INPUT_LENGTH) before the Lumo API is called.
     */
    AES(const LibraryContext &context, const std::string &identity, const std::string &authMethod,
        const std::string &authInfo, unsigned int algorithm, const Data &iv, unsigned int mode);
    /* QxDestroyAESObject. */
    ~AES();
    AES(const AES &) = delete;
    AES &operator=(const AES &) = delete;

    /* QxAESObjectProtect: the message.  First buffer: plaintext length +
     * 32. */
    Data Protect(const Data &plaintext);
    /* QxAESObjectAccess: the plaintext.  First buffer: ciphertext length.
     * No plaintext is left in the method's buffers. */
    Data Access(const Data &ciphertext);

private:
    /* Takes the object a constructor's Lumo call made, or throws. */
    void adopt(int status, QxAESObject *made);

    QxAESObject *handle_;
};

} // namespace QX

#endif /* QUIBLUMO_QX_AES_CLASS_HPP */
