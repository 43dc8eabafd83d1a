// qj_validate.cpp - the checks of the embedded API's parameter structures
// and credentials, in the order the API documents them: the first failing
// check decides the status and the message.
#include "c/src/fpe/fpe_object_record.h"
#include "c/src/qjapi/qj_internal.h"
#include "quiblumo/qj_error_codes.h"

namespace {

// Judges a caller's parameter structure or credentials: the result is zero, or the first failure
// raised through the ErrorSite passed in, with a text that names the cause. The protect and access
// checks both start from checkHead, and the FPE protect check adds the key number rules to the
// general one. Credentials take two steps: qj_Validate_AuthInfo judges the combination, and
// qj_Convert_AuthInfo then fills the record without checking anything, so it relies on a
// combination judged beforehand.
constexpr const char kNullPlaintextBuffer[] = "Encountered NULL when a plaintext buffer was expected.";
constexpr const char kNullCiphertextBuffer[] = "Encountered NULL when a ciphertext buffer was expected.";
constexpr const char kZeroCiphertextSize[] = "Expected \"ciphertextBufferSize\" parameters structure member to be set "
                                             "to a non-zero value when protecting plaintext.";
constexpr const char kZeroPlaintextSize[] = "Expected \"plaintextBufferSize\" parameters structure member to be set "
                                            "to a non-zero value when accessing ciphertext.";
constexpr const char kBadKeyNumber[] = "Encountered obviously invalid \"keyNumber\" parameters structure member; "
                                       "it must be a positive integer.";
constexpr const char kKeyNumberNotEfpe[] = "Parameters structure member \"keyNumber\" may only be used with eFPE "
                                           "formats.";

constexpr const char kAuthMissing[] =
    "Missing authentication information: expected a shared secret or a username/password pair.";
constexpr const char kAuthPasswordOnly[] = "Invalid authentication information: password specified without a username.";
constexpr const char kAuthUserOnly[] = "Invalid authentication information: username specified without a password.";
constexpr const char kAuthEmptyPassword[] = "Invalid authentication information: zero-length password.";
constexpr const char kAuthEmptyUser[] = "Invalid authentication information: zero-length username.";
constexpr const char kAuthEmptySecret[] = "Invalid authentication information: zero-length shared secret.";
constexpr const char kAuthAmbiguous[] =
    "Ambiguous authentication information: do not specify both a shared secret and a username/password pair.";

// The order matters: null is ruled out before a field is read, and the magic is compared before
// the version, whose value means nothing in a structure that was not set from its defaults.
template <typename Params>
int checkHead(const qbr::ErrorSite &err, const Params *params, std::uint32_t magic) {
    if (params == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__, qj::text::kNullParams);
    if (params->magic != magic)
        return err.raise(QJ_ERROR_MISSING_DEFAULTS, __LINE__, qj::text::kUninitialised);
    if (params->version != QJ_PARAMS_VERSION_1)
        return err.raise(QJ_ERROR_UNEXPECTED_PARAMS_VERSION, __LINE__, qj::text::kBadVersion);
    return 0;
}

} // namespace

int qj_ValidateProtectArgs(const qbr::ErrorSite &err, const QjProtectParams_v1 *params) {
    if (const int status = checkHead(err, params, QJ_PROTECT_PARAMS_MAGIC))
        return status;
    if (params->plaintext == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__, kNullPlaintextBuffer);
    if (params->ciphertext == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__, kNullCiphertextBuffer);
    // A zero plaintextLen is not refused here. QjProtect answers it with an empty output after
    // this check, so even an empty input needs both buffers and a non-zero size.
    if (params->ciphertextBufferSize == 0)
        return err.raise(QJ_ERROR_INVALID_BUFFER_SIZE, __LINE__, kZeroCiphertextSize);
    return 0;
}

int qj_ValidateFPEProtectArgs(const qbr::ErrorSite &err, const QxFPEObject *fpe, const QjProtectParams_v1 *params) {
    if (const int status = qj_ValidateProtectArgs(err, params))
        return status;
    // The defaults carry this marker, so it is accepted before the range test, whatever its sign.
    if (params->keyNumber == QJ_KEY_NUMBER_NOT_CHOSEN)
        return 0;
    // The smallest number accepted is 1. An explicit 0 is refused, although qj_FPEProtect itself
    // passes 0 on when no number was chosen.
    if (params->keyNumber <= 0)
        return err.raise(QJ_ERROR_INVALID_KEYNUM, __LINE__, kBadKeyNumber);
    // Only an object that is bound tells whether its format is eFPE; one
    // torn down by a failed rebuild is rebuilt by the protect call, which
    // refuses a key number for other formats itself.
    const bool bound = fpe->fpe != nullptr || fpe->mode != QX_FPE_MODE_PROTECT;
    // With keyNumber 3, a protect-only object whose fpe is null passes here, while the same object
    // with fpe set and no tableName is refused.
    if (bound && fpe->tableName == nullptr)
        return err.raise(QJ_ERROR_INVALID_ARG, __LINE__, kKeyNumberNotEfpe);
    return 0;
}

