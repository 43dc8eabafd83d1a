// file_attributes_win32.cpp - who may write an open file of the Windows file
// provider: the Windows form of CorxPosixFileAttributes, for readers that
// trust a file only when not everybody may change it (the local test key
// server's information files).
//
// The answer comes from the security descriptor of the opened handle
// (GetSecurityInfo), so it is about the file actually read, the target of a
// link included, as fstat(2) is on POSIX.  Its DACL is walked in order, as
// the system's access check does: the first ACE naming a right for a group
// every user belongs to decides it, a denial before a grant keeps it
// denied.  ACEs that only pass to children (INHERIT_ONLY_ACE) do not apply
// to the file; a conditional grant counts as granted, a conditional denial
// as not denying, and a grant whose trustee is not read here (object and
// compound ACEs) as granted to everybody: when in doubt the file is not
// trusted.
#include <windows.h>

#include <aclapi.h>

#include <cstdint>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/file/file_posix.h"
#include "qbr-core/providers/win32/file_win32.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/win32/file_attributes_win32";

using qbr::ErrorSite;

// Groups every user is a member of, by identifier authority and
// sub-authorities (S-1-<authority>-<sub>...).
struct BroadGroup {
    BYTE authority;
    BYTE count;
    DWORD sub[2];
};
constexpr BroadGroup kBroadGroups[] = {
    {1, 1, {0, 0}},    // S-1-1-0 Everyone
    {2, 1, {0, 0}},    // S-1-2-0 Local
    {2, 1, {1, 0}},    // S-1-2-1 Console Logon
    {5, 1, {2, 0}},    // S-1-5-2 Network
    {5, 1, {3, 0}},    // S-1-5-3 Batch
    {5, 1, {4, 0}},    // S-1-5-4 Interactive
    {5, 1, {6, 0}},    // S-1-5-6 Service
    {5, 1, {7, 0}},    // S-1-5-7 Anonymous Logon
    {5, 1, {11, 0}},   // S-1-5-11 Authenticated Users
    {5, 1, {15, 0}},   // S-1-5-15 This Organization
    {5, 2, {32, 545}}, // S-1-5-32-545 Users
    {5, 2, {32, 546}}, // S-1-5-32-546 Guests
};
// A domain's Users and Guests: S-1-5-21-<domain>-513 and -514.
constexpr DWORD kDomainAuthority = 21;
constexpr DWORD kDomainUsers = 513;
constexpr DWORD kDomainGuests = 514;

bool isBroad(const void *sid) {
    auto *id = const_cast<PSID>(sid);
    if (id == nullptr || !IsValidSid(id))
        return false;
    const SID_IDENTIFIER_AUTHORITY *authority = GetSidIdentifierAuthority(id);
    for (int i = 0; i < 5; ++i)
        if (authority->Value[i] != 0)
            return false;
    const BYTE count = *GetSidSubAuthorityCount(id);
    const BYTE value = authority->Value[5];
    for (const BroadGroup &group : kBroadGroups) {
        if (group.authority != value || group.count != count)
            continue;
        bool same = true;
        for (BYTE i = 0; i < count; ++i)
            same = same && *GetSidSubAuthority(id, i) == group.sub[i];
        if (same)
            return true;
    }
    if (value == 5 && count == 5 && *GetSidSubAuthority(id, 0) == kDomainAuthority) {
        const DWORD rid = *GetSidSubAuthority(id, 4);
        return rid == kDomainUsers || rid == kDomainGuests;
    }
    return false;
}

constexpr DWORD kReadRights = FILE_READ_DATA;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER;
constexpr DWORD kExecuteRights = FILE_EXECUTE;

DWORD fileRights(DWORD mask) {
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    MapGenericMask(&mask, &mapping);
    return mask;
}

std::uint32_t modeOf(DWORD granted) {
    return ((granted & kReadRights) != 0 ? 04u : 0u) | ((granted & kWriteRights) != 0 ? 02u : 0u) |
           ((granted & kExecuteRights) != 0 ? 01u : 0u);
}

} // namespace

std::uint32_t CorxWin32OthersMode(const void *owner, const ACL *dacl) {
    if (dacl == nullptr)
        return 07u;
    DWORD granted = isBroad(owner) ? (WRITE_DAC | READ_CONTROL) : 0;
    DWORD denied = 0;
    auto *list = const_cast<ACL *>(dacl);
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void *entry = nullptr;
        if (!GetAce(list, index, &entry))
            return 07u; // an ACL the system cannot read grants nothing we could rely on
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            const auto *ace = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
            if (isBroad(&ace->SidStart))
                granted |= fileRights(ace->Mask) & ~denied;
            break;
        }
        case ACCESS_DENIED_ACE_TYPE: {
            const auto *ace = static_cast<const ACCESS_DENIED_ACE *>(entry);
            if (isBroad(&ace->SidStart))
                denied |= fileRights(ace->Mask) & ~granted;
            break;
        }
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            granted |= fileRights(static_cast<const ACCESS_ALLOWED_ACE *>(entry)->Mask) & ~denied;
            break;
        default: // denials we cannot place, audit and label entries: no grant
            break;
        }
    }
    return modeOf(granted);
}

bool CorxFileAttributesKnown(const ZkFileCtx *fileCtx) { return CorxWin32IsFileCtx(fileCtx); }

// regular: a file on a disk, not a directory, pipe or device.  mode: the
// bits for others from the handle's security descriptor (above); the
// owner's and the group's bits are left 0, Windows has no such pair.
int CorxPosixFileAttributes(ZkFileHandle *handle, CorxFileAttributes *attributes) {
    const ErrorSite err(nullptr, nullptr, kSource, "CorxPosixFileAttributes");
    if (handle == nullptr || attributes == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const HANDLE file = CorxWin32FileSystemHandle(handle);
    if (file == INVALID_HANDLE_VALUE)
        return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);
    const ErrorSite site(nullptr, handle->fileCtx, kSource, "CorxPosixFileAttributes");
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information))
        return site.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, GetLastError(), __LINE__);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return site.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, error, __LINE__);
    attributes->regular =
        GetFileType(file) == FILE_TYPE_DISK && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? 1u
                                                                                                               : 0u;
    attributes->mode = CorxWin32OthersMode(owner, dacl);
    LocalFree(descriptor);
    return 0;
}
