/*
 * qx_lumo_calls.h - the Lumo API functions the QX classes call, reached
 * through one table.
 *
 * The classes call lumo().Xxx(...) instead of Xxx(...) directly.  In the
 * library the table holds the real functions; a test may install a table of
 * its own (SetLumoCallsForTest) to script the answers of the C layer and
 * count the calls, then restore the real one with nullptr.  Internal to the
 * library (hidden visibility): C++ callers of the shared library never see
 * it.
 */
#ifndef QUIBLUMO_JAVA_BINDING_QX_LUMO_CALLS_H
#define QUIBLUMO_JAVA_BINDING_QX_LUMO_CALLS_H

#include "quiblumo/qj_api.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_libctx.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/qj_version.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/qx_clientid.h"
#include "quiblumo/qx_fpe.h"
#include "quiblumo/qx_tarnix.h"

namespace QX {
namespace detail {

struct LumoCalls {
    /* Contexts and errors. */
    decltype(&::QxCreateLibCtx) QxCreateLibCtx;
    decltype(&::QxDestroyLibCtx) QxDestroyLibCtx;
    decltype(&::QjGetErrorDetails) QjGetErrorDetails;
    decltype(&::QxGetLastError) QxGetLastError;
    decltype(&::QxSetDefaultIdentityTime) QxSetDefaultIdentityTime;
    decltype(&::QxSetClientIdField) QxSetClientIdField;
    /* Versions. */
    decltype(&::QxGetLumoAPINumericVersion) QxGetLumoAPINumericVersion;
    decltype(&::QxGetLumoAPIStringVersion) QxGetLumoAPIStringVersion;
    decltype(&::QjGetVersionNumber) QjGetVersionNumber;
    decltype(&::QjGetVersion) QjGetVersion;
    /* One-call FPE, lists, all keys. */
    decltype(&::QxFPEProtect) QxFPEProtect;
    decltype(&::QxFPEAccess) QxFPEAccess;
    decltype(&::QxFPEProtectList) QxFPEProtectList;
    decltype(&::QxFPEAccessList) QxFPEAccessList;
    decltype(&::QxFPEProtectWithAllKeys) QxFPEProtectWithAllKeys;
    /* Utilities. */
    decltype(&::QxDigest) QxDigest;
    decltype(&::QxBase64Encode) QxBase64Encode;
    decltype(&::QxBase64Decode) QxBase64Decode;
    /* FPE objects. */
    decltype(&::QxCreateFPEObject) QxCreateFPEObject;
    decltype(&::qxAuth_CreateFPEObject) qxAuth_CreateFPEObject;
    decltype(&::QxDestroyFPEObject) QxDestroyFPEObject;
    decltype(&::QjGetKeyNumbers) QjGetKeyNumbers;
    decltype(&::QxintFPEObjectProtectWithLength_withKeyNum) QxintFPEObjectProtectWithLength_withKeyNum;
    decltype(&::QxFPEObjectAccess) QxFPEObjectAccess;
    decltype(&::QxintFPEObjectGetFullIdentity) QxintFPEObjectGetFullIdentity;
    /* One-call AES, lists, the identity of a message. */
    decltype(&::QxAESProtect) QxAESProtect;
    decltype(&::QxAESAccess) QxAESAccess;
    decltype(&::QxAESProtectList) QxAESProtectList;
    decltype(&::QxAESAccessList) QxAESAccessList;
    decltype(&::QxAESGetCiphertextIdentity) QxAESGetCiphertextIdentity;
    /* AES objects. */
    decltype(&::QxBuildAESObject) QxBuildAESObject;
    decltype(&::qxAuth_BuildAESObject) qxAuth_BuildAESObject;
    decltype(&::QxDestroyAESObject) QxDestroyAESObject;
    decltype(&::QxAESObjectProtect) QxAESObjectProtect;
    decltype(&::QxAESObjectAccess) QxAESObjectAccess;
    /* Secure files. */
    decltype(&::QxCreateTarnix) QxCreateTarnix;
    decltype(&::qxAuth_CreateTarnix) qxAuth_CreateTarnix;
    decltype(&::QxReadTarnix) QxReadTarnix;
    decltype(&::qxAuth_ReadTarnix) qxAuth_ReadTarnix;
    decltype(&::QxGetTarnixAccessList) QxGetTarnixAccessList;
};

/* The table in use. */
const LumoCalls &lumo();

/* The table of the real functions. */
const LumoCalls &realLumoCalls();

/* Installs calls (nullptr: the real table again).  Call it while no other
 * thread uses the QX classes; the table must outlive its use. */
void SetLumoCallsForTest(const LumoCalls *calls);

} // namespace detail
} // namespace QX

#endif /* QUIBLUMO_JAVA_BINDING_QX_LUMO_CALLS_H */
