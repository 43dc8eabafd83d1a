// qj_internal.h - what the files of the embedded API share: the object
// check, the validators of the parameter structures, the conversion of the
// credentials, the reading of the format text and the FPE workers.
//
// Validators record their failures through the ErrorSite of the exported
// function that called them, so the error text names that function.
#pragma once

#include <cstdint>
#include <string>

#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/qj_api.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/qx_auth.h"

// Best-effort check of a handle's head: 0 when its magic is alive, else
// QJ_ERROR_GENERAL (1) with *message (when message is not NULL) set to the
// static text that says why.  Never records.  object must not be NULL.
int qj_CheckQjObjMagic(const void *object, const char **message);

// The structure checks of QjProtect and QjAccess, in their documented
// order; the FPE forms add the key-number rules of the object.
int qj_ValidateProtectArgs(const qbr::ErrorSite &err, const QjProtectParams_v1 *params);
int qj_ValidateAccessArgs(const qbr::ErrorSite &err, const QjAccessParams_v1 *params);
int qj_ValidateFPEProtectArgs(const qbr::ErrorSite &err, const QxFPEObject *fpe, const QjProtectParams_v1 *params);
int qj_ValidateFPEAccessArgs(const qbr::ErrorSite &err, const QjAccessParams_v1 *params);

// Credentials: a shared secret, or a user name with a password; 1608 with
// the reason otherwise.
int qj_Validate_AuthInfo(const qbr::ErrorSite &err, const char *sharedSecret, const char *userName,
                         const char *password);
// Fills *auth pointing at the given texts (no copies): method 1 with the
// secret when there is one, else method 2.  Call after qj_Validate_AuthInfo.
void qj_Convert_AuthInfo(const char *sharedSecret, const char *userName, const char *password, QxAuthParams *auth);
// As above, but no credentials at all give method QJ_AUTH_METHOD_NO_AUTH
// with every text NULL; half a user-name/password pair gives 1500.
inline constexpr ZkU32 QJ_AUTH_METHOD_NO_AUTH = 999;
int qj_Convert_AuthInfo_OkToHaveNoAuth(const qbr::ErrorSite &err, const char *sharedSecret, const char *userName,
                                       const char *password, QxAuthParams *auth);

// The format text of QjFPEParams_v1: "pre4FormatType" ... "=" name "@"
// [options] names a Lumo format with its options (hasOptions false when
// nothing follows the "@"); any other text is a custom format,
// "custom" with "formatName=" + text.  false (and the outputs unspecified)
// for a "pre4FormatType" text without "=", without a later "@", or with
// nothing between them.
struct QjFormatText {
    std::string formatName;
    std::string options;
    bool hasOptions = false;
};
bool qj_ParseFormatText(const char *text, std::size_t length, QjFormatText &out);

// The embedded API's refusal of an encoding value; its name is
// QJ_ERROR_INVALID_ENCODING, which the toolkit also uses for 20 (its enum
// value), so the number stands here.
namespace qj {
inline constexpr int kStatusInvalidEncodingValue = 1602;
}

// The texts every check shares.
namespace qj::text {
inline constexpr const char kNullParams[] = "Encountered NULL when a parameters structure pointer was expected.";
inline constexpr const char kUninitialised[] = "Uninitialized parameters structure.";
inline constexpr const char kBadVersion[] = "Incompatible version of a parameters structure.";
inline constexpr const char kInternal[] = "Internal error. Please report all details to Corvane Support.";
inline constexpr const char kLibCtxObject[] = "Unexpected LibCtx object.";
inline constexpr const char kAesObject[] = "Unexpected AES object.";
} // namespace qj::text

// The FPE workers of QjProtect and QjAccess (recorded under their own
// names); 22 of the Lumo call becomes 1606 with the needed length in the
// structure's output length.
int qj_FPEProtect(QxFPEObject *fpe, QjProtectParams_v1 *params);
int qj_FPEAccess(QxFPEObject *fpe, QjAccessParams_v1 *params);

// The AES workers of QjProtect and QjAccess (recorded under their own
// names): 1705 for an object of the other mode; the object call refreshes
// the object first; 22 becomes 1606 with the needed length in the
// structure's output length.
int qj_AESProtect(QxAESObject *aes, QjProtectParams_v1 *params);
int qj_AESAccess(QxAESObject *aes, QjAccessParams_v1 *params);

// The full identity after a refresh; 22 becomes 1606.
int qj_GetFullIdentityFromFpeObj(QxFPEObject *fpe, char *buffer, ZkU32 bufferSize);

// length random bytes from the context's random object; 1500 when it has
// none.
int qj_GenerateRandomBytes(QjLibCtx *libCtx, unsigned char *output, ZkU32 length);
