/*
 * qx_fpe_class.hpp - QX::FPE, a long-lived Lumo FPE object (QxFPEObject,
 * qx_fpe.h) as a C++ object: made once for a format, an identity and
 * credentials, then protecting or accessing any number of values.
 *
 * Failures throw QX::Exception (qx_exception.hpp) with the Lumo status.
 * A text argument holding a NUL character throws 17
 * (QJ_ERROR_INVALID_INPUT) before any Lumo call or object: the Lumo API
 * would read it cut short at the NUL.  Protect and Protect__ pass the
 * value with its length (a NUL is then one of its characters).
 * Outputs are sized as QX::LibraryContext does: a first buffer, one retry
 * at the reported length + 1 after status 22, no third call.
 *
 * Ownership: the object owns its Lumo object and destroys it; it is not
 * copied.  The QX::LibraryContext it was made from must outlive it.
 *
 * Threads: no lock; one thread at a time uses an object (its key-number
 * list is a plain vector).  Separate objects on one context run in
 * parallel.
 */
#ifndef QUIBLUMO_QX_FPE_CLASS_HPP
#define QUIBLUMO_QX_FPE_CLASS_HPP

#include <string>
#include <vector>

#include "qx_class_export.hpp"
#include "qx_exception.hpp"
#include "qx_library_context.hpp"

namespace QX {

class QX_CLASS_EXPORT FPE {
public:
    /*
     * qxAuth_CreateFPEObject with the context's handle, charset (1 and 2:
     * EBCDIC 500 and 1047), identity and options absent when empty, the
     * record {sharedSecret, userName, password, authMethod} (1 shared
     * secret, 2 user name and password; texts passed even when empty) and
     * mode (MODE_PROTECT or MODE_ACCESS).  A failure throws; no object
     * exists then.
     */
    FPE(const LibraryContext &context, unsigned int charset, const std::string &identity,
        const std::string &format, const std::string &options, int authMethod, const std::string &sharedSecret,
        const std::string &userName, const std::string &password, int mode);
    /* QxCreateFPEObject with a method name and its information text. */
    FPE(const LibraryContext &context, unsigned int charset, const std::string &identity,
        const std::string &format, const std::string &options, const std::string &authMethod,
        const std::string &authInfo, int mode);
    /* QxDestroyFPEObject. */
    ~FPE();
    FPE(const FPE &) = delete;
    FPE &operator=(const FPE &) = delete;

    /* The key numbers of an eFPE protect object (QjGetKeyNumbers into 500
     * entries, no retry: more throw 1606), kept for GetKeyNumber; returns
     * their count.  The list is emptied first and stays empty on failure. */
    int PrepGetKeyNumbers();
    /* Entry index of that list; outside it throws
     * std::out_of_range("vector::_M_range_check"). */
    int GetKeyNumber(int index);
    /* The key number protections use now; the list is left alone. */
    int GetCurrentKeyNumber();

    /* Protects value under keyNumber of an eFPE format, 0 for the object's
     * current key (QxintFPEObjectProtectWithLength_withKeyNum).  First
     * buffer: value length + 100. */
    std::string Protect__(const std::string &value, int keyNumber);
    /* Protect__(value, 0). */
    std::string Protect(const std::string &value);
    /* QxFPEObjectAccess; a value holding a NUL throws 17.  First buffer:
     * value length + 1. */
    std::string Access(const std::string &value);
    /* The full identity text of a protect object
     * (QxintFPEObjectGetFullIdentity): a first buffer of 100 bytes, then
     * one of exactly the reported length. */
    std::string GetFullIdentity();

private:
    /* Takes the object a constructor's Lumo call made, or throws. */
    void adopt(int status, QxFPEObject *made);

    std::vector<int> keyNumbers_;
    QxFPEObject *handle_;
};

} // namespace QX

#endif /* QUIBLUMO_QX_FPE_CLASS_HPP */
