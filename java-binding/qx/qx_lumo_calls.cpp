/*
 * qx_lumo_calls.cpp - the table of Lumo API functions behind the QX classes.
 */
#include "java-binding/qx/qx_lumo_calls.h"

#include <atomic>

namespace QX {
namespace detail {
namespace {

// Holds the table of real C functions and the pointer through which the QX classes reach whichever
// table is in use. The entries are matched by position, so they must follow the order of
// LumoCalls; functions of the same type, such as QxFPEProtect and QxFPEAccess, could be swapped
// without a compile error.
const LumoCalls kRealCalls = {
    ::QxCreateLibCtx,
    ::QxDestroyLibCtx,
    ::QjGetErrorDetails,
    ::QxGetLastError,
    ::QxSetDefaultIdentityTime,
    ::QxSetClientIdField,
    ::QxGetLumoAPINumericVersion,
    ::QxGetLumoAPIStringVersion,
    ::QjGetVersionNumber,
    ::QjGetVersion,
    ::QxFPEProtect,
    ::QxFPEAccess,
    ::QxFPEProtectList,
    ::QxFPEAccessList,
    ::QxFPEProtectWithAllKeys,
    ::QxDigest,
    ::QxBase64Encode,
    ::QxBase64Decode,
    ::QxCreateFPEObject,
    ::qxAuth_CreateFPEObject,
    ::QxDestroyFPEObject,
    ::QjGetKeyNumbers,
    ::QxintFPEObjectProtectWithLength_withKeyNum,
    ::QxFPEObjectAccess,
    ::QxintFPEObjectGetFullIdentity,
    ::QxAESProtect,
    ::QxAESAccess,
    ::QxAESProtectList,
    ::QxAESAccessList,
    ::QxAESGetCiphertextIdentity,
    ::QxBuildAESObject,
    ::qxAuth_BuildAESObject,
    ::QxDestroyAESObject,
    ::QxAESObjectProtect,
    ::QxAESObjectAccess,
    ::QxCreateTarnix,
    ::qxAuth_CreateTarnix,
    ::QxReadTarnix,
    ::qxAuth_ReadTarnix,
    ::QxGetTarnixAccessList,
};

std::atomic<const LumoCalls *> gCalls{&kRealCalls};

} // namespace

// The acquire load pairs with the release store below, so a thread that sees a new pointer also
// sees the table's contents.
const LumoCalls &lumo()
{
    return *gCalls.load(std::memory_order_acquire);
}

const LumoCalls &realLumoCalls()
{
    return kRealCalls;
}

// Stores the pointer and copies nothing.
void SetLumoCallsForTest(const LumoCalls *calls)
{
    gCalls.store(calls != nullptr ? calls : &kRealCalls, std::memory_order_release);
}

} // namespace detail
} // namespace QX
