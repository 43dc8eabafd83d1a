/*
 * qx_aes.cpp - QX::AES, a long-lived Lumo AES object.
 */
#include "quiblumo/qx_aes_class.hpp"

#include "java-binding/qx/qx_aes_args.h"
#include "java-binding/qx/qx_call_helpers.h"
#include "java-binding/qx/qx_lumo_calls.h"

namespace QX {

using detail::aesVector;
using detail::authRecord;
using detail::inputBytes;
using detail::lumo;
using detail::OutBuffer;
using detail::wholeText;

namespace {
/* Room a message needs beyond its plaintext on the first try. */
constexpr uint32_t kProtectExtra = 32;
} // namespace

// Both constructors take their texts first, so a text with a NUL inside throws 17 before there is
// any object to destroy. The record and pointers borrow the caller's strings and are used only
// during the build call.
AES::AES(const LibraryContext &context, const std::string &identity, int authMethod,
         const std::string &sharedSecret, const std::string &userName, const std::string &password,
         unsigned int algorithm, unsigned int mode)
    : handle_(nullptr)
{
    const char *who = wholeText(identity);
    const QxAuthParams auth = authRecord(authMethod, sharedSecret, userName, password);
    QxAESObject *made = nullptr;
    const int status =
        lumo().qxAuth_BuildAESObject(context.GetLibCtx(), who, &auth, algorithm, nullptr, mode, &made);
    adopt(status, made);
}

AES::AES(const LibraryContext &context, const std::string &identity, const std::string &authMethod,
         const std::string &authInfo, unsigned int algorithm, const Data &iv, unsigned int mode)
    : handle_(nullptr)
{
    const char *who = wholeText(identity);
    const char *method = wholeText(authMethod);
    const char *info = wholeText(authInfo);
    // An empty iv becomes nullptr and 16 bytes pass through, while 15 bytes throw 18 before the
    // build call is made.
    const unsigned char *vector = aesVector(iv);
    QxAESObject *made = nullptr;
    const int status =
        lumo().QxBuildAESObject(context.GetLibCtx(), who, method, info, algorithm, vector, mode, &made);
    adopt(status, made);
}

// C++ runs no destructor for an object whose constructor throws, so ~AES cannot clean up after a
// failed build. That is why a failure is settled here, and handle_ is set only for status 0.
void AES::adopt(int status, QxAESObject *made)
{
    if (status != 0) {
        /* The Lumo API leaves nothing behind on failure; should it hand an
         * object back all the same, it goes now. */
        if (made != nullptr)
            lumo().QxDestroyAESObject(&made);
        CheckStatus(status);
    }
    handle_ = made;
}

AES::~AES()
{
    if (handle_ != nullptr)
        lumo().QxDestroyAESObject(&handle_);
}

// For 100 plaintext bytes the first buffer has 132. If the call answers 22 and reports 150, the
// second and last try gets 151, and a further 22 is thrown as an Exception.
Data AES::Protect(const Data &plaintext)
{
    uint32_t reported = 0;
    auto attempt = [&](OutBuffer &out) {
        return lumo().QxAESObjectProtect(handle_, inputBytes(plaintext), plaintext.GetLength(), out.bytes(),
                                         out.size(), &reported);
    };
    return detail::dataWithOneRetry(plaintext.GetLength() + kProtectExtra, reported, false, attempt);
}

Data AES::Access(const Data &ciphertext)
{
    uint32_t reported = 0;
    // The lambda writes reported through its capture, and dataWithOneRetry reads the same variable
    // by reference after each try.
    auto attempt = [&](OutBuffer &out) {
        return lumo().QxAESObjectAccess(handle_, inputBytes(ciphertext), ciphertext.GetLength(), out.bytes(),
                                        out.size(), &reported);
    };
    // The ciphertext length is the first guess for the plaintext. The true flag wipes each buffer
    // on release, after the returned Data has taken its own copy.
    return detail::dataWithOneRetry(ciphertext.GetLength(), reported, true, attempt);
}

} // namespace QX