// The plaintext buffer and its size are tested before the ciphertext, so a zero
// plaintextBufferSize together with a null ciphertext is reported as the size error.
int qj_ValidateAccessArgs(const qbr::ErrorSite &err, const QjAccessParams_v1 *params) {
    if (const int status = checkHead(err, params, QJ_ACCESS_PARAMS_MAGIC))
        return status;
    if (params->plaintext == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__, kNullPlaintextBuffer);
    if (params->plaintextBufferSize == 0)
        return err.raise(QJ_ERROR_INVALID_BUFFER_SIZE, __LINE__, kZeroPlaintextSize);
    if (params->ciphertext == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__, kNullCiphertextBuffer);
    return 0;
}

// Adds nothing to the general access check; QjAccess hands it to dispatch as the check for FPE
// objects.
int qj_ValidateFPEAccessArgs(const qbr::ErrorSite &err, const QjAccessParams_v1 *params) {
    return qj_ValidateAccessArgs(err, params);
}

// Two shapes pass: a non-empty shared secret alone, or a non-empty user name with a non-empty
// password. The failures share one status, so only the message tells them apart.
int qj_Validate_AuthInfo(const qbr::ErrorSite &err, const char *sharedSecret, const char *userName,
                         const char *password) {
    const int status = QJ_ERROR_INVALID_AUTH_ARGS;
    if (sharedSecret == nullptr) {
        // With both missing ruled out first, the next two tests can each blame the one half that
        // is absent.
        if (userName == nullptr && password == nullptr)
            return err.raise(status, __LINE__, kAuthMissing);
        if (userName == nullptr)
            return err.raise(status, __LINE__, kAuthPasswordOnly);
        if (password == nullptr)
            return err.raise(status, __LINE__, kAuthUserOnly);
        // Both pointers are known to be non-null by now, so their first characters can be read. If
        // both texts are empty, the password is the one reported.
        if (password[0] == '\0')
            return err.raise(status, __LINE__, kAuthEmptyPassword);
        if (userName[0] == '\0')
            return err.raise(status, __LINE__, kAuthEmptyUser);
        return 0;
    }
    // Only the pointers count, so even an empty user name beside a secret is ambiguous. This comes
    // before the length test: an empty secret with a user name reports the ambiguity.
    if (userName != nullptr || password != nullptr)
        return err.raise(status, __LINE__, kAuthAmbiguous);
    if (sharedSecret[0] == '\0')
        return err.raise(status, __LINE__, kAuthEmptySecret);
    return 0;
}

// Either path sets the three texts and the method, so a reused record keeps none of its old values
// in them. The caller's texts must stay valid until the record has been used.
void qj_Convert_AuthInfo(const char *sharedSecret, const char *userName, const char *password, QxAuthParams *auth) {
    // The record only lends the caller's texts to the object's creation,
    // which copies them; nothing writes through these pointers.
    auth->sharedSecret = const_cast<char *>(sharedSecret);
    if (sharedSecret != nullptr) {
        auth->userName = nullptr;
        auth->password = nullptr;
        auth->method = QX_AUTH_METHOD_SHARED_SECRET;
        return;
    }
    auth->userName = const_cast<char *>(userName);
    auth->password = const_cast<char *>(password);
    auth->method = QX_AUTH_METHOD_USER_PASSWORD;
}

int qj_Convert_AuthInfo_OkToHaveNoAuth(const qbr::ErrorSite &err, const char *sharedSecret, const char *userName,
                                       const char *password, QxAuthParams *auth) {
    // Three nulls are a valid request for no authentication here, whereas qj_Validate_AuthInfo
    // refuses them as missing.
    if (sharedSecret == nullptr && userName == nullptr && password == nullptr) {
        *auth = QxAuthParams{nullptr, nullptr, nullptr, QJ_AUTH_METHOD_NO_AUTH};
        return 0;
    }
    // Half a pair is raised as an internal logic error, not as a bad argument. Only pointers are
    // compared, so empty texts go on into the record.
    if (sharedSecret == nullptr && (userName == nullptr || password == nullptr))
        return err.raise(QJ_ERROR_LOGIC, __LINE__, qj::text::kInternal);
    qj_Convert_AuthInfo(sharedSecret, userName, password, auth);
    return 0;
}
